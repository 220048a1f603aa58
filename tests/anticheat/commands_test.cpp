// The initialisation and the anti-cheat commands, over a loopback service
// host, scripted process tables and a clock whose pauses the test releases.
#include <gtest/gtest.h>

#include <thread>

#include "anticheat/commands.h"
#include "anticheat/initialisation.h"
#include "fakes.h"
#include "main/command.h"
#include "scripted_server.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml::anticheat {
namespace {

using demo::Reply;

// Runs the initialisation against a scripted server and a fake world. A monitor thread stops at
// its first pause until the test calls release() on the clock, so a test can look at the state
// during the start delay.
class AntiCheatCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.on(std::string(kWhitelistPath), {Reply::ok(R"j(["okay.exe"])j", "application/json")});
    // One .exe and one .dll, so that the tests can tell the two pattern lists apart: both names
    // end up among the process patterns, only the second among the DLL patterns.
    server_.on(std::string(kBlocklistPath), {Reply::ok(R"j(["cheat.exe","frida.dll"])j", "application/json")});
    server_.on(std::string(kChecklistPath), {Reply::ok(R"j(["A","B"])j", "application/json")});
  }
  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }
  Result<void> init(const std::string& game_path) { return initialize_anticheat(app_, game_path, site(), slot_, env_); }
  // Polls because the monitor thread sets the flag on its own time. Dereferences slot_.monitor, so
  // call it only after an initialisation that filled the slot.
  bool running() {
    return testing::wait_for([&] {
      std::lock_guard lock(slot_.mutex);
      return get_status(*slot_.monitor).is_running;
    });
  }

  demo::ScriptedServer server_;
  testing::FakeWorld world_;
  // Built from world_, which must therefore be declared before it.
  MonitorEnv env_ = world_.env();
  MonitorSlot slot_;
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
};

TEST_F(AntiCheatCommands, BeforeAnyInitialisation) {
  testing::StdoutCapture capture;
  auto debug = debug_anticheat_status(slot_);
  std::string after_debug = capture.text();
  // Starts after the first text was taken, so that each command's log lines are checked apart: the
  // debug command warns, the scan logs nothing.
  testing::StdoutCapture capture2;
  auto scan = force_anticheat_scan(slot_);
  std::string after_scan = capture2.text();
  ASSERT_FALSE(debug.ok());
  EXPECT_EQ(debug.error(), "Anti-cheat not initialized");
  EXPECT_EQ(testing::texts_at(testing::parse_log_lines(after_debug), "WARNING"),
            std::vector<std::string>{"Anti-cheat not initialized"});
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "Anti-cheat not initialized");
  EXPECT_TRUE(testing::parse_log_lines(after_scan).empty());
  // This command is given the clock and no slot, so it answers the same whether or not a monitor
  // exists.
  EXPECT_EQ(json(get_anticheat_status(*world_.clock)).dump(),
            R"j({"is_running":true,"last_check":1700000000,"violations":[]})j");
}

// Follows one monitor from its start through the delay into its first cycle, then shows that a
// second initialisation changes nothing.
TEST_F(AntiCheatCommands, InitialisationStepsThenTheStartDelayThenRunning) {
  testing::StdoutCapture capture;
  ASSERT_TRUE(init("/game").ok());
  // Once the first pause is registered the thread is held in its start delay, so the checks up to
  // release() see a monitor that exists but is not running.
  ASSERT_TRUE(world_.clock->wait_for_pauses(1));
  std::vector<std::string> log = testing::log_messages(capture.text());
  EXPECT_TRUE(testing::contains_in_order(
      log, {"Starting anti-cheat initialization...", R"j(Raw whitelist response: ["okay.exe"])j",
            "Successfully parsed blacklist with 2 items", R"j(Raw checklist response: ["A","B"])j",
            "Anti-cheat initialized with 2 blacklisted processes, 1 blacklisted DLLs, 1 whitelist items, and 2 "
            "checklist patterns",
            R"j(Blacklisted processes: ["cheat.exe", "frida.dll"])j", R"j(Whitelisted processes: ["okay.exe"])j",
            R"j(Checklist patterns: ["A", "B"])j", "Starting anti-cheat monitoring thread...",
            "Anti-cheat monitoring started successfully!"}))
      << capture.text();
  // The thread's first line races the initialisation's last one.
  EXPECT_TRUE(testing::contains_in_order(
      log, {"Starting anti-cheat monitoring thread...", "Anti-cheat waiting for UI initialization..."}));
  EXPECT_EQ(world_.clock->pauses().front(), std::chrono::milliseconds(10000));

  // Kept to show at the end that the slot still holds the very same monitor.
  std::shared_ptr<AntiCheat> monitor = slot_.monitor;
  ASSERT_TRUE(monitor);
  // The monitor's own pattern list holds the server's checklist twice, while the config holds it
  // once; the debug text further down shows it once too.
  EXPECT_EQ(copy_list(monitor->checklist_patterns), (List{"A", "B", "A", "B"}));
  EXPECT_EQ(monitor->config.checklist, (List{"A", "B"}));
  EXPECT_EQ(copy_list(monitor->server_process_patterns), (List{"cheat.exe", "frida.dll"}));
  EXPECT_EQ(copy_list(monitor->server_dll_patterns), (List{"frida.dll"}));
  EXPECT_EQ(monitor->config.critical_files.front(), "/game/bin32/zeph.bin");

  auto scan = force_anticheat_scan(slot_);
  // A different error from the one for an empty slot: here the monitor is present and only its
  // delay has not ended.
  EXPECT_EQ(scan.error(), "Anti-cheat is not running");
  auto debug = debug_anticheat_status(slot_);
  ASSERT_TRUE(debug.ok());
  // The debug command already answers during the delay, with zero for the last check because no
  // cycle has run.
  EXPECT_EQ(*debug,
            "Anti-cheat Status:\n- Running: false\n- Last Check: 0\n- Violations: 0\n"
            R"j(- Blacklisted Processes: ["cheat.exe", "frida.dll"])j"
            "\n"
            R"j(- Blacklisted DLLs: ["frida.dll"])j"
            "\n"
            R"j(- Whitelisted Processes: ["okay.exe"])j"
            "\n"
            R"j(- Checklist Patterns: ["A", "B"])j");

  // Everything that expects `Running: false` must stand above this line; from here the thread goes
  // on by itself.
  world_.clock->release();
  ASSERT_TRUE(running());
  // Waiting for the second pause makes sure the first cycle is over, so last_check is set when it
  // is read below.
  ASSERT_TRUE(world_.clock->wait_for_pauses(2));  // the first cycle's pause
  EXPECT_EQ(world_.clock->pauses()[1], std::chrono::milliseconds(30000));
  EXPECT_EQ(get_status(*monitor).last_check, 1700000000U);
  EXPECT_EQ(*force_anticheat_scan(slot_), "Manual scan triggered - check logs for results");

  // Taken before the second initialisation: an unchanged count shows that it gives up before it
  // asks the server for the whitelist again.
  const std::size_t hits = server_.hits(std::string(kWhitelistPath));
  testing::StdoutCapture again;
  ASSERT_TRUE(init("/other").ok());
  // The whole log is compared, not just searched, so a stray line from the monitor thread in this
  // span would fail the test.
  EXPECT_EQ(testing::log_messages(again.text()),
            (std::vector<std::string>{"Starting anti-cheat initialization...",
                                      "Anti-cheat is already running, skipping initialization"}));
  EXPECT_EQ(server_.hits(std::string(kWhitelistPath)), hits);
  EXPECT_EQ(slot_.monitor, monitor);
}

// A monitor counts as running only after its start delay, so neither call finds a reason to skip,
// and both start a thread.
TEST_F(AntiCheatCommands, TwoInitialisationsWithinTheDelayStartTwoMonitors) {
  testing::StdoutCapture capture;
  std::thread first([&] { EXPECT_TRUE(init("/one").ok()); });
  std::thread second([&] { EXPECT_TRUE(init("/two").ok()); });
  first.join();
  second.join();
  // Both threads have logged their waiting line by the time two pauses are registered, which makes
  // the counts below stable.
  ASSERT_TRUE(world_.clock->wait_for_pauses(2));
  auto log = testing::log_messages(capture.text());
  EXPECT_EQ(std::count(log.begin(), log.end(), "Anti-cheat waiting for UI initialization..."), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Anti-cheat monitoring started successfully!"), 2);
  // Which of the two monitors the slot ends up with depends on timing, so only its presence is
  // checked.
  ASSERT_TRUE(slot_.monitor);
}

TEST_F(AntiCheatCommands, AFatalListErrorLeavesTheSlotAlone) {
  // Takes the place of the good checklist reply from SetUp; the other two lists still load, so the
  // failure comes from this one.
  server_.on(std::string(kChecklistPath), {Reply::cut_short(R"j(["A")j", 100)});
  testing::StdoutCapture capture;
  auto outcome = initialize_anticheat_minimal(app_, site(), slot_, env_);
  auto lines = testing::parse_log_lines(capture.text());
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("Failed to initialize anti-cheat: Failed to read checklist: "));
  // The returned error and the log line wrap the same inner message in different prefixes, so the
  // inner part is cut out of one and looked for in the other.
  const std::string inner = outcome.error().substr(std::string("Failed to initialize anti-cheat: ").size());
  EXPECT_TRUE(testing::has_line(lines, "ERROR", "Minimal anti-cheat initialization failed: " + inner));
  EXPECT_FALSE(slot_.monitor);
  // No pause means that no monitor thread reached its start delay.
  EXPECT_TRUE(world_.clock->pauses().empty());
  EXPECT_FALSE(testing::has_line(lines, "INFO", "Starting anti-cheat monitoring thread..."));
}

TEST_F(AntiCheatCommands, FixedPathCommandsLeaveARunningMonitorAlone) {
  ASSERT_TRUE(init("/game").ok());
  ASSERT_TRUE(world_.clock->wait_for_pauses(1));
  world_.clock->release();
  ASSERT_TRUE(running());
  testing::StdoutCapture capture;
  // Both commands report success although the initialisation behind them is skipped, because
  // skipping is not an error.
  EXPECT_EQ(*initialize_anticheat_minimal(app_, site(), slot_, env_),
            "Anti-cheat initialized successfully without game path");
  EXPECT_EQ(*test_anticheat_init(app_, site(), slot_, env_), "Anti-cheat initialized successfully");
  auto log = testing::log_messages(capture.text());
  EXPECT_TRUE(testing::contains_in_order(
      log, {"=== MINIMAL ANTI-CHEAT INITIALIZATION (NO GAME PATH) ===",
            "Anti-cheat is already running, skipping initialization", "Minimal anti-cheat initialization successful!",
            "=== TESTING ANTI-CHEAT INITIALIZATION ===", "Anti-cheat test initialization successful!"}));
  // Still the path from the first init, so neither command replaced the monitor's config.
  EXPECT_EQ(slot_.monitor->config.critical_files.front(), "/game/bin32/zeph.bin");
}

TEST_F(AntiCheatCommands, FixedPathCommandsShapeTheirCriticalFiles) {
  ASSERT_TRUE(test_anticheat_init(app_, site(), slot_, env_).ok());
  // The file names are appended to the game path with a forward slash, whatever the path looks
  // like. The clock is not released here, since the config is complete as soon as the call
  // returns.
  EXPECT_EQ(slot_.monitor->config.critical_files.front(), "C:\\Games\\Test/bin32/zeph.bin");
  // A second slot, so that this command builds a monitor of its own beside the first.
  MonitorSlot other;
  ASSERT_TRUE(initialize_anticheat_minimal(app_, site(), other, env_).ok());
  EXPECT_EQ(other.monitor->config.critical_files.back(), "C:\\/bin64/game.dll");
}

TEST(ListRunningProcesses, TextForms) {
  testing::FakeWorld world;
  auto factory = world.env().new_process_source;
  testing::StdoutCapture none_capture;
  EXPECT_EQ(list_running_processes(factory), "No relevant processes found");
  EXPECT_EQ(testing::log_messages(none_capture.text()),
            std::vector<std::string>{"Process list requested: No relevant processes found"});

  // `bash` is left out as not relevant. The answer keeps the table's order, 12 before 3, and shows
  // the name as it is spelled beside a lower-case form.
  world.table->rows = {testing::proc(9, "bash"), testing::proc(12, "NOTEPAD.EXE"), testing::proc(3, "smartscreen.exe")};
  EXPECT_EQ(list_running_processes(factory),
            "Found 2 relevant processes:\nPID: 12 - Name: NOTEPAD.EXE - Full: notepad.exe\nPID: 3 - Name: "
            "smartscreen.exe - Full: smartscreen.exe");
}

TEST(AntiCheatCommandTable, RowsAnswerThroughTheDispatcher) {
  auto app = testing::FakeApp::create();
  testing::AnswerRecorder recorder;
  dispatch_command(recorder.invocation(app->get_window("main"), "get_anticheat_status", json::object()));
  // Sent without `gamePath` on purpose, so the dispatcher refuses it before any initialisation can
  // start.
  dispatch_command(recorder.invocation(app->get_window("main"), "initialize_anticheat", json::object()));
  ASSERT_TRUE(recorder.wait_for_answers(2));
  // The answers may come in either order, so each is told apart by whether it resolved.
  for (const CommandAnswer& a : recorder.answers()) {
    if (a.resolved) {
      EXPECT_EQ(a.value["is_running"], true);
      EXPECT_EQ(a.value["violations"], json::array());
    } else {
      EXPECT_EQ(a.value,
                "invalid args `gamePath` for command `initialize_anticheat`: command initialize_anticheat "
                "missing required key gamePath");
    }
  }
  std::vector<std::string_view> names;
  for (const CommandRow& row : command_table()) names.push_back(row.name);
  auto at = std::find(names.begin(), names.end(), "initialize_anticheat");
  ASSERT_NE(at, names.end());
  // The seven rows must stand together in this order; where the block sits in the whole table does
  // not matter.
  EXPECT_EQ(std::vector<std::string_view>(at, at + 7),
            (std::vector<std::string_view>{"initialize_anticheat", "initialize_anticheat_minimal",
                                           "test_anticheat_init", "get_anticheat_status", "debug_anticheat_status",
                                           "force_anticheat_scan", "list_running_processes"}));
}

}  // namespace
}  // namespace hml::anticheat
