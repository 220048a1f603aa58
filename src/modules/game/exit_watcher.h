// Follows one started game client to its end and tells the pages.
#pragma once

#include <cstdint>
#include <memory>

#include "main/app_handle.h"
#include "platform/process.h"

namespace hml {

// Thread body: blocks until the client ends, logs its exit status and
// broadcasts `game-exited` (payload null). No event when the wait fails.
void monitor_game_exit(platform::ChildProcess child, std::uint32_t pid, std::shared_ptr<AppHandle> app);

// Runs monitor_game_exit on a new detached thread that owns the child and the
// application handle; nobody joins it. Callable from any thread.
void start_exit_watcher(platform::ChildProcess child, std::uint32_t pid, std::shared_ptr<AppHandle> app);

}  // namespace hml
