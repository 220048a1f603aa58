// The splash page's hand-over to the main window.
#pragma once

#include <memory>

#include "main/app_handle.h"
#include "main/clock.h"
#include "main/result.h"

namespace hml {

inline constexpr std::chrono::milliseconds kSplashCloseDelay{300};

// Shows `main` and, kSplashCloseDelay later by `clock`, closes `splash` when it
// still exists. Runs on a task-pool thread; the pause holds that thread.
Result<void> close_splash(std::shared_ptr<WindowHandle> window, Clock& clock = system_clock());

}  // namespace hml
