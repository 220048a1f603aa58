// Ending an offending process: a graceful end, then a forced one, each checked
// by a fresh process table. Runs on the monitor thread with process_table held.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "anticheat/monitor.h"
#include "main/app_handle.h"

namespace hml::anticheat {

// Returns when the process has been ended or given up on; reports through the
// log and the cheat-terminated / cheat-termination-failed events.
void terminate_process(const platform::ProcessEntry& process, AppHandle& app, const MonitorEnv& env);

// True when `pid` is gone; `name` serves the log lines only.
bool verify_process_terminated(std::uint32_t pid, std::string_view name, const MonitorEnv& env);

}  // namespace hml::anticheat
