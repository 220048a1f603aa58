// The critical-file check: write times against the previous cycle's stamp,
// and the game folder's Bin32/Bin64 found whatever the case of the names.
#include <gtest/gtest.h>

#include "anticheat/module_checks.h"
#include "anticheat/monitor_thread.h"
#include "fakes.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::anticheat {
namespace {

namespace fs = std::filesystem;

// Each test writes files into the sandbox, then `run` does one check over them with a scripted app
// and clock, so an outcome depends on the write times and the two stamps alone.
class CriticalFiles : public testing::SandboxedTest {
 protected:
  // Writes `relative` with its last write at `seconds` past the epoch plus `fraction_ms`.
  void write_at(const std::string& relative, std::int64_t seconds, int fraction_ms = 0) {
    fs::path p = write_file(relative, "x");
    // The fraction is added to the whole seconds: 5000 with 900 becomes 5000.900, which tests how
    // part of a second counts.
    auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::seconds(seconds) +
                                                                std::chrono::milliseconds(fraction_ms));
    // File times use a clock of their own whose epoch need not be 1970, so the Unix time is
    // converted and not just cast.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
  }

  // Does one check with `last_check` as the previous cycle's stamp and returns the events recorded
  // on `app_`. A test that calls it twice puts a new app in between, so that the second count
  // starts at zero.
  std::vector<testing::RecordedEvent> run(std::uint64_t last_check, std::vector<testing::LogLine>* log = nullptr,
                                          std::uint64_t first_stamp = 0) {
    status_->value.last_check = last_check;
    // Must exist before the check runs, or the log lines it prints would not be caught.
    testing::StdoutCapture capture;
    check_critical_files(critical_file_paths(sandbox().string()), status_, *app_, clock_, first_stamp);
    if (log) *log = testing::parse_log_lines(capture.text());
    return app_->events_named("cheat-detected");
  }

  SharedStatus status_ = std::make_shared<Guarded<AntiCheatStatus>>();
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
  testing::GatedClock clock_;
};

// With both stamps 0 a write at second 1000 is late enough to count. Events come in the order of
// the path list, Bin32 before Bin64, and carry the lower-case configured path, not the folder name
// on disk.
TEST_F(CriticalFiles, EveryFileWrittenAfterTheStampIsReported) {
  write_at("Bin32/zeph.bin", 1000);
  write_at("Bin64/game.dll", 1000);
  std::vector<testing::LogLine> log;
  auto events = run(0, &log);
  const std::string zeph = sandbox().string() + "/bin32/zeph.bin";
  const std::string game = sandbox().string() + "/bin64/game.dll";
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].payload.dump(),
            json({{"type", "file"}, {"path", zeph}, {"message", "Critical file modified: " + zeph}}).dump());
  EXPECT_EQ(events[1].payload["path"], game);
  EXPECT_TRUE(testing::has_line(log, "WARNING",
                                "Anti-Cheat Violation: File Modification - Critical file was modified: " + zeph));
  ASSERT_EQ(status_->value.violations.size(), 2U);
  // The timestamp is the start value of `GatedClock`, which this test never changes.
  EXPECT_EQ(json(status_->value.violations[0]).dump(), json({{"timestamp", 1700000000},
                                                             {"violation_type", "File Modification"},
                                                             {"details", "Critical file was modified: " + zeph},
                                                             {"severity", "High"}})
                                                           .dump());
}

TEST_F(CriticalFiles, OnlyWritesAfterTheStampCount) {
  write_at("Bin32/zeph.bin", 4999);       // before
  // Write times compare in whole seconds: 5000.900 counts as 5000, which is not after the stamp
  // 5000, while 5001 is.
  write_at("Bin32/game.dll", 5000, 900);  // the same second
  write_at("bin64/GAME.DLL", 5001);       // after, names in any case
  auto events = run(5000);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload["path"], sandbox().string() + "/bin64/game.dll");
}

TEST_F(CriticalFiles, BeforeAnyCycleTheStampIsTheFirstStamp) {
  write_at("Bin32/zeph.bin", 4999);
  write_at("Bin64/zeph.bin", 5001);
  // A `last_check` of 0 means no cycle has finished, so 5000 decides: 4999 is old, 5001 is
  // reported. In the second run `last_check` is 6000 and wins over 5000, so 5001 is old too.
  auto events = run(0, nullptr, 5000);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload["path"], sandbox().string() + "/bin64/zeph.bin");
  app_ = testing::FakeApp::create();
  EXPECT_EQ(run(6000, nullptr, 5000).size(), 0U) << "a cycle's stamp takes over";
}

TEST_F(CriticalFiles, TheMonitorsFirstPassReportsOnlyWritesAfterItsStart) {
  // An install long before the start, a write during the start delay.
  write_at("Bin32/zeph.bin", 1600000000);
  write_at("Bin64/game.dll", 1700000005);
  testing::FakeWorld world;
  AntiCheatConfig config;
  config.critical_files = critical_file_paths(sandbox().string());
  AntiCheat monitor = AntiCheat::create(std::move(config), world.env());
  world.clock->set_now(1700000000);
  start_monitoring(monitor, app_, world.env());
  ASSERT_TRUE(world.clock->wait_for_pauses(1));  // the start delay
  // The monitor thread is still held in its start delay, so the time moves before the first cycle
  // reads it. The write at 1700000005 then lies between start and cycle.
  world.clock->set_now(1700000010);
  world.clock->release();
  // One release lets the thread through one cycle. Once its second pause has begun, that cycle's
  // events are complete and can be counted without a race.
  ASSERT_TRUE(world.clock->wait_for_pauses(2));  // the first cycle's pause
  auto events = app_->events_named("cheat-detected");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload["path"], sandbox().string() + "/bin64/game.dll");
}

TEST_F(CriticalFiles, MissingFilesAndMissingFoldersGiveNothing) {
  write_at("Bin32/other.bin", 9000);
  EXPECT_TRUE(run(0).empty());
  EXPECT_FALSE(resolve_critical_file("/bin32/zeph.bin").has_value());
  // The lookup gives back the path as spelt on disk, "Bin32" for the requested "bin32".
  EXPECT_EQ(resolve_critical_file(sandbox().string() + "/bin32/other.bin"), sandbox() / "Bin32" / "other.bin");
}

}  // namespace
}  // namespace hml::anticheat
