/*
 * Starts the launcher in two parts: a short set-up on the main thread, and a detached thread that
 * paces the splash phase, loads the settings and then swaps the windows. The handles are shared
 * pointers passed into the thread, so they stay alive after setup_app has returned.
 */
#include "app/setup.h"

#include <functional>
#include <system_error>
#include <thread>

#include "main/log.h"
#include "main/main_thread.h"
#include "modules/game/close_handler.h"
#include "modules/settings/launcher_settings.h"

namespace hml {
namespace {

using namespace std::chrono_literals;

}  // namespace

Result<void> setup_app(std::shared_ptr<AppHandle> app, Clock& clock) {
  HML_ASSERT_MAIN_THREAD();
  launcher_log(LogLevel::INFO, "Starting the Orvanth application");
  if (auto main = app->get_window("main"))
    main->on_window_event([](WindowEvent& event) { on_main_window_event(event); });

  auto main = app->get_window("main");
  auto splash = app->get_window("splash");
  try {
    // `app` is copied and the windows are moved; std::ref is needed because std::thread would
    // otherwise try to copy the clock.
    std::thread(patcher_thread_main, app, std::move(main), std::move(splash), std::ref(clock)).detach();
  } catch (const std::system_error& e) {
    // Without the thread the splash page's own request is the only hand-over.
    launcher_log(LogLevel::ERROR, std::string("Failed to start the start-up thread: ") + e.what());
  }
  return {};
}

void patcher_thread_main(std::shared_ptr<AppHandle> app, std::shared_ptr<WindowHandle> main,
                         std::shared_ptr<WindowHandle> splash, Clock& clock) {
  // The task runs on this thread itself; it needs no runtime of its own beyond it.
  patcher_task(std::move(app), std::move(main), std::move(splash), clock);
}

void patcher_task(std::shared_ptr<AppHandle> app, std::shared_ptr<WindowHandle> main,
                  std::shared_ptr<WindowHandle> splash, Clock& clock) {
  // All waits go through `clock`: three of 1000 ms and one of 500 ms, 3500 ms in a full run.
  auto pause = [&clock](std::chrono::milliseconds d) { clock.sleep(d); };
  launcher_log(LogLevel::INFO, "=== PATCHER THREAD STARTED ===");
  launcher_log(LogLevel::INFO, "Initializing systems...");
  pause(1000ms);

  launcher_log(LogLevel::DEBUG, "Loading settings...");
  auto settings = load_settings(app);
  if (!settings) {
    launcher_log(LogLevel::ERROR, "Failed to load settings: " + settings.error());
    // Leaves before the hand-over, so this thread neither shows `main` nor closes `splash`.
    return;
  }
  launcher_log(LogLevel::DEBUG, "Settings loaded: game_path=" + settings->game_path);

  launcher_log(LogLevel::INFO, "Loading resources...");
  pause(1000ms);
  launcher_log(LogLevel::INFO, "Preparing interface...");
  pause(1000ms);
  launcher_log(LogLevel::SUCCESS, "Initialization complete!");

  // Either may have happened through the splash page already; that changes nothing.
  if (main) (void)main->show();
  // `main` is asked to show before `splash` closes, so the two overlap instead of leaving a gap.
  pause(500ms);
  if (splash) (void)splash->close();
}

}  // namespace hml
