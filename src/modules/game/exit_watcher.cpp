/*
 * Waits for a started game client on a background thread and broadcasts an event once it has
 * ended. start_exit_watcher moves the child and the application handle into the thread, so the
 * caller keeps neither.
 */
#include "modules/game/exit_watcher.h"

#include <system_error>
#include <thread>

#include "main/log.h"

namespace hml {

void monitor_game_exit(platform::ChildProcess child, std::uint32_t pid, std::shared_ptr<AppHandle> app) {
  const std::string id = std::to_string(pid);
  launcher_log(LogLevel::INFO, "Monitoring game process (PID: " + id + ") for exit...");
  auto status = child.wait();
  // Without a status it is unknown whether the client ended, so the pages are told nothing.
  if (!status) {
    launcher_log(LogLevel::ERROR, "Failed to wait for game process (PID: " + id + "): " + status.error());
    return;
  }
  launcher_log(LogLevel::INFO,
               "Game process (PID: " + id + ") exited with status: " + platform::exit_status_text(*status));
  // A null handle is allowed: the exit is then logged but not broadcast.
  if (app) app->broadcast_event("game-exited", nullptr);
}

void start_exit_watcher(platform::ChildProcess child, std::uint32_t pid, std::shared_ptr<AppHandle> app) {
  try {
    std::thread(monitor_game_exit, std::move(child), pid, std::move(app)).detach();
  } catch (const std::system_error& e) {
    // The client runs on; only its exit goes unnoticed (and it is reaped anyway).
    launcher_log(LogLevel::ERROR,
                 "Failed to start the exit watcher for game process (PID: " + std::to_string(pid) + "): " + e.what());
  }
}

}  // namespace hml
