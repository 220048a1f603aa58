// The three list fetches against a loopback HTTPS server, the two blocklist
// split rules and the configuration built from them.
#include <gtest/gtest.h>

#include "anticheat/lists.h"
#include "scripted_server.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::anticheat {
namespace {

using demo::Reply;

// Copies a built-in array into a `List`, so that a fallback result can be compared with it
// directly.
List builtin(auto const& a) { return List(a.begin(), a.end()); }

class ListFetch : public ::testing::Test {
 protected:
  // Hands the client the server's own CA file, without which its HTTPS certificate would not be
  // accepted.
  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }
  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }

  demo::ScriptedServer server_;
};

TEST_F(ListFetch, DownloadedListsAreTakenUnchangedWithTheirHeaders) {
  // The body has spaces around the array, a padded entry and a duplicate, to show that nothing is
  // trimmed, lower-cased or merged.
  server_.on(std::string(kWhitelistPath), {Reply::ok(R"j( [" a ", "B.exe", "B.exe"] )j", "application/json")});
  server_.on(std::string(kChecklistPath), {Reply::ok("[]", "application/json")});
  testing::StdoutCapture capture;
  auto whitelist = fetch_whitelist(site());
  auto checklist = fetch_checklist(site());
  auto lines = testing::parse_log_lines(capture.text());
  ASSERT_TRUE(whitelist.ok()) << whitelist.error();
  EXPECT_EQ(*whitelist, (List{" a ", "B.exe", "B.exe"}));
  ASSERT_TRUE(checklist.ok());
  EXPECT_TRUE(checklist->empty());
  // The second space after the colon is the body's own first character: the raw text is logged
  // before any parsing.
  EXPECT_TRUE(testing::has_line(lines, "DEBUG", R"j(Raw whitelist response:  [" a ", "B.exe", "B.exe"] )j"));
  EXPECT_TRUE(testing::texts_at(lines, "WARNING").empty());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.find("User-Agent")->second, "Halvmoor-Launcher/1.0");
    EXPECT_EQ(r.headers.find("X-Launcher-Request")->second, "true");
    EXPECT_EQ(r.headers.find("Accept")->second, "application/json");
  }
}

// A downloaded blocklist serves whole as process patterns, and the entries ending in lower-case
// ".dll" serve as DLL patterns as well. Of the three entries only "frida.dll" passes that test:
// "cheat" has no such ending and "FRIDA.DLL" differs in case.
TEST_F(ListFetch, DownloadedBlocklistSplit) {
  server_.on(std::string(kBlocklistPath), {Reply::ok(R"j(["frida.dll","cheat","FRIDA.DLL"])j", "application/json")});
  testing::StdoutCapture capture;
  auto split = fetch_blocklist(site());
  auto lines = testing::parse_log_lines(capture.text());
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->process_patterns, (List{"frida.dll", "cheat", "FRIDA.DLL"}));
  EXPECT_EQ(split->dll_patterns, (List{"frida.dll"}));
  const std::vector<std::string> expected{
      "Attempting to fetch blacklist from: " + url(kBlocklistPath),
      "Blacklist fetch response status: 200 OK",
      R"j(Raw blacklist response: ["frida.dll","cheat","FRIDA.DLL"])j",
      "Successfully parsed blacklist with 3 items",
      "Using 3 process patterns and 1 DLL patterns",
      R"j(Server process patterns: ["frida.dll", "cheat", "FRIDA.DLL"])j",
  };
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  // Compares the complete log, so an added, missing or reordered line fails the test.
  EXPECT_EQ(texts, expected);
}

TEST_F(ListFetch, EntriesThatWouldMatchEveryNameAreDropped) {
  // What is dropped depends on the list. The whitelist loses "" and ".EXE", since nothing is left
  // without the suffix, but keeps ".exe.exe", which still leaves ".exe". The checklist loses just
  // "" and keeps ".exe". The blocklist filters its two halves apart: ".dll" stays a process
  // pattern but is dropped as a DLL pattern, so the two warnings count 2 and 1.
  struct Case {
    std::string_view path;
    const char* body;
    List kept;       // the list, or the blocklist's process patterns
    List kept_dlls;  // the blocklist's DLL patterns
    std::vector<std::string> warnings;
  } cases[] = {
      {kWhitelistPath,
       R"j(["", ".EXE", ".exe.exe", "a", " "])j",
       {".exe.exe", "a", " "},
       {},
       {"Dropped empty entries from the whitelist: 2"}},
      {kChecklistPath, R"j(["", ".exe", "b"])j", {".exe", "b"}, {}, {"Dropped empty entries from the checklist: 1"}},
      {kBlocklistPath,
       R"j(["", ".exe", ".dll", "frida.dll", "e"])j",
       {".dll", "frida.dll", "e"},
       {"frida.dll"},
       {"Dropped empty entries from the blacklist process patterns: 2",
        "Dropped empty entries from the blacklist DLL patterns: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.on(std::string(c.path), {Reply::ok(c.body, "application/json")});
    testing::StdoutCapture capture;
    // `kept_dlls` stays empty for the whitelist and the checklist, which matches their empty
    // `kept_dlls` in the table.
    List kept;
    List kept_dlls;
    if (c.path == kBlocklistPath) {
      auto split = fetch_blocklist(site());
      ASSERT_TRUE(split.ok());
      kept = split->process_patterns;
      kept_dlls = split->dll_patterns;
    } else {
      auto list = c.path == kWhitelistPath ? fetch_whitelist(site()) : fetch_checklist(site());
      ASSERT_TRUE(list.ok());
      kept = *list;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(kept_dlls, c.kept_dlls);
    EXPECT_EQ(testing::texts_at(testing::parse_log_lines(capture.text()), "WARNING"), c.warnings);
  }
}

// An empty array is a valid answer and leaves both halves empty; the built-in list steps in for
// failures, not for an empty download.
TEST_F(ListFetch, EmptyBlocklistIsValid) {
  server_.on(std::string(kBlocklistPath), {Reply::ok("[]", "application/json")});
  testing::StdoutCapture capture;
  auto split = fetch_blocklist(site());
  ASSERT_TRUE(split.ok());
  EXPECT_TRUE(split->process_patterns.empty());
  EXPECT_TRUE(split->dll_patterns.empty());
  EXPECT_TRUE(testing::has_line(testing::parse_log_lines(capture.text()), "DEBUG",
                                "Successfully parsed blacklist with 0 items"));
}

// A status error still gives an ok result, filled from the built-in list. The server's answer
// survives in the warning alone, and the DEBUG lines end at the status because there is no raw
// response line.
TEST_F(ListFetch, BlocklistStatusErrorCarriesTheBody) {
  server_.on(std::string(kBlocklistPath), {Reply::status_only(404, "no such list")});
  testing::StdoutCapture capture;
  auto split = fetch_blocklist(site());
  auto lines = testing::parse_log_lines(capture.text());
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->process_patterns.size(), 42U);
  EXPECT_EQ(split->dll_patterns, (List{"cheat", "am", "am8", "trainer", "hack", "inject", "p8.dll", "frida.dll"}));
  EXPECT_EQ(testing::texts_at(lines, "DEBUG"),
            (std::vector<std::string>{"Attempting to fetch blacklist from: " + url(kBlocklistPath),
                                      "Blacklist fetch response status: 404 Not Found"}));
  EXPECT_EQ(testing::texts_at(lines, "WARNING"),
            (std::vector<std::string>{"Failed to fetch blacklist from server, using fallback list. Status: 404 Not "
                                      "Found - Response: no such list"}));
}

// These two fetches leave the body out of their warning, unlike the blocklist fetch: "broken" and
// "busy" must not appear in the log.
TEST_F(ListFetch, WhitelistServerErrorFallsBackWithoutReadingTheBody) {
  server_.on(std::string(kWhitelistPath), {Reply::status_only(500, "broken")});
  server_.on(std::string(kChecklistPath), {Reply::status_only(503, "busy")});
  testing::StdoutCapture capture;
  auto whitelist = fetch_whitelist(site());
  auto checklist = fetch_checklist(site());
  auto lines = testing::parse_log_lines(capture.text());
  EXPECT_EQ(*whitelist, builtin(FALLBACK_WHITELIST));
  EXPECT_EQ(*checklist, builtin(FALLBACK_CHECKLIST));
  EXPECT_EQ(testing::texts_at(lines, "WARNING"),
            (std::vector<std::string>{
                "Failed to fetch whitelist from server, using fallback list. Status: 500 Internal Server Error",
                "Failed to fetch checklist from server, using fallback list. Status: 503 Service Unavailable"}));
  EXPECT_TRUE(testing::texts_at(lines, "DEBUG").empty());
}

// Each body comes with a success status but is not an array of strings: null, an object, an array
// with a number in it, and an array with text after it. One wrong element rejects the whole list,
// so the "a" beside the 1 is not kept.
TEST_F(ListFetch, BodiesThatDoNotParseFallBack) {
  for (const char* body : {"null", R"j({"a":1})j", R"j(["a", 1])j", R"j(["a"] x)j"}) {
    SCOPED_TRACE(body);
    server_.on(std::string(kChecklistPath), {Reply::ok(body, "application/json")});
    server_.on(std::string(kBlocklistPath), {Reply::ok(body, "application/json")});
    testing::StdoutCapture capture;
    auto checklist = fetch_checklist(site());
    auto split = fetch_blocklist(site());
    auto warnings = testing::texts_at(testing::parse_log_lines(capture.text()), "WARNING");
    EXPECT_EQ(*checklist, builtin(FALLBACK_CHECKLIST));
    EXPECT_EQ(split->process_patterns.size(), 42U);
    // One warning for each fetch, in the order of the calls above: checklist first, then
    // blocklist. The blocklist's ends with the raw body.
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_TRUE(warnings[0].starts_with("Failed to parse checklist JSON, using fallback list. Error: "));
    EXPECT_TRUE(warnings[1].starts_with("Failed to parse blacklist JSON, using fallback list. Error: "));
    EXPECT_TRUE(warnings[1].ends_with(std::string(" - Raw response: ") + body));
  }
}

TEST_F(ListFetch, NoResponseFallsBack) {
  // Nothing is expected to listen on port 1, so the connection fails before there is a status.
  // That too is answered with the built-in lists, not with an error.
  http::Site gone{"https://127.0.0.1:1", {server_.ca_file().string()}};
  testing::StdoutCapture capture;
  auto whitelist = fetch_whitelist(gone);
  auto split = fetch_blocklist(gone);
  auto warnings = testing::texts_at(testing::parse_log_lines(capture.text()), "WARNING");
  EXPECT_EQ(*whitelist, builtin(FALLBACK_WHITELIST));
  EXPECT_EQ(split->process_patterns.size(), 42U);
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_TRUE(warnings[0].starts_with("Failed to fetch whitelist, using fallback list. Error: "));
  EXPECT_TRUE(warnings[1].starts_with("Failed to fetch blacklist, using fallback list. Error: "));
}

// Once a success status has arrived, a body that breaks off makes the fetch return an error. This
// differs from a refused connection, a status error or a body that does not parse, which all fall
// back to the built-in lists.
TEST_F(ListFetch, ABodyCutShortAfterSuccessIsFatal) {
  for (auto path : {kWhitelistPath, kBlocklistPath, kChecklistPath}) {
    server_.on(std::string(path), {Reply::cut_short(R"j(["a", "b")j", 500)});
  }
  auto whitelist = fetch_whitelist(site());
  auto split = fetch_blocklist(site());
  auto checklist = fetch_checklist(site());
  ASSERT_FALSE(whitelist.ok());
  EXPECT_TRUE(whitelist.error().starts_with("Failed to read whitelist: ")) << whitelist.error();
  ASSERT_FALSE(split.ok());
  EXPECT_TRUE(split.error().starts_with("Failed to read blacklist: ")) << split.error();
  ASSERT_FALSE(checklist.ok());
  EXPECT_TRUE(checklist.error().starts_with("Failed to read checklist: ")) << checklist.error();
}

TEST_F(ListFetch, AClientThatCannotBeBuiltIsFatal) {
  // A CA file that does not exist stops the client from being built. No request can be made then,
  // and the caller gets the error instead of the fallback.
  http::Site bad{server_.origin(), {"/nonexistent/ca.pem"}};
  auto whitelist = fetch_whitelist(bad);
  ASSERT_FALSE(whitelist.ok());
  EXPECT_TRUE(whitelist.error().starts_with("Failed to create HTTP client: ")) << whitelist.error();
}

TEST(ListRules, BuiltInSplitAndNotation) {
  // The built-in list is split by another rule than a download: here "cheat" and "trainer" become
  // DLL patterns without ending in ".dll", whereas a downloaded "cheat" is a process pattern only.
  BlocklistSplit split = split_exe_patterns(builtin(FALLBACK_BLOCKLIST));
  EXPECT_EQ(split.process_patterns.size(), 42U);
  EXPECT_EQ(split.process_patterns.front(), "notepad.exe");
  EXPECT_EQ(split.dll_patterns, (List{"cheat", "am", "am8", "trainer", "hack", "inject", "p8.dll", "frida.dll"}));
  // The ending must be exactly ".dll": "dll" lacks the dot, "x.DLL" differs in case and
  // "b.dll.exe" ends otherwise. A bare ".dll" passes this filter; the blocklist fetch drops it in
  // its own step.
  EXPECT_EQ(filter_dll_patterns({"a.dll", ".dll", "dll", "x.DLL", "b.dll.exe"}), (List{"a.dll", ".dll"}));
  EXPECT_EQ(list_notation({}), "[]");
  // Quotes, backslashes and line breaks are escaped, so a list stays on one log line whatever its
  // entries hold.
  EXPECT_EQ(list_notation({"a\"b", "c\\d", "e\nf"}), R"j(["a\"b", "c\\d", "e\nf"])j");
}

TEST(ListRules, CriticalFilesFollowTheGamePathDirectly) {
  // The fixed part is appended to the game path as it stands, with no separator merged or
  // converted, so a path ending in a backslash gets a slash after it. An empty path gives paths
  // from the root.
  EXPECT_EQ(critical_file_paths("C:\\").front(), "C:\\/bin32/zeph.bin");
  EXPECT_EQ(critical_file_paths(""), (List{"/bin32/zeph.bin", "/bin32/engine_x64.dll", "/bin32/game.dll",
                                           "/bin64/zeph.bin", "/bin64/engine_x64.dll", "/bin64/game.dll"}));
  // The split comes as process patterns first, then DLL patterns, followed by the whitelist and
  // the checklist. Swapping the halves would still compile, since both are a `List`, hence the
  // separate checks below.
  AntiCheatConfig c = build_config("/g", {{"p"}, {"d"}}, {"w"}, {"c"});
  EXPECT_EQ(c.critical_files.size(), 6U);
  EXPECT_EQ(c.blacklisted_processes, List{"p"});
  EXPECT_EQ(c.blacklisted_dlls, List{"d"});
  // Both intervals are in milliseconds: 30 seconds and 5 minutes.
  EXPECT_EQ(c.check_interval_ms, 30000U);
  EXPECT_EQ(c.secondary_interval_ms, 300000U);
}

}  // namespace
}  // namespace hml::anticheat
