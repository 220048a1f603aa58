/*
 * Checks how a client's end becomes text, a log line and a game-exited event. The table test
 * covers the status text alone; the fixture tests run shell script clients in a sandbox and hand
 * the child process to the watcher. monitor_game_exit is called directly and has finished its work
 * when it returns, while start_exit_watcher returns early and its event has to be awaited.
 */
#include "modules/game/exit_watcher.h"

#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "fake_client.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using platform::ExitStatus;
using testing::count_log;

TEST(ExitStatusText, CodesInDecimalOrHexAndSignalsByName) {
  struct Case {
    ExitStatus status;
    std::string text;
  };
  // The fields are signaled, code and signal. 0x7fffffff is the largest code with the top bit
  // clear and prints as decimal 2147483647; 0xC0000005 has that bit set and prints in hex. With
  // signaled true the signal number and name are printed.
  const Case cases[] = {
      {{false, 0, 0}, "exit code: 0"},
      {{false, 3, 0}, "exit code: 3"},
      {{false, 255, 0}, "exit code: 255"},
      {{false, 0x7fffffffU, 0}, "exit code: 2147483647"},
      {{false, 0xC0000005U, 0}, "exit code: 0xc0000005"},
      {{false, 0xffffffffU, 0}, "exit code: 0xffffffff"},
      {{true, 0, SIGKILL}, "signal: 9 (SIGKILL)"},
      {{true, 0, SIGTERM}, "signal: 15 (SIGTERM)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::exit_status_text(c.status), c.text);
}

class ExitWatcherTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    app_ = testing::FakeApp::create();
  }
  std::shared_ptr<testing::FakeApp> app_;
};

TEST_F(ExitWatcherTest, LogsHowTheClientEndedAndSendsOneEvent) {
  struct Case {
    testing::ClientPlan plan;
    std::string status;
  };
  const Case cases[] = {
      {testing::ClientPlan::recording(sandbox() / "record"), "exit code: 0"},
      {testing::ClientPlan::recording(sandbox() / "record", 3), "exit code: 3"},
      {testing::ClientPlan::killed(sandbox() / "record", SIGKILL), "signal: 9 (SIGKILL)"},
      {testing::ClientPlan::killed(sandbox() / "record", SIGTERM), "signal: 15 (SIGTERM)"},
  };
  // app_ collects events across the cases, so after the third client the total must be 3; a
  // missing or doubled event breaks the count.
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const fs::path exe = sandbox() / "zeph.bin";
    testing::write_fake_client(exe, c.plan);
    auto child = platform::spawn_process(exe, {}, sandbox());
    ASSERT_TRUE(child.ok()) << child.error();
    // The pid has to be read here, because the child is moved into the watcher below.
    const auto pid = static_cast<std::uint32_t>(child->pid());
    testing::StdoutCapture capture;
    // Blocks until the client has ended, so the log and the event can be checked without waiting.
    monitor_game_exit(std::move(child).value(), pid, app_);
    std::string log = capture.text();
    const std::string id = std::to_string(pid);
    EXPECT_EQ(count_log(log, LogLevel::INFO, "Monitoring game process (PID: " + id + ") for exit..."), 1U);
    EXPECT_EQ(count_log(log, LogLevel::INFO, "Game process (PID: " + id + ") exited with status: " + c.status), 1U);
    auto events = app_->events_named("game-exited");
    ASSERT_EQ(events.size(), ++n);
    EXPECT_TRUE(events.back().payload.is_null());
  }
}

TEST_F(ExitWatcherTest, FailedWaitIsLoggedAndSendsNoEvent) {
  // The test process is nobody's child of ours: waiting for it must fail.
  const auto self = static_cast<std::uint32_t>(::getpid());
  testing::StdoutCapture capture;
  // Wraps the test's own pid as if it were a child. The wait fails with ECHILD, which is error 10,
  // and the watcher must stop there with no exit line and no event.
  monitor_game_exit(platform::ChildProcess(static_cast<pid_t>(self)), self, app_);
  std::string log = capture.text();
  EXPECT_EQ(count_log(log, LogLevel::ERROR,
                      "Failed to wait for game process (PID: " + std::to_string(self) +
                          "): No child processes (os error 10)"),
            1U);
  EXPECT_EQ(log.find("exited with status"), std::string::npos);
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(ExitWatcherTest, StartedWatcherRunsOnItsOwnThread) {
  const fs::path exe = sandbox() / "zeph.bin";
  // The gate keeps the client alive until the test opens it, so an event seen before that would be
  // a false one.
  testing::write_fake_client(exe, testing::ClientPlan::gated(sandbox() / "record", sandbox() / "gate"));
  auto child = platform::spawn_process(exe, {}, sandbox());
  ASSERT_TRUE(child.ok());
  const auto pid = static_cast<std::uint32_t>(child->pid());
  start_exit_watcher(std::move(child).value(), pid, app_);
  // It returned while the client still waits at its gate.
  EXPECT_TRUE(app_->events().empty());
  ASSERT_TRUE(testing::open_gate(sandbox() / "gate"));
  // The event comes from another thread, so it is polled for.
  EXPECT_TRUE(
      testing::wait_for([&] { return app_->events_named("game-exited").size() == 1; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace hml
