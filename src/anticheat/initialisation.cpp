/*
 * Builds a monitor from the three lists and puts it to work. build_monitor does the fetching and
 * fills only the object it returns; initialize_anticheat adds the running check, the slot and the
 * thread. The slot's mutex is held for the check and for the store but not during the requests, so
 * other commands need not wait for the network.
 */
#include "anticheat/initialisation.h"

#include "anticheat/monitor_thread.h"
#include "main/log.h"

namespace hml::anticheat {
namespace {

// Adds after what the list already holds, duplicates included, under the list's own lock.
void append(const SharedList& list, const List& entries) {
  std::lock_guard lock(list->mutex);
  list->value.insert(list->value.end(), entries.begin(), entries.end());
}

}  // namespace

Result<AntiCheat> build_monitor(const std::string& game_path, const http::Site& site, const MonitorEnv& env) {
  // Only a client that cannot be made or a body that cannot be read ends the build in these steps;
  // for the other failures the fetch functions return their fallback lists.
  auto whitelist = fetch_whitelist(site);
  if (!whitelist) return std::move(whitelist).take_error();
  auto blocklist = fetch_blocklist(site);
  if (!blocklist) return std::move(blocklist).take_error();
  auto checklist = fetch_checklist(site);
  if (!checklist) return std::move(checklist).take_error();

  const BlocklistSplit& split = *blocklist;
  launcher_log(LogLevel::INFO, "Anti-cheat initialized with " + std::to_string(split.process_patterns.size()) +
                                   " blacklisted processes, " + std::to_string(split.dll_patterns.size()) +
                                   " blacklisted DLLs, " + std::to_string(whitelist->size()) +
                                   " whitelist items, and " + std::to_string(checklist->size()) +
                                   " checklist patterns");
  launcher_log(LogLevel::DEBUG, "Blacklisted processes: " + list_notation(split.process_patterns));
  launcher_log(LogLevel::DEBUG, "Whitelisted processes: " + list_notation(*whitelist));
  launcher_log(LogLevel::DEBUG, "Checklist patterns: " + list_notation(*checklist));

  // The whitelist is moved out here, so it must not be read below; the split and the checklist are
  // copied, as the shared lists still need them.
  AntiCheatConfig config = build_config(game_path, split, std::move(*whitelist), *checklist);
  config.check_interval_ms = env.check_interval_ms;
  AntiCheat monitor = AntiCheat::create(std::move(config), env);
  append(monitor.server_process_patterns, split.process_patterns);
  append(monitor.server_dll_patterns, split.dll_patterns);
  append(monitor.checklist_patterns, *checklist);
  return monitor;
}

Result<void> initialize_anticheat(std::shared_ptr<AppHandle> app, const std::string& game_path, const http::Site& site,
                                  MonitorSlot& slot, const MonitorEnv& env) {
  launcher_log(LogLevel::INFO, "Starting anti-cheat initialization...");
  {
    std::lock_guard lock(slot.mutex);
    if (slot.monitor && get_status(*slot.monitor).is_running) {
      launcher_log(LogLevel::INFO, "Anti-cheat is already running, skipping initialization");
      return {};
    }
  }
  auto built = build_monitor(game_path, site, env);
  if (!built) return std::move(built).take_error();
  // The local pointer keeps the monitor alive for start_monitoring even if another initialisation
  // puts its own into the slot in between.
  auto monitor = std::make_shared<AntiCheat>(std::move(*built));
  {
    std::lock_guard lock(slot.mutex);
    slot.monitor = monitor;
  }
  launcher_log(LogLevel::INFO, "Starting anti-cheat monitoring thread...");
  start_monitoring(*monitor, std::move(app), env);
  launcher_log(LogLevel::SUCCESS, "Anti-cheat monitoring started successfully!");
  return {};
}

}  // namespace hml::anticheat
