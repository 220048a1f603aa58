/*
 * Runs close_splash against a fake application and clock, then against small hand-written handles
 * that have no main window. The checks cover the order of show, pause and close, the error texts,
 * and which log lines appear when a step fails. The last case goes through the command table and
 * dispatcher instead of calling the function directly.
 */
#include "modules/ui/close_splash.h"

#include <gtest/gtest.h>

#include "main/command.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml {
namespace {

using testing::FakeApp;

TEST(CloseSplash, ShowsMainThenClosesSplashAndLogsBoth) {
  auto app = FakeApp::create();
  testing::StdoutCapture out;
  testing::FakeClock clock;
  // main is shown before the pause and splash closed only after it.
  std::vector<std::pair<int, int>> at_pause;
  // The hook runs inside the fake sleep and notes {main shown, splash closed}. The expected {1, 0}
  // fails if main is shown late or splash is closed early, which the final counts of 1 and 1 could
  // not tell.
  clock.on_sleep([&](std::chrono::milliseconds) {
    at_pause.emplace_back(app->window("main")->show_calls(), app->window("splash")->close_calls());
  });
  auto r = close_splash(app->window("splash"), clock);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)}));
  EXPECT_EQ(at_pause, (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_EQ(app->window("main")->show_calls(), 1);
  EXPECT_EQ(app->window("splash")->close_calls(), 1);
  EXPECT_EQ(testing::log_messages(out.text()), (std::vector<std::string>{"Closing splash screen from the frontend",
                                                                         "Transition to main window completed"}));
}

// An application whose windows are gone: only the calling window's handle is left.
class NoWindowsApp : public AppHandle {
 public:
  void broadcast_event(std::string_view, const json&) override {}
  // Null for every label, so the lookup of main is the step that fails.
  std::shared_ptr<WindowHandle> get_window(std::string_view) override { return nullptr; }
  std::string package_version() const override { return "0.1.0"; }
  std::optional<std::filesystem::path> app_config_dir() const override { return std::nullopt; }
};

// Its show and close succeed, so an error from close_splash can come only from the missing main
// window. It holds the application by shared pointer, which keeps it alive for as long as the
// window.
class OrphanWindow : public WindowHandle {
 public:
  explicit OrphanWindow(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
  std::string label() const override { return "splash"; }
  Result<void> show() override { return {}; }
  Result<void> close() override { return {}; }
  void on_window_event(std::function<void(WindowEvent&)>) override {}
  std::shared_ptr<AppHandle> app() const override { return app_; }

 private:
  std::shared_ptr<AppHandle> app_;
};

TEST(CloseSplash, WithoutMainFailsAndLogsOnlyTheStart) {
  auto window = std::make_shared<OrphanWindow>(std::make_shared<NoWindowsApp>());
  testing::StdoutCapture out;
  auto r = close_splash(window);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Main window not found");
  // The start line is logged before main is looked up; the completion line must not follow a
  // failure.
  EXPECT_EQ(testing::log_messages(out.text()), (std::vector<std::string>{"Closing splash screen from the frontend"}));
}

TEST(CloseSplash, ShellFailuresAreAnsweredWithoutALogLine) {
  struct Case {
    bool show_fails;
    std::string_view expected;
  };
  // Each expected text is a fixed prefix for the failed step followed by the text given to the
  // fake window, so the shell's own reason must come through unchanged.
  for (const Case& c : {Case{true, "Failed to show main window: window main is closed"},
                        Case{false, "Failed to close splash window: window splash is already being closed"}}) {
    auto app = FakeApp::create();
    if (c.show_fails) {
      app->window("main")->fail_next_show("window main is closed");
    } else {
      app->window("splash")->fail_next_close("window splash is already being closed");
    }
    testing::StdoutCapture out;
    auto r = close_splash(app->window("splash"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // A failed show ends the command before splash is touched, giving 0 calls; a failed close
    // still counts as 1 call.
    EXPECT_EQ(app->window("splash")->close_calls(), c.show_fails ? 0 : 1);
    EXPECT_EQ(testing::log_messages(out.text()), (std::vector<std::string>{"Closing splash screen from the frontend"}));
  }
}

TEST(CloseSplash, IsAnAsyncRowAnsweredToTheCallingWindow) {
  auto table = command_table();
  auto row = std::find_if(table.begin(), table.end(), [](const CommandRow& r) { return r.name == "close_splash"; });
  // Must hold before row is dereferenced below.
  ASSERT_NE(row, table.end());
  EXPECT_EQ(row->mode, CommandMode::Async);
  auto app = FakeApp::create();
  testing::AnswerRecorder answers;
  testing::StdoutCapture out;
  dispatch_command(answers.invocation(app->window("splash"), "close_splash", json::object()));
  // An async command may answer after dispatch_command returns, so the test waits for one answer
  // before it reads the first element.
  ASSERT_TRUE(answers.wait_for_answers(1));
  EXPECT_TRUE(answers.answers()[0].resolved);
  // Success carries no value, which reaches the window as JSON null.
  EXPECT_TRUE(answers.answers()[0].value.is_null());
}

}  // namespace
}  // namespace hml
