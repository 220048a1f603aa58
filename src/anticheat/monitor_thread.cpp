/*
 * Runs the monitor's checks in endless cycles on a detached thread. start_monitoring stamps its
 * own copy of the monitor and hands it to monitor_loop, which sleeps through the start delay, sets
 * is_running and then alternates run_cycle_checks with a pause.
 */
#include "anticheat/monitor_thread.h"

#include <thread>

#include "anticheat/module_checks.h"
#include "anticheat/process_check.h"
#include "main/log.h"

namespace hml::anticheat {
namespace {

// A check that fails part-way ends for this cycle only; what it did stands.
template <class Check>
void guarded(std::string_view name, Check check) {
  // An exception that left the thread's function would end the whole process through
  // std::terminate.
  try {
    check();
  } catch (...) {
    launcher_log(LogLevel::ERROR, "Panic in " + std::string(name) + ": Any { .. }");
  }
}

// Takes everything by value: the thread is detached, so it may hold no reference to its starter's
// variables.
[[noreturn]] void monitor_loop(AntiCheat monitor, std::shared_ptr<AppHandle> app, MonitorEnv env) {
  launcher_log(LogLevel::INFO, "Anti-cheat waiting for UI initialization...");
  env.clock->sleep(std::chrono::milliseconds(env.start_delay_ms));
  {
    // The block frees the lock before the first cycle, which takes the same mutex again on this
    // thread.
    std::lock_guard lock(monitor.status->mutex);
    monitor.status->value.is_running = true;
  }
  launcher_log(LogLevel::INFO, "Anti-cheat monitoring thread started after UI delay");
  for (;;) {
    // The table stays locked for the whole cycle, the pause included.
    std::lock_guard table_lock(monitor.process_table->mutex);
    run_cycle_checks(monitor, *monitor.process_table->value, *app, env);
    env.clock->sleep(std::chrono::milliseconds(monitor.config.check_interval_ms));
  }
}

}  // namespace

void run_cycle_checks(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app, const MonitorEnv& env) {
  table.refresh();
  guarded("check_blacklisted_processes", [&] { check_blacklisted_processes(monitor, table.processes(), app, env); });
  guarded("check_dll_injection", [&] { check_dll_injection(monitor, table, app, env); });
  guarded("check_deep_injection_threats", [&] { check_deep_injection_threats(monitor, table, app, env); });
  // Runs before the new stamp is set, because it compares write times with the last cycle's
  // last_check.
  check_critical_files(monitor.config.critical_files, monitor.status, app, *env.clock, monitor.started);
  std::lock_guard lock(monitor.status->mutex);
  monitor.status->value.last_check = unix_seconds(*env.clock);
}

void start_monitoring(const AntiCheat& monitor, std::shared_ptr<AppHandle> app, MonitorEnv env) {
  AntiCheat copy = monitor;  // config copied, the shared parts shared
  // Stamped before the thread starts, so files written during the start delay are reported by the
  // first cycle.
  copy.started = unix_seconds(*env.clock);
  std::thread(monitor_loop, std::move(copy), std::move(app), std::move(env)).detach();
}

}  // namespace hml::anticheat
