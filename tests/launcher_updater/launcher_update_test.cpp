/*
 * Drives the launcher's check for a newer version of itself against a scripted server, and
 * compares both the JSON answer and the printed log lines. The update URL leads to a manifest,
 * whose version text is split into numbers and compared with the running 0.1.0. A refused
 * manifest, an error status or a dead connection still yields a successful result that says
 * nothing is available, so the log is where these cases differ.
 */
#include "modules/launcher_updater/launcher_update.h"

#include <gtest/gtest.h>

#include "main/command.h"
#include "modules/launcher_updater/update_manifest.h"
#include "scripted_server.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml {
namespace {

using demo::Reply;
using testing::LogLine;

// Text is split at the dots, and a piece that is not a 32-bit unsigned number is dropped, not read
// as 0: r1.2.3 loses r1 and gives {2, 3}, and 4294967296 is one too large. One leading plus sign
// is allowed; a space, a minus or a second plus is not.
TEST(VersionParts, ReadAndCompareAsNumbers) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> parts;
  } parts[] = {
      {"0.1.0", {0, 1, 0}},  {"1.0.0-beta", {1, 0}},
      {"r1.2.3", {2, 3}},    {"1..2", {1, 2}},
      {"+2.0", {2, 0}},      {"", {}},
      {"4294967296.1", {1}}, {"4294967295", {4294967295u}},
      {"007.08", {7, 8}},    {"-1.2", {2}},
      {"+.1", {1}},          {"++1.2", {2}},
      {" 1.2", {2}},         {"1.2 ", {1}},
  };
  for (const auto& c : parts) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;

  // Missing parts count as 0, so 0.1 equals 0.1.0, and 1.0.0 is not newer than 1.0.0-beta, which
  // reads as {1, 0}. Dropped pieces shift the rest: r1.2.3 gives {2, 3}, and its 2 beats the 1 of
  // 1.2.3.
  struct Newer {
    const char* offered;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.1.1", "0.1.0", true},       {"0.1", "0.1.0", false},        {"0.10.0", "0.9.0", true},
      {"1.0.0-beta", "1.0.0", false}, {"1.0.0", "1.0.0-beta", false}, {"1.0.0-beta", "1.0", false},
      {"r1.2.3", "1.2.3", true},      {"", "0.1.0", false},           {"0.1.0", "0.1.0", false},
      {"0.0.9", "0.1.0", false},      {"0.1.0.1", "0.1.0", true},     {"4294967296.1", "0.1.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
}

// Holds the platform and the running version, so the check reaches the scripted reply only if it
// fills in both.
constexpr const char* kPath = "/8.4/launcher-updates/linux-x86_64/0.1.0/update.json";

class OwnCheckTest : public ::testing::Test {
 protected:
  // Returns the answer as JSON and leaves the lines of this run in log_, replacing those of the
  // run before, so messages() speaks for the latest check. The result is expected to be ok even
  // when the server fails.
  json check() {
    testing::StdoutCapture capture;
    auto r = check_launcher_update(testing::FakeApp::create(), {server_.origin(), {server_.ca_file().string()}});
    log_ = testing::parse_log_lines(capture.text());
    EXPECT_TRUE(r.ok());
    return json(r.value());
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : log_) out.push_back(l.level + " " + l.text);
    return out;
  }

  demo::ScriptedServer server_;
  std::vector<LogLine> log_;
};

// The tests compare dumped text, so the null fields have to be present and not left out.
const json kNothing = json::parse(R"({"available":false,"current_version":"0.1.0","latest_version":null,
                                      "body":null,"date":null})");

TEST_F(OwnCheckTest, NoContentIsUpToDate) {
  server_.on(kPath, {Reply::status_only(204)});
  EXPECT_EQ(check().dump(), kNothing.dump());
  const std::string url = server_.origin() + kPath;
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"INFO Checking for launcher updates...", "INFO Current launcher version: 0.1.0",
                                      "INFO Checking update URL: " + url,
                                      "INFO Server reports no update available (204 No Content)",
                                      "INFO Launcher is up to date"}));
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.find("X-Launcher-Request")->second, "true");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Orvanth-Launcher/1.0");
}

TEST_F(OwnCheckTest, ErrorStatusIsLoggedAsWarningAndAnsweredAsNothing) {
  server_.on(kPath, {Reply::status_only(404, "gone")});
  EXPECT_EQ(check().dump(), kNothing.dump());
  EXPECT_EQ(messages().back(),
            "WARNING Failed to check for launcher updates: Update check failed with status: 404 Not Found");
  // The JSON is the same for a failed check and for an up-to-date launcher, so the log must keep
  // the two apart.
  EXPECT_FALSE(testing::has_line(log_, "INFO", "Launcher is up to date"));
}

TEST_F(OwnCheckTest, ManifestsAreReadStrictly) {
  const std::string platform = R"({"signature":"c2ln","url":"https://x/r.tar.zst"})";
  // An update counts as available even if the manifest has no entry for this platform, and entries
  // for other platforms may hold other shapes, such as the array under darwin. Objects may also be
  // given as arrays in field order: the innermost array is signature, then url. A bad entry for
  // this very platform refuses the whole manifest.
  struct Case {
    const char* name;
    std::string body;
    const char* parse_error;  // nullptr: accepted
  } cases[] = {
      {"with platform",
       R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{"linux-x86_64":)" + platform + "}}", nullptr},
      {"without platform", R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{}})", nullptr},
      {"platform null", R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{"linux-x86_64":null}})", nullptr},
      {"only others",
       R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{"windows-x86_64":)" + platform +
           R"(,"darwin":[1,{}]}})",
       nullptr},
      {"array form", R"(["0.2.0","n","d",[["c2ln","https://x/r"]]])", nullptr},
      {"missing pub_date", R"({"version":"0.2.0","notes":"n","platforms":{}})", "missing field `pub_date`"},
      {"platform without url",
       R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "missing field `url`"},
      {"duplicate key", R"({"version":"0.2.0","version":"0.3.0","notes":"n","pub_date":"d","platforms":{}})",
       "duplicate field `version`"},
      {"short array", R"(["0.2.0","n","d"])", "invalid length 3"},
      {"trailing text", R"({"version":"0.2.0","notes":"n","pub_date":"d","platforms":{}} x)", "trailing characters"},
      {"wrong type", R"({"version":2,"notes":"n","pub_date":"d","platforms":{}})", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is scripted anew for each case, and the test counts on the newest reply being
    // the one served.
    server_.on(kPath, {Reply::ok(c.body, "application/json")});
    json answer = check();
    if (!c.parse_error) {
      EXPECT_EQ(answer.dump(), json::parse(R"({"available":true,"current_version":"0.1.0","latest_version":"0.2.0",
                                              "body":"n","date":"d"})")
                                   .dump());
      EXPECT_EQ(messages().back(), "INFO Launcher update available: 0.1.0 -> 0.2.0");
    } else {
      EXPECT_EQ(answer.dump(), kNothing.dump());
      const std::string last = messages().back();
      EXPECT_TRUE(last.starts_with("WARNING Failed to check for launcher updates: Failed to parse update manifest: "))
          << last;
      EXPECT_NE(last.find(c.parse_error), std::string::npos) << last;
    }
  }
}

TEST_F(OwnCheckTest, EqualOrOlderManifestFillsItsValues) {
  // 0.1 compares equal to 0.1.0, so nothing is available, but the version, notes and date of the
  // manifest are still passed on. The nulls of kNothing are for checks that read no manifest.
  server_.on(kPath, {Reply::ok(R"({"version":"0.1","notes":"same","pub_date":"d","platforms":{}})")});
  EXPECT_EQ(check().dump(), json::parse(R"({"available":false,"current_version":"0.1.0","latest_version":"0.1",
                                          "body":"same","date":"d"})")
                                .dump());
  EXPECT_EQ(messages().back(), "INFO Launcher is up to date");
}

TEST(OwnCheck, UnreachableServerIsAWarning) {
  testing::StdoutCapture capture;
  // Relies on nothing listening on port 9 of the local machine. Just the start of the text is
  // compared, because the rest depends on how the connection fails.
  auto r = check_launcher_update(testing::FakeApp::create(), {"https://127.0.0.1:9", {}});
  auto log = testing::parse_log_lines(capture.text());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->available);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().text.starts_with("Failed to check for launcher updates: Failed to send update request: "))
      << log.back().text;
}

TEST(UpdateStatusLog, LevelIsChosenByTheExactText) {
  // Letter case matters: Warning and Error end up as INFO, as the unknown debug does, and the
  // message is still logged.
  struct Case {
    const char* level;
    const char* logged;
  } cases[] = {{"error", "ERROR"}, {"success", "SUCCESS"}, {"warning", "WARNING"}, {"Warning", "INFO"},
               {"Error", "INFO"},  {"info", "INFO"},       {"", "INFO"},           {"debug", "INFO"}};
  for (const auto& c : cases) {
    testing::StdoutCapture capture;
    ASSERT_TRUE(log_launcher_update_status("step one", c.level).ok());
    auto log = testing::parse_log_lines(capture.text());
    EXPECT_EQ(log, (std::vector<LogLine>{{c.logged, "[LAUNCHER UPDATE] step one"}})) << c.level;
  }
}

TEST(UpdateCommands, RowsAnswerThroughTheTable) {
  auto app = testing::FakeApp::create();
  testing::AnswerRecorder answers;
  testing::StdoutCapture capture;
  dispatch_command(answers.invocation(app->window("main"), "get_launcher_version", json::object()));
  // The call lacks level, so it is rejected before its body runs, which is why the log below holds
  // nothing but the version line.
  dispatch_command(answers.invocation(app->window("main"), "log_launcher_update_status", {{"message", "m"}}));
  ASSERT_TRUE(answers.wait_for_answers(2));
  auto log = testing::parse_log_lines(capture.text());
  EXPECT_EQ(log, (std::vector<LogLine>{{"INFO", "Current launcher version: 0.1.0"}}));
  std::vector<std::string> texts;
  for (const auto& a : answers.answers()) texts.push_back(a.value.dump());
  // The two answers may arrive in either order. Sorting puts the version first, since a digit
  // sorts before a letter.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"\"0.1.0\"",
                                             "\"invalid args `level` for command `log_launcher_update_status`: command "
                                             "log_launcher_update_status missing required key level\""}));
}

}  // namespace
}  // namespace hml
