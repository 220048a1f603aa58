/*
 * Answers the anti-cheat commands other than the plain initialisation. Two of them start the
 * monitor with a built-in game path through run_fixed, which leaves the work to
 * initialize_anticheat and only chooses the texts. The commands that look into the monitor hold
 * the slot's mutex until they return, so it cannot be replaced under them. The process listing and
 * the plain status use no slot at all.
 */
#include "anticheat/commands.h"

#include <array>

#include "anticheat/initialisation.h"
#include "anticheat/name_match.h"
#include "main/log.h"

namespace hml::anticheat {
namespace {

// The texts and path that set the two fixed-path commands apart. The views own nothing, so what
// they point at must outlive the run_fixed call; failure_line ends in a separator because the
// error is appended to it.
struct FixedPathRun {
  std::string_view banner;
  std::string_view game_path;
  std::string_view success_line;
  std::string_view result;
  std::string_view failure_line;
};

Result<std::string> run_fixed(const FixedPathRun& run, std::shared_ptr<AppHandle> app, const http::Site& site,
                              MonitorSlot& slot, const MonitorEnv& env) {
  launcher_log(LogLevel::INFO, run.banner);
  auto outcome = initialize_anticheat(std::move(app), std::string(run.game_path), site, slot, env);
  // failure_line goes to the log only; callers of both commands get the same error prefix. A
  // monitor that is already running counts as success, so the success line and result can appear
  // without a new monitor.
  if (!outcome) {
    launcher_log(LogLevel::ERROR, std::string(run.failure_line) + outcome.error());
    return fail("Failed to initialize anti-cheat: " + outcome.error());
  }
  launcher_log(LogLevel::SUCCESS, run.success_line);
  return std::string(run.result);
}

constexpr std::array<std::string_view, 7> kListedWords{"art", "money", "cheat", "engine", "trainer", "hack", "notepad"};

}  // namespace

Result<std::string> initialize_anticheat_minimal(std::shared_ptr<AppHandle> app, const http::Site& site,
                                                 MonitorSlot& slot, const MonitorEnv& env) {
  return run_fixed(
      {"=== MINIMAL ANTI-CHEAT INITIALIZATION (NO GAME PATH) ===", "C:\\",
       "Minimal anti-cheat initialization successful!", "Anti-cheat initialized successfully without game path",
       "Minimal anti-cheat initialization failed: "},
      std::move(app), site, slot, env);
}

Result<std::string> test_anticheat_init(std::shared_ptr<AppHandle> app, const http::Site& site, MonitorSlot& slot,
                                        const MonitorEnv& env) {
  return run_fixed(
      {"=== TESTING ANTI-CHEAT INITIALIZATION ===", "C:\\Games\\Test", "Anti-cheat test initialization successful!",
       "Anti-cheat initialized successfully", "Anti-cheat test initialization failed: "},
      std::move(app), site, slot, env);
}

// Fills a fresh status from the clock alone, so it needs no lock and answers the same with an
// empty slot.
AntiCheatStatus get_anticheat_status(Clock& clock) {
  AntiCheatStatus status;
  status.is_running = true;
  status.last_check = unix_seconds(clock);
  return status;
}

Result<std::string> debug_anticheat_status(MonitorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.monitor) {
    launcher_log(LogLevel::WARNING, "Anti-cheat not initialized");
    return fail("Anti-cheat not initialized");
  }
  const AntiCheatStatus status = get_status(*slot.monitor);
  // These are the monitor's own configuration lists, not the shared lists that the initialisation
  // fills beside them.
  const AntiCheatConfig& config = slot.monitor->config;
  std::string text = "Anti-cheat Status:";
  text += "\n- Running: " + std::string(status.is_running ? "true" : "false");
  text += "\n- Last Check: " + std::to_string(status.last_check);
  text += "\n- Violations: " + std::to_string(status.violations.size());
  text += "\n- Blacklisted Processes: " + list_notation(config.blacklisted_processes);
  text += "\n- Blacklisted DLLs: " + list_notation(config.blacklisted_dlls);
  text += "\n- Whitelisted Processes: " + list_notation(config.whitelist);
  text += "\n- Checklist Patterns: " + list_notation(config.checklist);
  launcher_log(LogLevel::INFO, text);
  return text;
}

Result<std::string> force_anticheat_scan(MonitorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.monitor) return fail("Anti-cheat not initialized");
  if (!get_status(*slot.monitor).is_running) return fail("Anti-cheat is not running");
  launcher_log(LogLevel::INFO, "Manual anti-cheat scan triggered");
  return std::string("Manual scan triggered - check logs for results");
}

std::string list_running_processes(const platform::ProcessSourceFactory& new_process_source) {
  // A new source for each call keeps this listing apart from the monitor's process table, so it
  // does not take that table's lock.
  auto table = new_process_source();
  std::vector<std::string> lines;
  for (const platform::ProcessEntry& p : table->processes()) {
    const std::string lower = lower_name(p.name);
    if (first_contained(lower, kListedWords).empty()) continue;
    lines.push_back("PID: " + std::to_string(p.pid) + " - Name: " + p.name + " - Full: " + lower);
  }
  std::string text = "No relevant processes found";
  // Each line brings its own leading line break: two matches give "Found 2 relevant processes:"
  // and two lines, with no break at the end.
  if (!lines.empty()) {
    text = "Found " + std::to_string(lines.size()) + " relevant processes:";
    for (const std::string& line : lines) text += "\n" + line;
  }
  launcher_log(LogLevel::INFO, "Process list requested: " + text);
  return text;
}

}  // namespace hml::anticheat
