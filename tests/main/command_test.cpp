/*
 * Covers the path of a command call from a window to its answer: dispatch finds the row by name,
 * reads the arguments, runs the body and reports a resolved or rejected value. Many tests use a
 * small table whose bodies echo what they were given, so the answer shows what the argument
 * readers produced. Sync rows answer inside the dispatch call and Async rows later from a task, so
 * a test has to wait on its AnswerRecorder before it reads an Async answer. The last tests turn to
 * the application's own table.
 */
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "main/command.h"
#include "main/command_args.h"
#include "support/fake_app.h"
#include "support/wait_for.h"

namespace hml {
namespace {

using testing::AnswerRecorder;
using testing::FakeApp;
using enum CommandMode;

// Rows with the parameter shapes of the real table, over bodies that echo what they read.
std::vector<CommandRow> echo_table() {
  // A row is a name, a mode, a body and then one reader for each body parameter, in the same
  // order. The key of a reader is the JSON name, which may differ from the parameter name:
  // timeoutMs fills timeout.
  return {
      command(
          "check_port_open", Async,
          [](std::string address, std::uint16_t port, std::uint64_t timeout) -> Result<json> {
            return json::array({address, port, timeout});
          },
          Key<std::string>{"address"}, Key<std::uint16_t>{"port"}, Key<std::uint64_t>{"timeoutMs"}),
      command(
          "get_servers_status", Async,
          [](std::shared_ptr<AppHandle> app, bool force, std::optional<std::string> ip,
             std::optional<std::uint16_t> login, std::optional<std::uint16_t> game) -> Result<json> {
            // The app handle is not part of the JSON arguments; AppParam supplies it, and the
            // first slot shows whether it arrived. Absent optionals are echoed as null.
            json j = json::array({app != nullptr, force, ip ? json(*ip) : json(nullptr),
                                  login ? json(*login) : json(nullptr), game ? json(*game) : json(nullptr)});
            return j;
          },
          AppParam{}, Key<bool>{"forceRefresh"}, OptionalKey<std::string>{"serverIp"},
          OptionalKey<std::uint16_t>{"loginPort"}, OptionalKey<std::uint16_t>{"gamePort"}),
      command(
          "launch_game", Sync,
          [](std::string, std::vector<std::string> args) -> Result<void> {
            // A lone fail argument makes the body itself return an error, whose text must reach
            // the caller without the invalid args prefix.
            if (args.size() == 1 && args[0] == "fail") return fail("Failed to launch game: boom");
            return {};
          },
          Key<std::string>{"gamePath"}, Key<std::vector<std::string>>{"args"}),
      command(
          "read_text_file", Sync, [](std::string path) -> Result<std::string> { return "text of " + path; },
          Key<std::string>{"path"}),
      command(
          "close_splash", Async, [](std::shared_ptr<WindowHandle> w) -> Result<std::string> { return w->label(); },
          WindowParam{}),
  };
}

class CommandLayer : public ::testing::Test {
 protected:
  // Works for both modes, because it waits for the answer before it reads. A fresh recorder per
  // call keeps the answers of different calls apart. On a timeout the test is marked as failed and
  // a default answer comes back, so front() is not called on an empty list.
  CommandAnswer call(const std::string& name, json args, const std::string& window = "main") {
    AnswerRecorder recorder;
    dispatch_command(table_, recorder.invocation(app_->get_window(window), name, std::move(args)));
    EXPECT_TRUE(recorder.wait_for_answers(1));
    auto answers = recorder.answers();
    return answers.empty() ? CommandAnswer{} : answers.front();
  }

  std::shared_ptr<FakeApp> app_ = FakeApp::create();
  std::vector<CommandRow> table_ = echo_table();
};

struct ArgCase {
  std::string_view command;
  std::string_view args;
  bool resolved;
  std::string_view value;  // the resolved JSON, or the rejection text
};

// Arguments are read in row order and the first bad one ends the call: with address null and port
// x, just address is reported. A required key tells null (wrong type) from absent (missing key),
// while an optional one takes both as no value. Nothing is converted, so 80.0 and "80" are both
// refused for a u16, and 65535 passes where 65536 does not. Arguments given as an array count as
// having no keys.
TEST_F(CommandLayer, ArgumentsAreReadStrictlyByType) {
  const ArgCase cases[] = {
      {"check_port_open", R"({"address":"a","port":65535,"timeoutMs":0})", true, R"(["a",65535,0])"},
      {"check_port_open", R"({"address":"a","port":65536,"timeoutMs":1})", false,
       "invalid args `port` for command `check_port_open`: invalid value: integer `65536`, expected u16"},
      {"check_port_open", R"({"address":"a","port":-1,"timeoutMs":1})", false,
       "invalid args `port` for command `check_port_open`: invalid value: integer `-1`, expected u16"},
      {"check_port_open", R"({"address":"a","port":"80","timeoutMs":1})", false,
       "invalid args `port` for command `check_port_open`: invalid type: string \"80\", expected u16"},
      {"check_port_open", R"({"address":"a","port":80.0,"timeoutMs":1})", false,
       "invalid args `port` for command `check_port_open`: invalid type: floating point `80.0`, expected u16"},
      {"check_port_open", R"({"address":"a","port":80,"timeoutMs":-1})", false,
       "invalid args `timeoutMs` for command `check_port_open`: invalid value: integer `-1`, expected u64"},
      {"check_port_open", R"({"address":"a","port":80,"timeoutMs":18446744073709551615})", true,
       R"(["a",80,18446744073709551615])"},
      {"check_port_open", R"({})", false,
       "invalid args `address` for command `check_port_open`: command check_port_open missing required key address"},
      {"check_port_open", R"({"address":null,"port":"x"})", false,
       "invalid args `address` for command `check_port_open`: invalid type: null, expected a string"},
      {"check_port_open", R"({"Address":"a","port":1,"timeoutMs":1})", false,
       "invalid args `address` for command `check_port_open`: command check_port_open missing required key address"},
      {"check_port_open", R"(["a",1,1])", false,
       "invalid args `address` for command `check_port_open`: command check_port_open missing required key address"},
      {"get_servers_status", R"({"forceRefresh":true})", true, R"([true,true,null,null,null])"},
      {"get_servers_status", R"({"forceRefresh":false,"serverIp":null,"loginPort":null,"extra":1})", true,
       R"([true,false,null,null,null])"},
      {"get_servers_status", R"({"forceRefresh":true,"serverIp":"h","loginPort":2106,"gamePort":7777})", true,
       R"([true,true,"h",2106,7777])"},
      {"get_servers_status", R"({})", false,
       "invalid args `forceRefresh` for command `get_servers_status`: command get_servers_status missing required key "
       "forceRefresh"},
      {"get_servers_status", R"({"forceRefresh":1})", false,
       "invalid args `forceRefresh` for command `get_servers_status`: invalid type: integer `1`, expected a boolean"},
      {"get_servers_status", R"({"forceRefresh":"true"})", false,
       "invalid args `forceRefresh` for command `get_servers_status`: invalid type: string \"true\", expected a "
       "boolean"},
      {"get_servers_status", R"({"forceRefresh":true,"loginPort":"2106"})", false,
       "invalid args `loginPort` for command `get_servers_status`: invalid type: string \"2106\", expected u16"},
      {"get_servers_status", R"({"forceRefresh":true,"gamePort":70000})", false,
       "invalid args `gamePort` for command `get_servers_status`: invalid value: integer `70000`, expected u16"},
      {"launch_game", R"({"gamePath":"g","args":[]})", true, "null"},
      {"launch_game", R"({"gamePath":"g","args":["a",1]})", false,
       "invalid args `args` for command `launch_game`: invalid type: integer `1`, expected a string"},
      {"launch_game", R"({"gamePath":"g","args":"a"})", false,
       "invalid args `args` for command `launch_game`: invalid type: string \"a\", expected a sequence"},
      {"launch_game", R"({"gamePath":"g","args":["fail"]})", false, "Failed to launch game: boom"},
      {"read_text_file", R"({"path":""})", true, R"("text of ")"},
      {"read_text_file", R"({})", false,
       "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
  };
  for (const auto& c : cases) {
    CommandAnswer a = call(std::string(c.command), json::parse(c.args));
    EXPECT_EQ(a.resolved, c.resolved) << c.command << " " << c.args;
    if (c.resolved) {
      // A resolved value is compared by its dumped text, so 18446744073709551615 has to survive
      // digit for digit. A rejection is compared as a JSON string.
      EXPECT_EQ(a.value.dump(), c.value) << c.args;
    } else {
      EXPECT_EQ(a.value, json(c.value)) << c.args;
    }
  }
}

TEST_F(CommandLayer, NamesMatchExactly) {
  const std::string_view names[] = {"Read_text_file", " read_text_file", "read_text_file ",
                                    "read-text-file", "read_text",       ""};
  for (auto name : names) {
    // The argument would suit the read_text_file row, so the name alone causes the refusal.
    CommandAnswer a = call(std::string(name), json::object({{"path", "p"}}));
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.value, json("command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(call("", json::object()).value, json("command  not found"));
}

TEST_F(CommandLayer, SynchronousRowsAnswerBeforeDispatchReturns) {
  for (auto [name, args] :
       {std::pair{"read_text_file", R"({"path":"p"})"}, std::pair{"read_text_file", "{}"},
        std::pair{"launch_game", R"({"gamePath":"g","args":[]})"}, std::pair{"no_such_command", "{}"}}) {
    AnswerRecorder recorder;
    dispatch_command(table_, recorder.invocation(app_->get_window("main"), name, json::parse(args)));
    // Counted without waiting: the answer must already be in, also for a rejected argument and for
    // a name without a row.
    EXPECT_EQ(recorder.count(), 1u) << name << " " << args;
  }
}

TEST_F(CommandLayer, AsynchronousRowsAnswerFromTheirTaskAfterDispatchReturns) {
  // The body holds this by reference, so it has to outlive the task's use of it; the wait for the
  // answer below sees to that.
  std::latch release(1);
  std::vector<CommandRow> table{command("slow", Async, [&release]() -> Result<bool> {
    release.wait();
    return true;
  })};
  AnswerRecorder recorder;
  dispatch_command(table, recorder.invocation(app_->get_window("main"), "slow", json::object()));
  // The body is still blocked, so a count of 0 is certain and not a matter of timing. Had dispatch
  // run the body inline, the test would have hung on the line above.
  EXPECT_EQ(recorder.count(), 0u);
  release.count_down();
  ASSERT_TRUE(recorder.wait_for_answers(1));
  EXPECT_EQ(recorder.answers()[0].value, json(true));
}

TEST_F(CommandLayer, EachAnswerReachesTheCallingWindowOnly) {
  AnswerRecorder main_answers;
  AnswerRecorder splash_answers;
  dispatch_command(table_, splash_answers.invocation(app_->get_window("splash"), "close_splash", json::object()));
  ASSERT_TRUE(splash_answers.wait_for_answers(1));
  // The label comes from WindowParam, which hands the body the window that made the call.
  EXPECT_EQ(splash_answers.answers()[0].value, json("splash"));
  EXPECT_EQ(main_answers.count(), 0u);
}

TEST_F(CommandLayer, ManyCallsOfOneCommandAreEachAnswered) {
  AnswerRecorder recorder;
  for (int i = 0; i < 50; ++i) {
    dispatch_command(table_, recorder.invocation(app_->get_window("main"), "get_servers_status",
                                                 json::object({{"forceRefresh", i % 2 == 0}})));
  }
  ASSERT_TRUE(recorder.wait_for_answers(50));
  // The wait shows that 50 answers came in, and the exact count that no call has answered twice by
  // this point.
  EXPECT_EQ(recorder.count(), 50u);
}

// An exception in the task has to be turned into a rejection; otherwise the calling page would be
// left without an answer. The wording of that answer is not compared.
TEST_F(CommandLayer, ABodyThatThrowsStillAnswers) {
  std::vector<CommandRow> table{command("boom", Async, []() -> Result<bool> { throw std::runtime_error("bad"); })};
  AnswerRecorder recorder;
  dispatch_command(table, recorder.invocation(app_->get_window("main"), "boom", json::object()));
  ASSERT_TRUE(recorder.wait_for_answers(1));
  EXPECT_FALSE(recorder.answers()[0].resolved);
}

TEST(CommandTable, FixedAnswerCommands) {
  auto app = FakeApp::create();
  for (int round = 0; round < 2; ++round) {
    AnswerRecorder recorder;
    dispatch_command(recorder.invocation(app->get_window("main"), "get_system_info", json::object()));
    dispatch_command(recorder.invocation(app->get_window("main"), "update_launcher", json::object()));
    ASSERT_TRUE(recorder.wait_for_answers(2));
    for (const auto& a : recorder.answers()) {
      ASSERT_TRUE(a.resolved);
      // The answers can arrive in either order, so the type tells them apart: update_launcher
      // gives true and get_system_info an object. The dumped text also fixes the key order, with
      // os before cpu.
      if (a.value.is_boolean()) {
        EXPECT_EQ(a.value, json(true));
      } else {
        EXPECT_EQ(a.value.dump(),
                  R"({"os":"Windows 10","cpu":"Intel Core i7","ram":"16 GB","gpu":"NVIDIA GeForce RTX 3070",)"
                  R"("disk_space":{"total":100000,"free":500000}})");
      }
    }
  }
}

TEST(CommandTable, NamesAreUniqueSnakeCase) {
  std::set<std::string_view> seen;
  for (const CommandRow& row : command_table()) {
    // A repeated name shows up here because insert() then reports false in second.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // Digits are refused as well as capitals and hyphens; npos means that no other character was
    // found.
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << row.name;
  }
}

}  // namespace
}  // namespace hml
