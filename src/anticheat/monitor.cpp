#include "anticheat/monitor.h"

#include <thread>

#include "main/log.h"

namespace hml::anticheat {

MonitorSlot ANTICHEAT_INSTANCE;

namespace {

std::mutex timing_mutex;
std::uint64_t start_delay_setting = kStartDelayMs;
std::uint64_t interval_setting = kCheckIntervalMs;

class SystemClock : public MonitorClock {
 public:
  std::uint64_t unix_seconds() override {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
  }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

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
  return "Low";
}

void to_json(json& j, const Violation& v) {
  j = json::object();
  j["timestamp"] = v.timestamp;
  j["violation_type"] = v.violation_type;
  j["details"] = v.details;
  j["severity"] = severity_name(v.severity);
}

void to_json(json& j, const AntiCheatStatus& s) {
  j = json::object();
  j["is_running"] = s.is_running;
  j["last_check"] = s.last_check;
  j["violations"] = s.violations;
}

std::shared_ptr<MonitorClock> system_monitor_clock() { return std::make_shared<SystemClock>(); }

MonitorEnv system_monitor_env() {
  MonitorEnv env;
  env.new_process_source = [] { return platform::make_system_process_source(); };
  env.run_tool = [](const std::string& program, const std::vector<std::string>& args) {
    return platform::run_tool(program, args);
  };
  env.clock = system_monitor_clock();
  std::lock_guard lock(timing_mutex);
  env.start_delay_ms = start_delay_setting;
  env.check_interval_ms = interval_setting;
  return env;
}

void set_monitor_timing(std::uint64_t start_delay_ms, std::uint64_t check_interval_ms) {
  std::lock_guard lock(timing_mutex);
  start_delay_setting = start_delay_ms;
  interval_setting = check_interval_ms;
}

AntiCheat AntiCheat::create(AntiCheatConfig config, const MonitorEnv& env) {
  AntiCheat a;
  a.status = std::make_shared<Guarded<AntiCheatStatus>>();
  a.process_table = std::make_shared<Guarded<std::unique_ptr<platform::ProcessSource>>>();
  a.process_table->value = env.new_process_source();
  a.server_process_patterns = std::make_shared<Guarded<List>>();
  a.server_dll_patterns = std::make_shared<Guarded<List>>();
  a.checklist_patterns = std::make_shared<Guarded<List>>();
  a.checklist_patterns->value = config.checklist;
  a.config = std::move(config);
  return a;
}

AntiCheatStatus get_status(const AntiCheat& anticheat) {
  std::lock_guard lock(anticheat.status->mutex);
  return anticheat.status->value;
}

void add_violation(const SharedStatus& status, MonitorClock& clock, std::string_view violation_type,
                   std::string_view details, Severity severity) {
  std::lock_guard lock(status->mutex);
  status->value.violations.push_back(
      Violation{clock.unix_seconds(), std::string(violation_type), std::string(details), severity});
  launcher_log(LogLevel::WARNING,
               "Anti-Cheat Violation: " + std::string(violation_type) + " - " + std::string(details));
}

List copy_list(const SharedList& list) {
  std::lock_guard lock(list->mutex);
  return list->value;
}

}  // namespace hml::anticheat
