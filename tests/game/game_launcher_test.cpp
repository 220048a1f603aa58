/*
 * Starts shell script clients through launch_game_with_settings, launch_game and the command
 * table, and checks what the client saw, what the caller got back and what was logged. A client
 * proves its start by a record file holding pid, folder and arguments; its end arrives as a
 * game-exited event in the shared FakeApp. Tests with a settings start therefore wait for the
 * record first, then for the event, and read the captured log after both. The failure tests check
 * the error text and that the launch went no further.
 */
#include "modules/game/game_launcher.h"

#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "build_config.h"
#include "fake_client.h"
#include "main/command.h"
#include "support/fake_app.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using testing::ClientPlan;
using testing::count_log;
using testing::find_log;

// Compared element by element with what the client received, so order and repeats count. An entry
// such as g_chatlog 1 is a single argument with a blank inside, not two.
const std::vector<std::string> kExpectedArgs{
    std::string("-ip:") + build::default_server_ip,
    "-port:2106",
    "-cc:1",
    "-lang:enu",
    "-ingamebrowser",
    "-nokicks",
    "-ncg",
    "-noauthgg",
    "-charnamemenu",
    "-ingameshop",
    "-DEVMODE",
    "con_disable_console 0",
    "-DEVMODE",
    "g_chatlog 1",
    "-dist:97",
    "-DEVMODE",
    "g_auto_disconnect 0",
    "-win10-mouse-fix",
    "-vip",
    "-premium",
};

// The command as shown to the user, which differs from what is run: it has a backslash and
// ZEPH.bin in capitals, while the file on disk is zeph.bin. Arguments are joined by blanks without
// quotes, so the text cannot be split back into the argument list.
std::string expected_command(std::string_view folder) {
  std::string s = "start " + std::string(folder) + "\\ZEPH.bin";
  for (const auto& a : kExpectedArgs) s += " " + a;
  return s;
}

// Gives each test its own sandbox, an empty game folder and a new FakeApp, so event counts start
// at zero.
class GameStartTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    game_ = sandbox() / "game";
    fs::create_directories(game_);
    app_ = testing::FakeApp::create();
  }

  // An empty game_path stands for game_, so a test that needs a truly empty path has to set the
  // field afterwards. The language is de on purpose: the launch parameter must still be enu.
  LauncherSettings settings(std::string architecture, fs::path game_path = {}) const {
    LauncherSettings s = empty_launcher_settings();
    s.game_path = (game_path.empty() ? game_ : game_path).string();
    s.architecture = std::move(architecture);
    s.language = "de";
    return s;
  }

  // A client in game_/folder that records itself to record and ends as planned.
  fs::path install_client(std::string_view folder, ClientPlan plan, fs::path game = {}) const {
    fs::path exe = (game.empty() ? game_ : game) / folder / "zeph.bin";
    testing::write_fake_client(exe, plan);
    return exe;
  }

  // Counts since the start of the test, not since the last launch; loops have to raise the number
  // they wait for.
  std::size_t exits() const { return app_->events_named("game-exited").size(); }
  bool wait_exits(std::size_t n) const {
    // At least n, so a surplus event does not make the wait time out; tests that care compare
    // exits() exactly.
    return testing::wait_for([&] { return exits() >= n; }, std::chrono::seconds(30));
  }

  fs::path game_;
  std::shared_ptr<testing::FakeApp> app_;
};

// --- The start itself -------------------------------------------------------

TEST_F(GameStartTest, Bin64ClientGetsTheFixedArgumentsInItsProgramFolder) {
  install_client("Bin64", ClientPlan::recording(sandbox() / "record"));
  testing::StdoutCapture capture;

  auto result = launch_game_with_settings(app_, settings("64"));
  ASSERT_TRUE(result.ok()) << result.error();
  auto record = testing::wait_for_record(sandbox() / "record");
  ASSERT_TRUE(record);
  // The watcher logs from another thread. Once its event is here, the exit line checked at the end
  // is expected in the captured text.
  ASSERT_TRUE(wait_exits(1));
  std::string log = capture.text();

  EXPECT_EQ(record->args, kExpectedArgs);
  // The script reports its folder with symlinks resolved, so the expected path has to be made
  // canonical as well.
  EXPECT_EQ(record->cwd, fs::canonical(game_ / "Bin64"));
  // The pid comes from the client's own record, which ties the result and the log to the process
  // that really ran.
  const std::string pid = std::to_string(record->pid);
  // Byte for byte: one blank after each colon and comma, the backslash escaped.
  EXPECT_EQ(*result, "{\"status\": \"success\", \"command\": \"start Bin64\\\\ZEPH.bin " +
                         expected_command("Bin64").substr(std::string("start Bin64\\ZEPH.bin ").size()) +
                         "\", \"pid\": " + pid + "}");
  // Parsing undoes the escaping, so the command must again equal the plain text with one
  // backslash.
  json parsed = json::parse(*result);
  EXPECT_EQ(parsed["status"], "success");
  EXPECT_EQ(parsed["command"], expected_command("Bin64"));
  EXPECT_EQ(parsed["pid"].get<std::int64_t>(), record->pid);
  EXPECT_TRUE(app_->events_named("game-exited").at(0).payload.is_null());
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Game process (PID: " + pid + ") exited with status: exit code: 0"), 1U);
}

TEST_F(GameStartTest, LogBlockAndWarningLineComeInOrder) {
  fs::path exe = install_client("Bin64", ClientPlan::recording(sandbox() / "record"));
  testing::StdoutCapture capture;
  LauncherSettings s = settings("64");
  ASSERT_TRUE(launch_game_with_settings(app_, s).ok());
  auto record = testing::wait_for_record(sandbox() / "record");
  ASSERT_TRUE(record);
  ASSERT_TRUE(wait_exits(1));
  std::string log = capture.text();
  const std::string pid = std::to_string(record->pid);

  struct Line {
    LogLevel level;
    std::string text;
  };
  // Stands twice in the block, before and after the details, which is why the search below has to
  // move forward.
  const std::string rule = "======================";
  const Line lines[] = {
      {LogLevel::INFO, "Launching game with custom settings from: " + s.game_path},
      {LogLevel::INFO, "Launch details: "},
      {LogLevel::INFO, rule},
      {LogLevel::INFO, "Installation folder: " + s.game_path},
      {LogLevel::INFO, "Architecture: 64"},
      {LogLevel::INFO, "Binary folder: Bin64"},
      {LogLevel::INFO, "Executable: " + exe.string()},
      {LogLevel::INFO, "Configured language: de (launch parameter: enu)"},
      {LogLevel::INFO, "Developer mode: Disabled"},
      {LogLevel::INFO, "Windows 10 mouse fix: Disabled"},
      {LogLevel::INFO, "Full command line: " + expected_command("Bin64")},
      {LogLevel::INFO, rule},
      {LogLevel::WARNING, "Version 84 requires administrator privileges for best performance"},
      {LogLevel::WARNING, "If you experience startup issues, please run the launcher as administrator"},
      {LogLevel::INFO, "Launching game process..."},
      {LogLevel::SUCCESS, "Game launched successfully (PID: " + pid + ")"},
      {LogLevel::INFO, "Game launched successfully, anti-cheat will be managed separately"},
  };
  std::size_t at = 0;
  std::size_t second_rule = 0;
  // Looks for each line behind the start of the one before, so a line that is present but too
  // early counts as missing.
  for (const Line& l : lines) {
    std::size_t p = find_log(log, l.level, l.text, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l.text;
    // One past the match, or the second rule would be found at the place of the first.
    at = p + 1;
    // Overwritten on the second match, so after the loop it holds the rule that closes the block.
    if (l.text == rule) second_rule = p;
  }
  const std::string warning =
      "\nWarning: find_running_game_process is not implemented, assuming 'zeph.bin' is not running.\n";
  // This text is searched for as it stands, without level or time, newlines included. It must fall
  // between the closing rule and the first administrator warning.
  std::size_t w = log.find(warning);
  ASSERT_NE(w, std::string::npos);
  EXPECT_GT(w, second_rule);
  EXPECT_LT(w, find_log(log, LogLevel::WARNING, "Version 84 requires administrator privileges for best performance"));
}

TEST_F(GameStartTest, FlagsAreLoggedButNeverChangeTheArguments) {
  install_client("Bin64", ClientPlan::recording(sandbox() / "record"));
  testing::StdoutCapture capture;
  LauncherSettings s = settings("64");
  // Both flags and another language than the default show up in the log, while the client still
  // gets -win10-mouse-fix, -lang:enu and the rest of the fixed list.
  s.dev_mode = true;
  s.win10_mouse_fix = true;
  s.language = "fr";
  ASSERT_TRUE(launch_game_with_settings(app_, s).ok());
  auto record = testing::wait_for_record(sandbox() / "record");
  ASSERT_TRUE(record);
  ASSERT_TRUE(wait_exits(1));
  std::string log = capture.text();
  EXPECT_EQ(record->args, kExpectedArgs);
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Developer mode: Enabled"), 1U);
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Windows 10 mouse fix: Enabled"), 1U);
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Configured language: fr (launch parameter: enu)"), 1U);
}

TEST_F(GameStartTest, EveryArchitectureButExactly64UsesBin32) {
  EXPECT_EQ(program_folder_name("64"), "Bin64");
  install_client("Bin32", ClientPlan::recording(sandbox() / "record"));
  // A trap: should one of the cases below pick Bin64, this client would leave the file named
  // wrong.
  install_client("Bin64", ClientPlan::recording(sandbox() / "wrong"));
  struct Case {
    std::string architecture;
    std::string game_path;
  };
  // The match is exact, so x64 and 64 with a trailing blank both fall to Bin32, as does an empty
  // text. The last case ends its path in a slash and must still log game/Bin32/zeph.bin with
  // single separators.
  const Case cases[] = {
      {"32", game_.string()},  {"", game_.string()},         {"x64", game_.string()},
      {"64 ", game_.string()}, {"32", game_.string() + "/"},  // a trailing separator gets no second one
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("architecture '" + c.architecture + "', path " + c.game_path);
    // Without this, wait_for_record would return at once with the record of the previous case.
    fs::remove(sandbox() / "record");
    testing::StdoutCapture capture;
    auto result = launch_game_with_settings(app_, settings(c.architecture, c.game_path));
    ASSERT_TRUE(result.ok()) << result.error();
    auto record = testing::wait_for_record(sandbox() / "record");
    ASSERT_TRUE(record);
    // Waits for this case's client as well, so it is gone before the next case starts. In the
    // third case, three events are needed.
    ASSERT_TRUE(wait_exits(++n));
    std::string log = capture.text();
    EXPECT_EQ(record->cwd, fs::canonical(game_ / "Bin32"));
    EXPECT_EQ(json::parse(*result)["command"], expected_command("Bin32"));
    EXPECT_EQ(count_log(log, LogLevel::INFO, "Executable: " + (game_ / "Bin32" / "zeph.bin").string()), 1U);
  }
  EXPECT_FALSE(fs::exists(sandbox() / "wrong"));
}

TEST_F(GameStartTest, FolderWithAQuotationMarkStartsAndItsResultStillParses) {
  // The quotation marks are in the installation path alone; the command in the result names just
  // the Bin64 folder, so it must equal the usual text.
  fs::path odd = sandbox() / "my \"game\"";
  install_client("Bin64", ClientPlan::recording(sandbox() / "record"), odd);
  testing::StdoutCapture capture;
  auto result = launch_game_with_settings(app_, settings("64", odd));
  ASSERT_TRUE(result.ok()) << result.error();
  auto record = testing::wait_for_record(sandbox() / "record");
  ASSERT_TRUE(record);
  ASSERT_TRUE(wait_exits(1));
  EXPECT_EQ(record->cwd, fs::canonical(odd / "Bin64"));
  EXPECT_EQ(json::parse(*result)["command"], expected_command("Bin64"));
}

// --- Failures -----------------------------------------------------------------

TEST_F(GameStartTest, FolderThatIsMissingOrAFileIsAnInvalidInstallationPath) {
  write_file("a-file", "x");
  // A missing folder, a plain file and an empty path share one error. For the empty path the
  // message ends right after the colon and blank.
  const fs::path paths[] = {sandbox() / "missing", sandbox() / "a-file", fs::path()};
  for (const fs::path& p : paths) {
    SCOPED_TRACE(p.string());
    testing::StdoutCapture capture;
    LauncherSettings s = settings("64");
    // Set directly, because settings() would replace the empty path with the valid game folder.
    s.game_path = p.string();
    auto result = launch_game_with_settings(app_, s);
    std::string log = capture.text();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid installation path: " + p.string());
    EXPECT_EQ(count_log(log, LogLevel::ERROR, result.error()), 1U);
    // The check comes before the details block, so a refused path leaves no trace of a launch.
    EXPECT_EQ(log.find("Launch details"), std::string::npos);
  }
}

TEST_F(GameStartTest, MissingClientInTheChosenFolderIsNotFound) {
  // A client in the other folder must not be used as a fallback when 32 is asked for.
  install_client("Bin64", ClientPlan::recording(sandbox() / "record"));
  testing::StdoutCapture capture;
  auto result = launch_game_with_settings(app_, settings("32"));
  std::string log = capture.text();
  ASSERT_FALSE(result.ok());
  const std::string exe = (game_ / "Bin32" / "zeph.bin").string();
  EXPECT_EQ(result.error(), "Game executable not found in: " + exe);
  // Only the first line and the error line.
  EXPECT_EQ(count_log(log, LogLevel::INFO, "Launching game with custom settings from: " + game_.string()), 1U);
  EXPECT_EQ(count_log(log, LogLevel::ERROR, result.error()), 1U);
  EXPECT_EQ(log.find("Launch details"), std::string::npos);
  // The search for a running client comes later in the launch, so its warning must be missing too.
  EXPECT_EQ(log.find("Warning: find_running_game_process"), std::string::npos);
}

TEST_F(GameStartTest, RefusedStartAnswersTheErrorTextAsJson) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& exe)> make;
  };
  // Both cases get past the check that the file exists and fail in the start itself. Neither a
  // file without execute permission nor a folder can be executed, and the system answers both with
  // EACCES, error 13.
  const Case cases[] = {
      {"not executable",
       [](const fs::path& exe) {
         // The record would land beside the client, where the end of the loop looks for it.
         testing::write_fake_client(exe, ClientPlan::recording(exe.parent_path() / "record"));
         // Replaces the execute permission that write_fake_client has just given.
         fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a folder", [](const fs::path& exe) { fs::create_directories(exe); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases put a file and a folder at the same path, so the first has to be cleared away for
    // the second.
    fs::remove_all(game_ / "Bin64");
    c.make(game_ / "Bin64" / "zeph.bin");
    testing::StdoutCapture capture;
    auto result = launch_game_with_settings(app_, settings("64"));
    std::string log = capture.text();
    ASSERT_FALSE(result.ok());
    // Unlike the path errors, which are plain text, a failed start reports its error as a JSON
    // object in a string.
    json parsed = json::parse(result.error());
    ASSERT_EQ(parsed.size(), 3U);
    EXPECT_EQ(parsed["status"], "error");
    EXPECT_EQ(parsed["command"], expected_command("Bin64"));
    EXPECT_EQ(parsed["error"], "Error launching game: Permission denied (os error 13)");
    // rfind with position 0 can match at the very start alone, so this is a prefix test. It fixes
    // the key order and spacing, which parsing would not notice.
    EXPECT_EQ(result.error().rfind("{\"status\": \"error\", \"command\": \"start Bin64\\\\ZEPH.bin -ip:", 0), 0U);
    EXPECT_EQ(count_log(log, LogLevel::ERROR, "Error launching game: Permission denied (os error 13)"), 1U);
    EXPECT_EQ(count_log(log, LogLevel::ERROR, "Command that failed: " + expected_command("Bin64")), 1U);
    EXPECT_FALSE(fs::exists(game_ / "Bin64" / "record"));
  }
  // Without a process there is nothing to watch, so no exit event may follow a failed start.
  EXPECT_EQ(exits(), 0U);
}

TEST(GameStartTexts, ResultTextsEscapeByTheJsonRules) {
  // Holds a backslash, quotes, a tab, a newline and the control character 1, all of which JSON
  // wants escaped. Parsing has to give back the same bytes.
  const std::string command = "start Bin64\\ZEPH.bin \"quoted\" tab\there\nline \x01 done";
  json ok = json::parse(launch_success_text(command, 4242));
  EXPECT_EQ(ok["command"], command);
  EXPECT_EQ(ok["pid"], 4242);
  json err = json::parse(launch_error_text(command, "it said \"no\" \\ twice"));
  EXPECT_EQ(err["command"], command);
  EXPECT_EQ(err["error"], "Error launching game: it said \"no\" \\ twice");
  // Round trips accept several spellings, so one text is compared exactly: the input a\b"c must
  // come out with the backslash doubled and the quote escaped.
  EXPECT_EQ(launch_success_text("a\\b\"c", 7), "{\"status\": \"success\", \"command\": \"a\\\\b\\\"c\", \"pid\": 7}");
}

// --- Watchers per start -----------------------------------------------------------

TEST_F(GameStartTest, TwoStartsHaveTwoWatchersThatReportInTheOrderTheClientsEnd) {
  const fs::path first_game = sandbox() / "first";
  const fs::path second_game = sandbox() / "second";
  // The exit codes 4 and 5 tell the clients apart in the log, and the gates let the test decide
  // which ends first.
  install_client("Bin64", ClientPlan::gated(sandbox() / "first.rec", sandbox() / "first.gate", 4), first_game);
  install_client("Bin64", ClientPlan::gated(sandbox() / "second.rec", sandbox() / "second.gate", 5), second_game);
  testing::StdoutCapture capture;

  ASSERT_TRUE(launch_game_with_settings(app_, settings("64", first_game)).ok());
  ASSERT_TRUE(launch_game_with_settings(app_, settings("64", second_game)).ok());
  auto first = testing::wait_for_record(sandbox() / "first.rec");
  auto second = testing::wait_for_record(sandbox() / "second.rec");
  // With both records written, both clients are alive at the same time, and their pids must
  // differ.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->pid, second->pid);

  // The client started last is released first, so a watcher that waited for the starts in turn
  // would never report it.
  ASSERT_TRUE(testing::open_gate(sandbox() / "second.gate"));
  // The first gate stays shut until this exit has been reported; otherwise the two log lines could
  // come in either order.
  ASSERT_TRUE(wait_exits(1));
  ASSERT_TRUE(testing::open_gate(sandbox() / "first.gate"));
  ASSERT_TRUE(wait_exits(2));
  std::string log = capture.text();

  const std::string first_line =
      "Game process (PID: " + std::to_string(first->pid) + ") exited with status: exit code: 4";
  const std::string second_line =
      "Game process (PID: " + std::to_string(second->pid) + ") exited with status: exit code: 5";
  EXPECT_EQ(
      count_log(log, LogLevel::INFO, "Monitoring game process (PID: " + std::to_string(first->pid) + ") for exit..."),
      1U);
  EXPECT_EQ(count_log(log, LogLevel::INFO, first_line), 1U);
  EXPECT_EQ(count_log(log, LogLevel::INFO, second_line), 1U);
  // The second client's line must stand before the first one's, following the ends and not the
  // starts.
  EXPECT_LT(find_log(log, LogLevel::INFO, second_line), find_log(log, LogLevel::INFO, first_line));
  EXPECT_EQ(exits(), 2U);
}

// --- The plain start ----------------------------------------------------------------

TEST_F(GameStartTest, PlainStartRunsInTheParentFolderWithExactlyTheGivenArguments) {
  const fs::path exe = sandbox() / "tools" / "prog";
  struct Case {
    std::vector<std::string> args;
  };
  // No arguments at all, then a blank, an empty text and quotation marks, which would be lost or
  // split if the arguments went through a shell.
  const Case cases[] = {{{}}, {{"one", "two words", "", "-x:\"q\""}}};
  for (const Case& c : cases) {
    // Clears the record of the previous case, which would otherwise be read in place of the new
    // one.
    fs::remove(sandbox() / "record");
    testing::write_fake_client(exe, ClientPlan::recording(sandbox() / "record"));
    ASSERT_TRUE(launch_game(exe.string(), c.args).ok());
    auto record = testing::wait_for_record(sandbox() / "record");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->args, c.args);
    EXPECT_EQ(record->cwd, fs::canonical(exe.parent_path()));
    // Nobody waits for it, yet it is reaped once it ends.
    EXPECT_TRUE(testing::wait_for([&] { return !fs::exists("/proc/" + std::to_string(record->pid)); },
                                  std::chrono::seconds(30)));
  }
  // The plain start takes no app to report to, so the clients that ran here left no event.
  EXPECT_EQ(exits(), 0U);
}

TEST_F(GameStartTest, PlainStartOfAMissingProgramFails) {
  auto result = launch_game((sandbox() / "nothing-here").string(), {});
  ASSERT_FALSE(result.ok());
  // Error 2 is ENOENT, passed on as plain text and not as JSON.
  EXPECT_EQ(result.error(), "Failed to launch game: No such file or directory (os error 2)");
}

// The system would act on a path cut at a NUL while the log shows all of it.
TEST_F(GameStartTest, PathsHoldingANulStartNothing) {
  const fs::path record = sandbox() / "record";
  const fs::path exe = install_client("Bin64", ClientPlan::recording(record));
  // Built by count, because a string literal would end at the NUL. Cut there, the path would name
  // the real folder or the real client, so a start by mistake would succeed and leave a record.
  const std::string tail = std::string(1, '\0') + "/elsewhere";

  testing::StdoutCapture capture;
  LauncherSettings s = settings("64");
  s.game_path += tail;
  auto with_settings = launch_game_with_settings(app_, s);
  ASSERT_FALSE(with_settings.ok());
  // The message holds the complete path, NUL and tail included.
  EXPECT_EQ(with_settings.error(), "Invalid installation path: " + s.game_path);

  auto plain = launch_game(exe.string() + tail, {});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "Failed to launch game: file name contained an unexpected NUL byte");
  // A start that must not happen cannot be waited for, so a client started by mistake gets this
  // long to write its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record)) << "the client was started";
}

// --- Through the command table ---------------------------------------------------

TEST_F(GameStartTest, PlainStartIsAnsweredBeforeTheDispatcherReturns) {
  const fs::path exe = sandbox() / "prog";
  testing::write_fake_client(exe, ClientPlan::recording(sandbox() / "record"));
  testing::AnswerRecorder recorder;
  dispatch_command(recorder.invocation(app_->window("main"), "launch_game",
                                       json{{"gamePath", exe.string()}, {"args", json::array({"a"})}}));
  // Checked without waiting, which is the point: the answer has to be there as soon as
  // dispatch_command returns.
  ASSERT_EQ(recorder.count(), 1U);
  EXPECT_TRUE(recorder.answers()[0].resolved);
  // Success carries no value; the record below is the proof that the program ran.
  EXPECT_TRUE(recorder.answers()[0].value.is_null());
  ASSERT_TRUE(testing::wait_for_record(sandbox() / "record"));

  // The args key is left out. An absent list is refused, not taken as empty, and the recorder
  // keeps the earlier answer, so the count goes to 2.
  dispatch_command(recorder.invocation(app_->window("main"), "launch_game", json{{"gamePath", exe.string()}}));
  ASSERT_EQ(recorder.count(), 2U);
  EXPECT_EQ(recorder.answers()[1].value,
            "invalid args `args` for command `launch_game`: command launch_game missing required key args");
}

TEST_F(GameStartTest, SettingsStartAnswersAJsonTextThroughTheTable) {
  install_client("Bin64", ClientPlan::recording(sandbox() / "record"));
  testing::StdoutCapture capture;
  testing::AnswerRecorder recorder;
  const json s = settings("64");
  dispatch_command(recorder.invocation(app_->window("main"), "launch_game_with_settings", json{{"settings", s}}));
  // The answer may come after dispatch_command has returned, so this test waits for it, unlike the
  // plain start above.
  ASSERT_TRUE(recorder.wait_for_answers(1, std::chrono::seconds(30)));
  ASSERT_TRUE(wait_exits(1));
  CommandAnswer answer = recorder.answers()[0];
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  // The value is a string that contains JSON, not an object, so the caller has to parse it once
  // more to reach the status.
  ASSERT_TRUE(answer.value.is_string());
  EXPECT_EQ(json::parse(answer.value.get<std::string>())["status"], "success");
}

}  // namespace
}  // namespace hml
