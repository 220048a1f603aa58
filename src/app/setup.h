// The set-up hook and the start-up thread: a staged start-up with fixed pauses
// while the splash window shows, one settings load, then the hand-over from
// `splash` to `main`.
#pragma once

#include <memory>

#include "main/app_handle.h"
#include "main/clock.h"
#include "main/result.h"

namespace hml {

// Called once by the shell on the main thread after it has created the
// windows. Attaches the main window's event listener, starts the detached
// start-up thread, whose pauses `clock` times (it must outlive that thread),
// and answers success at once.
Result<void> setup_app(std::shared_ptr<AppHandle> app, Clock& clock = system_clock());

// Body of the start-up thread: runs `patcher_task` to its end on this thread.
void patcher_thread_main(std::shared_ptr<AppHandle> app, std::shared_ptr<WindowHandle> main,
                         std::shared_ptr<WindowHandle> splash, Clock& clock = system_clock());

// The start-up sequence. Runs on the start-up thread; its pauses (by `clock`)
// hold only that thread. Show and close are requests posted to the main loop.
void patcher_task(std::shared_ptr<AppHandle> app, std::shared_ptr<WindowHandle> main,
                  std::shared_ptr<WindowHandle> splash, Clock& clock = system_clock());

}  // namespace hml
