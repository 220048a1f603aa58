// The monitor over the real process table, ending real processes. CTest starts
// this binary as the first process of a private PID namespace
// (unshare --pid --fork --mount-proc); anywhere else every test skips, since
// the checks judge and end processes by name.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "anticheat/commands.h"
#include "anticheat/monitor_thread.h"
#include "anticheat/termination.h"
#include "platform/process.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml::anticheat {
namespace {

namespace fs = std::filesystem;
using platform::ProcessEntry;

class MonitorInNamespace : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    if (::getpid() != 1) GTEST_SKIP() << "ends processes by name: runs only as pid 1 of a private PID namespace";
    SandboxedTest::SetUp();
  }
  void TearDown() override {
    // Whatever a failed test left running ends here.
    for (int pid : started_) ::kill(pid, SIGKILL);
    if (::getpid() == 1) SandboxedTest::TearDown();
  }

  // A copy of a system program under `name` in the sandbox, started with
  // `args` and noted as a game start so that the table shows it.
  platform::ChildProcess start_copy(const char* program, const std::string& name,
                                    const std::vector<std::string>& args = {"1000"}) {
    fs::path copy = sandbox() / name;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    auto child = platform::spawn_process(copy, args, std::nullopt);
    EXPECT_TRUE(child.ok());
    started_.push_back(child->pid());
    platform::note_game_process(static_cast<std::uint32_t>(child->pid()));
    return std::move(*child);
  }

  static std::optional<ProcessEntry> find(std::uint32_t pid) {
    auto table = platform::make_system_process_source();
    for (const ProcessEntry& p : table->processes()) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }

  // Waits until the process shows `argv0` as element 0 of its command line.
  static bool wait_for_argv0(int pid, const std::string& argv0) {
    return testing::wait_for([&] {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string first;
      std::getline(in, first, '\0');
      return first == argv0;
    });
  }

  std::vector<int> started_;
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
  MonitorEnv env_ = system_monitor_env();
};

TEST_F(MonitorInNamespace, TheTableHoldsGameStartsButNotTheLaunchersOwnHelpers) {
  fs::copy_file("/usr/bin/sleep", sandbox() / "helper");
  auto helper = platform::spawn_process(sandbox() / "helper", {"1000"}, std::nullopt);
  ASSERT_TRUE(helper.ok());
  started_.push_back(helper->pid());
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto busy = start_copy("/usr/bin/sha256sum", "busy.exe", {"/dev/zero"});

  auto table = platform::make_system_process_source();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  table->refresh();
  std::map<std::uint32_t, ProcessEntry> by_pid;
  for (const ProcessEntry& p : table->processes()) by_pid[p.pid] = p;
  EXPECT_FALSE(by_pid.contains(1)) << "the launcher itself";
  EXPECT_FALSE(by_pid.contains(static_cast<std::uint32_t>(helper->pid()))) << "a helper of the launcher";
  ASSERT_TRUE(by_pid.contains(static_cast<std::uint32_t>(cheat.pid())));
  const ProcessEntry& c = by_pid[static_cast<std::uint32_t>(cheat.pid())];
  EXPECT_EQ(c.name, "cheatengine.exe");
  EXPECT_EQ(c.cmd, (std::vector<std::string>{(sandbox() / "cheatengine.exe").string(), "1000"}));
  EXPECT_GT(c.memory, 0U);
  EXPECT_FALSE(c.system_program);
  EXPECT_GT(by_pid[static_cast<std::uint32_t>(busy.pid())].cpu_usage, 30.0F);

  // The system's libraries (libc, the loader) are no modules; the program itself is.
  auto modules = table->process_modules(c.pid);
  ASSERT_TRUE(modules.ok());
  EXPECT_EQ(*modules, (std::vector<std::string>{(sandbox() / "cheatengine.exe").string()}));
  for (auto* child : {&*helper, &cheat, &busy}) {
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
  }
  auto gone = table->process_modules(c.pid);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Failed to open process: No such file or directory (os error 2)");
}

TEST_F(MonitorInNamespace, DesktopProgramsBesideTheMonitorAreNotJudgedGuilty) {
  // /tmp is the host's: a display number of its own keeps clear of other servers.
  const std::string display = ":" + std::to_string(3000 + std::random_device{}() % 3000);
  auto xvfb = platform::spawn_process("/usr/bin/Xvfb", {display, "-nolisten", "tcp"}, std::nullopt);
  ASSERT_TRUE(xvfb.ok());
  started_.push_back(xvfb->pid());
  platform::note_game_process(static_cast<std::uint32_t>(xvfb->pid()));
  const std::string bus = "unix:path=" + (sandbox() / "bus").string();
  auto dbus =
      platform::spawn_process("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=" + bus}, std::nullopt);
  ASSERT_TRUE(dbus.ok());
  started_.push_back(dbus->pid());
  platform::note_game_process(static_cast<std::uint32_t>(dbus->pid()));
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(sandbox() / "bus") && find(xvfb->pid()).has_value(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let Xvfb map its libraries

  auto xvfb_entry = find(static_cast<std::uint32_t>(xvfb->pid()));
  ASSERT_TRUE(xvfb_entry);
  EXPECT_TRUE(xvfb_entry->system_program);

  BlocklistSplit split = split_exe_patterns(List(FALLBACK_BLOCKLIST.begin(), FALLBACK_BLOCKLIST.end()));
  AntiCheatConfig config =
      build_config(sandbox().string(), split, List(FALLBACK_WHITELIST.begin(), FALLBACK_WHITELIST.end()),
                   List(FALLBACK_CHECKLIST.begin(), FALLBACK_CHECKLIST.end()));
  AntiCheat monitor = AntiCheat::create(std::move(config), env_);
  monitor.checklist_patterns->value.insert(monitor.checklist_patterns->value.end(), FALLBACK_CHECKLIST.begin(),
                                           FALLBACK_CHECKLIST.end());
  testing::StdoutCapture capture;
  {
    std::lock_guard lock(monitor.process_table->mutex);
    run_cycle_checks(monitor, *monitor.process_table->value, *app_, env_);
  }
  std::string log = capture.text();
  auto detected = app_->events_named("cheat-detected");
  ASSERT_EQ(detected.size(), 1U) << log;
  EXPECT_EQ(detected[0].payload["name"], "cheatengine.exe");
  EXPECT_EQ(detected[0].payload["type"], "blacklisted_process");
  ASSERT_EQ(app_->events_named("cheat-terminated").size(), 1U) << log;
  EXPECT_TRUE(find(static_cast<std::uint32_t>(xvfb->pid())).has_value());
  EXPECT_TRUE(find(static_cast<std::uint32_t>(dbus->pid())).has_value());
  for (auto* child : {&*xvfb, &*dbus}) {
    ::kill(child->pid(), SIGTERM);  // Xvfb removes its lock file
    (void)child->wait();
  }
  (void)cheat.wait();
}

TEST_F(MonitorInNamespace, AProcessThatEndsOnTheGracefulRequest) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  const std::uint32_t pid = static_cast<std::uint32_t>(cheat.pid());
  auto entry = find(pid);
  ASSERT_TRUE(entry);
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(pid) + ")";
  std::vector<std::string> log = testing::log_messages(capture.text());
  // Confirmed by the fresh table, or by ps when the table still caught it dying.
  std::string confirmed = "VERIFICATION: Process " + who + " confirmed terminated";
  if (log.size() > 2 && log[2] == confirmed + " via tasklist") confirmed += " via tasklist";
  EXPECT_EQ(log,
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ", confirmed}));
  auto events = app_->events_named("cheat-terminated");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload.dump(), json({{"type", "process"},
                                            {"name", "cheatengine.exe"},
                                            {"pid", pid},
                                            {"message", "Suspicious tool terminated: cheatengine.exe"}})
                                          .dump());
  auto status = cheat.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST_F(MonitorInNamespace, AProcessThatIgnoresTheGracefulRequestIsForced) {
  auto child = platform::spawn_process("/bin/bash", {"-c", "trap '' TERM; exec -a cheatengine.exe /usr/bin/sleep 1000"},
                                       std::nullopt);
  ASSERT_TRUE(child.ok());
  started_.push_back(child->pid());
  platform::note_game_process(static_cast<std::uint32_t>(child->pid()));
  ASSERT_TRUE(wait_for_argv0(child->pid(), "cheatengine.exe"));
  const std::uint32_t pid = static_cast<std::uint32_t>(child->pid());
  auto entry = find(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "cheatengine.exe");
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(pid) + ")";
  std::vector<std::string> log = testing::log_messages(capture.text());
  // The forced end is confirmed by the fresh table, or by ps when the table
  // still caught the process dying.
  std::string confirmed = "VERIFICATION: Process " + who + " confirmed terminated";
  if (log.size() > 6 && log[6] == confirmed + " via tasklist") confirmed += " via tasklist";
  EXPECT_EQ(log,
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ",
                                      "VERIFICATION FAILED: Process " + who + " still running!",
                                      "Graceful termination reported success but process " + who + " still running!",
                                      "Attempting force kill for process " + who,
                                      "Force kill command succeeded for " + who + ". Output: ", confirmed,
                                      "VERIFIED: Successfully force killed process " + who}));
  auto events = app_->events_named("cheat-terminated");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload["message"], "Suspicious tool force terminated: cheatengine.exe");
  auto status = child->wait();
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(MonitorInNamespace, AProcessAlreadyGoneCountsAsEnded) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto entry = find(static_cast<std::uint32_t>(cheat.pid()));
  ASSERT_TRUE(entry);
  ::kill(cheat.pid(), SIGKILL);
  (void)cheat.wait();
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  auto lines = testing::parse_log_lines(capture.text());
  const std::string who = "cheatengine.exe (PID: " + std::to_string(entry->pid) + ")";
  auto warnings = testing::texts_at(lines, "WARNING");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("Failed to terminate process " + who + " gracefully. Error: kill: ("));
  EXPECT_TRUE(testing::texts_at(lines, "ERROR").empty()) << capture.text();
  EXPECT_TRUE(testing::has_line(lines, "INFO", "VERIFICATION: Process " + who + " confirmed terminated"));
  auto ended = app_->events_named("cheat-terminated");
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].payload["message"], "Suspicious tool terminated: cheatengine.exe");
  EXPECT_TRUE(app_->events_named("cheat-termination-failed").empty());
}

TEST_F(MonitorInNamespace, AZombieCountsAsEnded) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto entry = find(static_cast<std::uint32_t>(cheat.pid()));
  ASSERT_TRUE(entry);
  ::kill(cheat.pid(), SIGKILL);
  // Dead but not reaped: a zombie, which the table never shows.
  ASSERT_TRUE(testing::wait_for([&] { return !find(entry->pid).has_value(); }));
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(entry->pid) + ")";
  EXPECT_EQ(testing::log_messages(capture.text()),
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ",
                                      "VERIFICATION: Process " + who + " confirmed terminated"}));
  EXPECT_EQ(app_->events_named("cheat-terminated").size(), 1U);
  (void)cheat.wait();
}

TEST_F(MonitorInNamespace, ListRunningProcessesOverTheRealTable) {
  auto cheat = start_copy("/usr/bin/sleep", "CheatEngine.EXE");
  const std::string text = list_running_processes(env_.new_process_source);
  EXPECT_EQ(text, "Found 1 relevant processes:\nPID: " + std::to_string(cheat.pid()) +
                      " - Name: CheatEngine.EXE - Full: cheatengine.exe");
  ::kill(cheat.pid(), SIGKILL);
  (void)cheat.wait();
}

}  // namespace
}  // namespace hml::anticheat
