// The monitor object, its shared state, the process-wide slot and the status
// records. Lock order: ANTICHEAT_INSTANCE first, then a monitor's status; the
// monitor thread takes process_table first, then status or one shared list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anticheat/lists.h"
#include "main/clock.h"
#include "main/record.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace hml::anticheat {

enum class Severity : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };

std::string_view severity_name(Severity s);

struct Violation {
  std::uint64_t timestamp = 0;
  std::string violation_type;
  std::string details;
  Severity severity = Severity::Low;
};

struct AntiCheatStatus {
  bool is_running = false;
  std::uint64_t last_check = 0;
  std::vector<Violation> violations;
};

// "Low", "Medium", "High" or "Critical".
void to_json(json& j, Severity s);

}  // namespace hml::anticheat

namespace hml::record {
template <>
struct Fields<anticheat::Violation> {
  static constexpr std::string_view name = "Violation";
  static constexpr std::tuple list{member("timestamp", &anticheat::Violation::timestamp),
                                   member("violation_type", &anticheat::Violation::violation_type),
                                   member("details", &anticheat::Violation::details),
                                   member("severity", &anticheat::Violation::severity)};
};
template <>
struct Fields<anticheat::AntiCheatStatus> {
  static constexpr std::string_view name = "AntiCheatStatus";
  static constexpr std::tuple list{member("is_running", &anticheat::AntiCheatStatus::is_running),
                                   member("last_check", &anticheat::AntiCheatStatus::last_check),
                                   member("violations", &anticheat::AntiCheatStatus::violations)};
};
}  // namespace hml::record

namespace hml::anticheat {

// Whole Unix seconds of the clock's wall time (0 before 1970).
std::uint64_t unix_seconds(Clock& clock);

// The monitor's outside world: process tables, tools, time. Shared, since a
// monitor thread keeps its copy for the life of the process.
struct MonitorEnv {
  platform::ProcessSourceFactory new_process_source;
  std::shared_ptr<platform::ToolRunner> tools;
  std::shared_ptr<Clock> clock;
  std::uint64_t start_delay_ms = kStartDelayMs;
  std::uint64_t check_interval_ms = kCheckIntervalMs;
};

// The system's process table, the platform's tools, the system clock and the
// shipped delays (or those set by set_monitor_timing).
MonitorEnv system_monitor_env();
// Shortens the delays of system_monitor_env(); only test builds call it.
void set_monitor_timing(std::uint64_t start_delay_ms, std::uint64_t check_interval_ms);
// Gives system_monitor_env() another clock (null: the system's); only test
// builds call it, to hold the monitor in its start delay.
void set_monitor_clock(std::shared_ptr<Clock> clock);

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

using SharedStatus = std::shared_ptr<Guarded<AntiCheatStatus>>;
using SharedList = std::shared_ptr<Guarded<List>>;
using SharedTable = std::shared_ptr<Guarded<std::unique_ptr<platform::ProcessSource>>>;

struct AntiCheat {
  AntiCheatConfig config;
  SharedStatus status;
  SharedTable process_table;
  SharedList server_process_patterns;
  SharedList server_dll_patterns;
  SharedList checklist_patterns;
  // Whole Unix seconds at which the monitor thread was started (0 before):
  // the first critical-file pass reports only writes after it.
  std::uint64_t started = 0;

  // `AntiCheat::new`: no violations, not running, a table filled at once,
  // empty server lists and a copy of the checklist.
  static AntiCheat create(AntiCheatConfig config, const MonitorEnv& env);
};

// The process-wide slot: empty until the first initialisation stores its object.
struct MonitorSlot {
  std::mutex mutex;
  std::shared_ptr<AntiCheat> monitor;
};
extern MonitorSlot ANTICHEAT_INSTANCE;

AntiCheatStatus get_status(const AntiCheat& anticheat);

// Records a violation stamped now and logs it, all under the status lock.
void add_violation(const SharedStatus& status, Clock& clock, std::string_view violation_type, std::string_view details,
                   Severity severity);

List copy_list(const SharedList& list);

}  // namespace hml::anticheat
