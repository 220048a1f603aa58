// The kinds of finding and the one procedure every process finding goes
// through: WARNING line, cheat-detected event, violation, termination.
// Called on the monitor thread with process_table held.
#pragma once

#include <string>
#include <string_view>

#include "anticheat/monitor.h"
#include "main/app_handle.h"

namespace hml::anticheat {

enum class FindingKind : std::uint8_t {
  BlacklistedProcess,
  ChecklistProcess,
  SuspiciousProcess,
  BlacklistedDll,
  SuspiciousDll,
  UnsignedDll,
  MemoryManipulation,
};

// What the checks hand the finding procedure; `pattern` and `dll` only where the kind has them.
struct Finding {
  FindingKind kind;
  const platform::ProcessEntry& process;
  std::string_view lower;
  std::string_view pattern = {};
  std::string_view dll = {};
};

// The event's payload for a finding, its keys in order.
json finding_payload(const Finding& f);

void raise_finding(const Finding& f, const AntiCheat& monitor, AppHandle& app, const MonitorEnv& env);

}  // namespace hml::anticheat
