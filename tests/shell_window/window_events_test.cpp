// The application's windows on a display: close requests reach the window's
// listeners on the main thread before the window closes, a listener may hold
// the close back, show and close work from other threads, and the loop ends
// with the last window.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "shell/shell_app.h"

namespace hml::shell {
namespace {

TEST(ShellWindows, CloseRequestsReachListenersOnTheMainThreadAndMayBeHeldBack) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> main_close_requests{0};
  std::atomic<bool> listener_off_main{false};
  std::atomic<bool> main_destroyed{false};
  std::atomic<bool> later_listener_saw_first_request{false};
  std::atomic<bool> splash_visible_at_start{false};
  std::atomic<bool> main_visible_at_start{true};
  std::vector<std::string> labels;

  AppBuilder builder;
  builder.setup([&](std::shared_ptr<AppHandle> app) -> Result<void> {
    auto main = app->get_window("main");
    auto splash = app->get_window("splash");
    if (!main || !splash) return fail("windows missing");
    labels = {main->label(), splash->label()};
    auto* shell_main = static_cast<ShellWindow*>(main.get());
    auto* shell_splash = static_cast<ShellWindow*>(splash.get());
    main_visible_at_start = gtk_widget_get_visible(GTK_WIDGET(shell_main->gtk_window()));
    splash_visible_at_start = gtk_widget_get_visible(GTK_WIDGET(shell_splash->gtk_window()));
    main->on_window_event([&](WindowEvent& e) {
      if (std::this_thread::get_id() != main_thread) listener_off_main = true;
      if (e.kind == WindowEventKind::Destroyed) main_destroyed = true;
      if (e.kind != WindowEventKind::CloseRequested) return;
      if (++main_close_requests == 1) e.prevent_close();  // the first one is held back
    });
    // From another thread, as the start-up thread does.
    std::thread([app, main, splash] {
      (void)main->show();
      (void)splash->close();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)main->close();  // held back by the listener
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run_on_main([app] {
        // Still there after the held-back close; a second request closes it.
        if (auto w = app->get_window("main")) (void)w->close();
      });
    }).detach();
    return {};
  });
  auto app = builder.build(app_context());
  ASSERT_TRUE(app.ok()) << app.error();
  std::shared_ptr<ShellApp> shell = *app;
  shell->get_window("main")->on_window_event([&](WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested && main_close_requests == 1) {
      later_listener_saw_first_request = true;
    }
  });
  EXPECT_EQ(shell->run(), 0);  // returns once the last window has closed

  EXPECT_EQ(labels, (std::vector<std::string>{"main", "splash"}));
  EXPECT_FALSE(main_visible_at_start);
  EXPECT_TRUE(splash_visible_at_start);
  EXPECT_EQ(main_close_requests, 2);
  EXPECT_TRUE(later_listener_saw_first_request);
  EXPECT_TRUE(main_destroyed);
  EXPECT_FALSE(listener_off_main);
  EXPECT_EQ(shell->get_window("main"), nullptr);
  EXPECT_EQ(shell->get_window("splash"), nullptr);
}

// Runs `fn` on a later turn of the main loop.
void post(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
  g_idle_add_full(
      priority,
      +[](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer f) { delete static_cast<std::function<void()>*>(f); });
}

// One window and no updater: the loop ends with this window.
const AppContext& one_window_context() {
  static const AppContext context = [] {
    AppContext c = app_context();
    c.updater.active = false;
    c.windows = {WindowConfig{.label = "main", .page = "src/splash.html", .inner_size = {400, 300}}};
    return c;
  }();
  return context;
}

// An application may end its loop before the loop was ever idle; what it left
// pending then runs in the next loop of the process, after the application is
// gone, and must not reach it.
TEST(ShellWindows, AnApplicationGoneBeforeItsLoopIdledLeavesTheNextLoopAlone) {
  {
    AppBuilder builder;
    builder.setup([](std::shared_ptr<AppHandle> app) -> Result<void> {
      auto window = std::static_pointer_cast<ShellWindow>(app->get_window("main"));
      if (!window) return fail("window missing");
      // Ahead of anything idle on the loop's first turn.
      post([window] { (void)window->close(); }, G_PRIORITY_DEFAULT);
      return {};
    });
    auto app = builder.build(one_window_context());
    ASSERT_TRUE(app.ok()) << app.error();
    EXPECT_EQ((*app)->run(), 0);
    EXPECT_EQ((*app)->get_window("main"), nullptr);
  }
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
}  // namespace hml::shell
