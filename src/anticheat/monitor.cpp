/*
 * Builds the monitor object and the environment it works in, and gives locked access to its status
 * and lists. AntiCheat::create allocates each shared part with its own mutex, so copies of the
 * object share the parts while each has its own config. The timing and clock settings are read
 * when system_monitor_env runs; changing them later does not alter an environment already made.
 */
#include "anticheat/monitor.h"

#include "main/log.h"

namespace hml::anticheat {

MonitorSlot ANTICHEAT_INSTANCE;

namespace {

// Guards the three settings below, which are written by the setters and read together by
// system_monitor_env.
std::mutex timing_mutex;
std::uint64_t start_delay_setting = kStartDelayMs;
std::uint64_t interval_setting = kCheckIntervalMs;
std::shared_ptr<Clock> clock_setting;

}  // namespace

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::Low:
      return "Low";
    case Severity::Medium:
      return "Medium";
    case Severity::High:
      return "High";
    case Severity::Critical:
      return "Critical";
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above.
  return "Low";
}

void to_json(json& j, Severity s) { j = severity_name(s); }

std::uint64_t unix_seconds(Clock& clock) {
  const auto s = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

MonitorEnv system_monitor_env() {
  MonitorEnv env;
  env.new_process_source = [] { return platform::make_system_process_source(); };
  // The process's own runner and clock are never destroyed: no deleter.
  env.tools = std::shared_ptr<platform::ToolRunner>(&platform::system_tool_runner(), [](platform::ToolRunner*) {});
  env.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
  std::lock_guard lock(timing_mutex);
  // A null setting keeps the system clock chosen above.
  if (clock_setting) env.clock = clock_setting;
  env.start_delay_ms = start_delay_setting;
  env.check_interval_ms = interval_setting;
  return env;
}

void set_monitor_timing(std::uint64_t start_delay_ms, std::uint64_t check_interval_ms) {
  std::lock_guard lock(timing_mutex);
  start_delay_setting = start_delay_ms;
  interval_setting = check_interval_ms;
}

void set_monitor_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(timing_mutex);
  clock_setting = std::move(clock);
}

AntiCheat AntiCheat::create(AntiCheatConfig config, const MonitorEnv& env) {
  AntiCheat a;
  a.status = std::make_shared<Guarded<AntiCheatStatus>>();
  a.process_table = std::make_shared<Guarded<std::unique_ptr<platform::ProcessSource>>>();
  a.process_table->value = env.new_process_source();
  a.server_process_patterns = std::make_shared<Guarded<List>>();
  a.server_dll_patterns = std::make_shared<Guarded<List>>();
  a.checklist_patterns = std::make_shared<Guarded<List>>();
  // Must come before config is moved away below, or the shared checklist would be copied from a
  // moved-from list.
  a.checklist_patterns->value = config.checklist;
  a.config = std::move(config);
  return a;
}

// Returns a copy made under the lock, so the caller can read it while the monitor thread goes on
// adding violations.
AntiCheatStatus get_status(const AntiCheat& anticheat) {
  std::lock_guard lock(anticheat.status->mutex);
  return anticheat.status->value;
}

// The caller must not hold the status lock: the mutex is not recursive.
void add_violation(const SharedStatus& status, Clock& clock, std::string_view violation_type, std::string_view details,
                   Severity severity) {
  std::lock_guard lock(status->mutex);
  status->value.violations.push_back(
      Violation{unix_seconds(clock), std::string(violation_type), std::string(details), severity});
  launcher_log(LogLevel::WARNING,
               "Anti-Cheat Violation: " + std::string(violation_type) + " - " + std::string(details));
}

// The copy lets the caller walk the list without holding its lock.
List copy_list(const SharedList& list) {
  std::lock_guard lock(list->mutex);
  return list->value;
}

}  // namespace hml::anticheat
