// The application's windows on a display: close requests reach the window's
// listeners on the main thread before the window closes, a listener may hold
// the close back (a close by code and the window manager's alike), show and
// close work from other threads, and the loop ends with the last window.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include "shell/shell_app.h"
#include "shell/shell_window.h"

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

// How a close is asked for: by code (WindowHandle::close), or by the window
// manager, whose WM_DELETE_WINDOW GTK dispatches as a delete event. A listener
// that runs a nested loop (a confirmation dialog) may see the window manager's
// request while it handles another one, so the delete event is dispatched in
// place rather than queued.
enum class Ask { None, Code, WindowManager };

// Whether the request was taken: a code close answers, a delete event is taken
// while the window exists.
bool ask_close(ShellWindow& window, Ask ask) {
  if (ask == Ask::Code) return window.close().ok();
  if (ask == Ask::WindowManager) {
    if (!window.gtk_window()) return false;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return true;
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

struct CloseCase {
  const char* name;
  Ask ask;     // how both closes are asked for
  Ask re_ask;  // how the listener asks again while it handles each request
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class HeldBackClose : public testing::TestWithParam<CloseCase> {};

// The listener holds the first request back: the window stays, and the next
// request closes it. A close asked for from inside the listener adds no
// request of its own, neither to the held-back one nor to the one that closes.
TEST_P(HeldBackClose, KeepsTheWindowUntilTheNextRequest) {
  const CloseCase c = GetParam();
  int requests = 0;
  int destroyed = 0;
  bool first_taken = false;
  bool second_taken = false;
  int requests_after_first = 0;
  bool alive_after_first = false;
  bool alive_after_second = false;

  AppBuilder builder;
  builder.setup([&](std::shared_ptr<AppHandle> app) -> Result<void> {
    auto window = std::static_pointer_cast<ShellWindow>(app->get_window("main"));
    if (!window) return fail("window missing");
    window->on_window_event([&, raw = window.get()](WindowEvent& e) {
      if (e.kind == WindowEventKind::Destroyed) ++destroyed;
      if (e.kind != WindowEventKind::CloseRequested) return;
      if (++requests == 1) e.prevent_close();
      (void)ask_close(*raw, c.re_ask);
    });
    post([&, app, window] {
      first_taken = ask_close(*window, c.ask);
      requests_after_first = requests;
      alive_after_first =
          app->get_window("main") != nullptr && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()));
      second_taken = ask_close(*window, c.ask);
      alive_after_second = app->get_window("main") != nullptr;
      // Ends the loop should the window have stayed.
      if (alive_after_second) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    });
    return {};
  });
  auto app = builder.build(one_window_context());
  ASSERT_TRUE(app.ok()) << app.error();
  EXPECT_EQ((*app)->run(), 0);

  EXPECT_TRUE(first_taken);
  EXPECT_EQ(requests_after_first, 1);
  EXPECT_TRUE(alive_after_first);
  EXPECT_TRUE(second_taken);  // a held-back code close leaves the window closable again
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(alive_after_second);
  EXPECT_EQ(destroyed, 1);
}

const CloseCase kCloseCases[] = {
    {"ByCode", Ask::Code, Ask::None},
    {"ByWindowManager", Ask::WindowManager, Ask::None},
    {"ByCodeWhileTheListenerClosesByCode", Ask::Code, Ask::Code},
    {"ByCodeWhileTheWindowManagerCloses", Ask::Code, Ask::WindowManager},
    {"ByWindowManagerWhileTheListenerClosesByCode", Ask::WindowManager, Ask::Code},
    {"ByWindowManagerWhileTheWindowManagerCloses", Ask::WindowManager, Ask::WindowManager},
};

INSTANTIATE_TEST_SUITE_P(ShellWindows, HeldBackClose, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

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
