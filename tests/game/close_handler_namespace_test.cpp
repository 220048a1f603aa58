// Runs the close handler's real tool, which ends processes by name. CTest
// starts this binary as the first process of a private PID namespace
// (unshare --pid --fork --mount-proc); anywhere else every test skips.
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_client.h"
#include "modules/game/close_handler.h"
#include "modules/game/game_launcher.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using testing::count_log;

class CloseHandlerInNamespace : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    if (::getpid() != 1) GTEST_SKIP() << "ends processes by name: runs only as pid 1 of a private PID namespace";
    SandboxedTest::SetUp();
  }
};

TEST_F(CloseHandlerInNamespace, NoClientRunningLogsTheToolsOwnMessage) {
  testing::StdoutCapture capture;
  WindowEvent event{WindowEventKind::CloseRequested};
  on_main_window_event(event);
  std::string log = capture.text();
  EXPECT_FALSE(event.close_prevented);
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Launcher closing, terminating Zeph processes..."), 1U);
  EXPECT_EQ(
      count_log(log, LogLevel::WARNING, "No Zeph processes found or failed to terminate: zeph.bin: no process found\n"),
      1U)
      << log;
}

TEST_F(CloseHandlerInNamespace, TwoRunningClientsAreBothEnded) {
  auto app = testing::FakeApp::create();
  const fs::path games[] = {sandbox() / "one", sandbox() / "two"};
  std::vector<pid_t> pids;
  testing::StdoutCapture capture;
  for (const fs::path& game : games) {
    // Each waits at a gate that nobody opens: only the close handler ends it.
    testing::write_fake_client(game / "Bin64" / "zeph.bin", testing::ClientPlan::gated(game / "record", game / "gate"));
    LauncherSettings s = empty_launcher_settings();
    s.game_path = game.string();
    s.architecture = "64";
    ASSERT_TRUE(launch_game_with_settings(app, s).ok());
    auto record = testing::wait_for_record(game / "record");
    ASSERT_TRUE(record);
    pids.push_back(record->pid);
  }

  WindowEvent event{WindowEventKind::CloseRequested};
  on_main_window_event(event);
  EXPECT_FALSE(event.close_prevented);
  ASSERT_TRUE(
      testing::wait_for([&] { return app->events_named("game-exited").size() == 2; }, std::chrono::seconds(30)));
  std::string log = capture.text();
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Successfully terminated Zeph processes"), 1U) << log;
  for (pid_t pid : pids) {
    EXPECT_EQ(count_log(log, LogLevel::INFO,
                        "Game process (PID: " + std::to_string(pid) + ") exited with status: signal: 9 (SIGKILL)"),
              1U);
  }
}

}  // namespace
}  // namespace hml
