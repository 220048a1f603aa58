/*
 * Shows the main window, then closes the splash window after a pause; both are looked up by name
 * through the app of the window passed in.
 */
#include "modules/ui/close_splash.h"

#include "main/log.h"

namespace hml {

Result<void> close_splash(std::shared_ptr<WindowHandle> window, Clock& clock) {
  launcher_log(LogLevel::INFO, "Closing splash screen from the frontend");
  std::shared_ptr<AppHandle> app = window ? window->app() : nullptr;
  auto main = app ? app->get_window("main") : nullptr;
  if (!main) return fail("Main window not found");
  if (auto shown = main->show(); !shown) return fail("Failed to show main window: " + shown.error());
  if (auto splash = app->get_window("splash")) {
    // Waits only when a splash window exists; without one, success returns at once.
    clock.sleep(kSplashCloseDelay);
    if (auto closed = splash->close(); !closed) return fail("Failed to close splash window: " + closed.error());
  }
  launcher_log(LogLevel::SUCCESS, "Transition to main window completed");
  return {};
}

}  // namespace hml
