// The splash page's hand-over to the main window.
#pragma once

#include <memory>

#include "main/app_handle.h"
#include "main/result.h"

namespace hml {

// Shows `main` and, 300 ms later, closes `splash` when it still exists.
// Runs on a task-pool thread; the pause holds that thread.
Result<void> close_splash(std::shared_ptr<WindowHandle> window);

}  // namespace hml
