/*
 * Feeds window events to on_main_window_event with a fake tool runner in the real one's place, so
 * no process is ended. The fake hands back an outcome prepared by the test and keeps the program
 * and arguments it was called with. The tests then compare those calls, the captured stdout and
 * the event's close_prevented flag. The last test takes the same path through a listener on a
 * FakeApp window.
 */
#include "modules/game/close_handler.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace hml {
namespace {

using testing::count_log;

// Records the calls and answers with a prepared outcome; ends nothing.
class FakeToolRunner : public platform::ToolRunner {
 public:
  explicit FakeToolRunner(Result<platform::ToolOutput> outcome) : outcome_(std::move(outcome)) {}
  // Returns a copy of the stored outcome, so a second call would get the same answer and show up
  // in calls.
  Result<platform::ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    return outcome_;
  }
  std::vector<TerminateCommand> calls;

 private:
  Result<platform::ToolOutput> outcome_;
};

platform::ToolOutput tool_exit(std::uint32_t code, std::string err) {
  platform::ToolOutput out;
  out.status.code = code;
  // A marker on the tool's stdout: the close test searches the log for it to prove that stdout is
  // not passed on.
  out.out = "ignored output\n";
  out.err = std::move(err);
  return out;
}

TEST(CloseHandler, OtherWindowEventsRunNothing) {
  FakeToolRunner runner(tool_exit(0, ""));
  testing::StdoutCapture capture;
  for (WindowEventKind kind : {WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Blurred,
                               WindowEventKind::Moved, WindowEventKind::Resized}) {
    WindowEvent event{kind};
    on_main_window_event(event, runner);
    EXPECT_FALSE(event.close_prevented);
  }
  // One runner serves the whole loop, so an empty list covers all five kinds.
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(capture.text().find("terminating"), std::string::npos);
}

TEST(CloseHandler, CloseRequestEndsClientsByImageNameAndLogsTheOutcome) {
  struct Case {
    std::string name;
    Result<platform::ToolOutput> outcome;
    LogLevel level;
    std::string line;
  };
  // A tool ended by a signal counts as a failure even with nothing on stderr; the warning then
  // stops after its colon and blank.
  platform::ToolOutput by_signal;
  by_signal.status.signaled = true;
  by_signal.status.signal = 9;
  by_signal.err = "";
  // Exit code 0 gives INFO, another code or a signal gives WARNING with stderr, and a tool that
  // could not start gives ERROR. In the broken bytes, ff and fe become one U+FFFD apiece, and the
  // cut-off sequence e2 82 becomes a single one.
  const Case cases[] = {
      {"ended some", tool_exit(0, ""), LogLevel::INFO, "Successfully terminated Zeph processes"},
      {"none running", tool_exit(1, "zeph.bin: no process found\n"), LogLevel::WARNING,
       "No Zeph processes found or failed to terminate: zeph.bin: no process found\n"},
      {"broken bytes", tool_exit(1, "bad \xff\xfe byte \xe2\x82\n"), LogLevel::WARNING,
       "No Zeph processes found or failed to terminate: bad \xEF\xBF\xBD\xEF\xBF\xBD byte \xEF\xBF\xBD\n"},
      {"tool killed", by_signal, LogLevel::WARNING, "No Zeph processes found or failed to terminate: "},
      {"tool missing", fail("No such file or directory (os error 2)"), LogLevel::ERROR,
       "Failed to terminate Zeph processes: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner per case keeps the call count at 1.
    FakeToolRunner runner(c.outcome);
    testing::StdoutCapture capture;
    WindowEvent event{WindowEventKind::CloseRequested};
    on_main_window_event(event, runner);
    std::string log = capture.text();
    EXPECT_FALSE(event.close_prevented);
    ASSERT_EQ(runner.calls.size(), 1U);
    EXPECT_EQ(runner.calls[0].program, "killall");
    EXPECT_EQ(runner.calls[0].args, (std::vector<std::string>{"-KILL", "zeph.bin"}));
    EXPECT_EQ(count_log(log, LogLevel::INFO, "Launcher closing, terminating Zeph processes..."), 1U);
    EXPECT_EQ(count_log(log, c.level, c.line), 1U) << log;
    EXPECT_EQ(log.find("ignored output"), std::string::npos);
  }
}

TEST(CloseHandler, ListenerOnTheMainWindowNeverHoldsTheCloseBack) {
  auto app = testing::FakeApp::create();
  auto runner = std::make_shared<FakeToolRunner>(tool_exit(1, "zeph.bin: no process found\n"));
  // The listener shares ownership of the runner, so the reference it passes on stays valid for as
  // long as the window keeps the listener.
  app->window("main")->on_window_event([runner](WindowEvent& e) { on_main_window_event(e, *runner); });
  testing::StdoutCapture capture;
  EXPECT_FALSE(app->window("main")->emit(WindowEventKind::Resized).close_prevented);
  EXPECT_TRUE(runner->calls.empty());
  EXPECT_FALSE(app->window("main")->emit(WindowEventKind::CloseRequested).close_prevented);
  EXPECT_EQ(runner->calls.size(), 1U);
}

}  // namespace
}  // namespace hml
