/*
 * Runs the manifest update check and the manifest probe against local TLS servers and compares
 * their results, log lines and request headers with exact expected text. The update tests script a
 * server reply, lay out files in a sandbox folder, then call the fixture's check(), which returns
 * the result and leaves the parsed log in log_. The probe tests capture stdout themselves; those
 * that depend on exact response headers or a raw body use a server that writes the bytes by hand.
 * Both groups also try an address that refuses connections, to separate transport errors from HTTP
 * statuses.
 */
#include "modules/installation/manifest_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "raw_tls_server.h"
#include "scripted_server.h"
#include "support/digest.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;
using demo::RawTlsServer;
using demo::Reply;

// The client is given only an origin and appends this path itself, so replies must be scripted
// under exactly this string.
constexpr const char* kManifest = "/Game-Launcher/Full-Client/ORVANTH/manifest.json";

using testing::sha256_hex;

// Size and hash are stated freely rather than computed from a file, which lets a test list a wrong
// size or a digest that no local file has.
json entry(const std::string& path, std::uint64_t size, const std::string& hash) {
  json f = json::object();
  f["path"] = path;
  f["size"] = size;
  f["hash"] = hash;
  return f;
}

class UpdateCheckTest : public testing::SandboxedTest {
 protected:
  // Passing the server's own CA file lets the client verify a certificate that the system's roots
  // would not vouch for.
  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }

  // An existing file is overwritten, so a test can change content between two checks. The stream
  // is a temporary, closed and flushed at the end of its statement, so the bytes are on disk
  // before a check reads them.
  void write_local(const std::string& path, std::string_view content) {
    fs::path p = sandbox() / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }

  // Capturing starts before the call so that its first line is included. log_ is replaced on each
  // call, so look at it before checking again.
  Result<UpdateCheckResult> check(const std::string& game_path) {
    testing::StdoutCapture capture;
    auto r = check_manifest_for_updates(game_path, site());
    log_ = testing::parse_log_lines(capture.text());
    return r;
  }

  demo::ScriptedServer server_;
  std::vector<testing::LogLine> log_;
};

TEST_F(UpdateCheckTest, MissingFolderListsEveryEntryAsMissing) {
  // Both listed files must be reported although ui.pak exists in the sandbox with a matching
  // digest: none of the three game paths below names that folder.
  json manifest = json::array({entry("Data/ui/ui.pak", 10, sha256_hex("x")), entry("Bin64\\zeph.bin", 32, "00")});
  server_.on(kManifest, {Reply::ok(manifest.dump(), "application/json")});
  write_local("Data/ui/ui.pak", "x");
  // The part before the NUL is an intact folder; the path as given names nothing.
  for (std::string path :
       {std::string(), (sandbox() / "nowhere").string(), sandbox().string() + std::string(1, '\0')}) {
    auto r = check(path);
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing the dumped text also pins key order and the null version. Files keep manifest
    // order, while reasons come from a sorted map, so Bin64 precedes Data there. The total is 10 +
    // 32 = 42, and the name is split off at a backslash too.
    EXPECT_EQ(json(*r).dump(),
              R"({"needs_update":true,"files_to_update":[)"
              R"({"name":"ui.pak","path":"Data/ui/ui.pak","size":10,"hash":")" +
                  sha256_hex("x") +
                  R"(","version":null,"timestamp":0},)"
                  R"({"name":"zeph.bin","path":"Bin64\\zeph.bin","size":32,"hash":"00","version":null,"timestamp":0}],)"
                  R"("total_update_size":42,"reasons":{"Bin64\\zeph.bin":"missing","Data/ui/ui.pak":"missing"}})");
    EXPECT_TRUE(testing::has_line(log_, "INFO", "Updates needed: 2 files, 42 bytes total"));
  }
}

TEST_F(UpdateCheckTest, ComparesByDigestWhateverTheLength) {
  // Builds a directory where the manifest expects a file and returns the size stat reports for it.
  // Listing that same size rules out a length difference as the cause, leaving "unreadable" as the
  // reason.
  const std::string folder_size = [&] {
    fs::create_directories(sandbox() / "probe");
    struct stat st {};
    ::stat((sandbox() / "probe").c_str(), &st);
    return std::to_string(st.st_size);
  }();
  json manifest = json::array({
      entry("good.pak", 999, sha256_hex("good")),  // a wrong size alone is no reason
      entry("changed.pak", 4, sha256_hex("same")),
      entry("probe", std::stoull(folder_size), sha256_hex("")),
      entry("changed.pak", 4, sha256_hex("OTHR")),
  });
  server_.on(kManifest, {Reply::ok(manifest.dump(), "application/json")});
  write_local("good.pak", "good");
  // Four bytes, just as the manifest says, so only the digest can reveal the change.
  write_local("changed.pak", "CHNG");
  auto r = check(sandbox().string());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->files_to_update.size(), 3u);
  EXPECT_EQ(r->files_to_update[0].path, "changed.pak");
  EXPECT_EQ(r->files_to_update[1].path, "probe");
  EXPECT_EQ(r->files_to_update[2].path, "changed.pak");
  // changed.pak is listed twice and counts twice: 4 + 4 + the directory's size.
  EXPECT_EQ(r->total_update_size, 8 + std::stoull(folder_size));
  // Two listed entries share a path: one key.
  EXPECT_EQ(r->reasons,
            (std::map<std::string, std::string>{{"changed.pak", "hash_mismatch"}, {"probe", "unreadable"}}));

  // The new manifest no longer lists changed.pak or probe, so leftovers in the folder must not
  // trigger an update. good.pak is listed with size 1 but holds 4 bytes, and still passes on its
  // digest.
  write_local("changed.pak", "same");
  server_.on(kManifest, {Reply::ok(json::array({entry("good.pak", 1, sha256_hex("good"))}).dump())});
  auto intact = check(sandbox().string());
  ASSERT_TRUE(intact.ok());
  EXPECT_EQ(json(*intact).dump(), R"({"needs_update":false,"files_to_update":[],"total_update_size":0,"reasons":{}})");
  EXPECT_TRUE(testing::has_line(log_, "INFO", "No updates needed - all files match manifest"));
}

// Files reached through links that lead out of the folder are never hashed:
// their content matches, yet they count as missing.
TEST_F(UpdateCheckTest, LinksLeadingOutsideCountAsMissing) {
  write_local("outside/ui.pak", "ui");
  write_local("outside/World/World.pak", "world");
  write_local("game/Data/data.pak", "data");
  fs::create_directories(sandbox() / "game/Data/ui");
  fs::create_symlink(sandbox() / "outside/ui.pak", sandbox() / "game/Data/ui/ui.pak");
  // Here the link is a parent directory and World.pak itself is a regular file, so looking at the
  // last path component alone would not notice the way out.
  fs::create_symlink(sandbox() / "outside/World", sandbox() / "game/Data/World");
  // The target is relative to the link's own directory, so it resolves to game/Data/data.pak,
  // inside the folder. This link is followed and hashed, hence its absence from the reasons below.
  fs::create_symlink("../data.pak", sandbox() / "game/Data/ui/inside.pak");
  json manifest = json::array(
      {entry("Data/data.pak", 4, sha256_hex("data")), entry("Data/ui/ui.pak", 2, sha256_hex("ui")),
       entry("Data/World/World.pak", 5, sha256_hex("world")), entry("Data/ui/inside.pak", 4, sha256_hex("data"))});
  server_.on(kManifest, {Reply::ok(manifest.dump(), "application/json")});
  auto r = check((sandbox() / "game").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->reasons,
            (std::map<std::string, std::string>{{"Data/ui/ui.pak", "missing"}, {"Data/World/World.pak", "missing"}}));
}

TEST_F(UpdateCheckTest, LogsTheRequestAndItsStatus) {
  server_.on(kManifest, {Reply::ok("[]", "application/json")});
  // The folder need not exist: with an empty manifest there is nothing to look for.
  ASSERT_TRUE(check("/games/orvanth").ok());
  EXPECT_EQ(log_, (std::vector<testing::LogLine>{
                      {"INFO", "Checking manifest for updates in: /games/orvanth"},
                      {"INFO", "Manifest URL: " + server_.origin() + kManifest},
                      {"INFO", "Sending HTTP request to manifest URL..."},
                      {"DEBUG", "Request headers: X-Launcher-Request: true"},
                      {"INFO", "HTTP response status: 200 OK"},
                      {"DEBUG", "Manifest response size: 2 bytes"},
                      {"INFO", "No updates needed - all files match manifest"},
                  }));
  auto seen = server_.requests().at(0).headers;
  EXPECT_EQ(seen.find("X-Launcher-Request")->second, "true");
  // find() yields just one match, so the count is what shows that no second User-Agent was sent
  // alongside.
  EXPECT_EQ(seen.count("User-Agent"), 1u);
  EXPECT_EQ(seen.find("User-Agent")->second, "Halvmoor-Launcher/1.0");
  EXPECT_EQ(seen.find("Accept")->second, "application/json");
}

TEST_F(UpdateCheckTest, ServerFailures) {
  server_.on(kManifest, {Reply::status_only(404, "Not here")});
  auto r = check(sandbox().string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to download manifest: HTTP 404 Not Found - Not here");
  EXPECT_TRUE(testing::has_line(log_, "ERROR", "HTTP error response body: Not here"));

  server_.on(kManifest, {Reply::ok("<html>no</html>", "text/html")});
  r = check(sandbox().string());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to parse manifest: ")) << r.error();
  // A parse failure reaches the caller through the returned error alone: it does not carry the raw
  // body, and nothing is logged at ERROR level.
  EXPECT_EQ(r.error().find("Raw response"), std::string::npos);
  EXPECT_TRUE(testing::texts_at(log_, "ERROR").empty());

  // check() always targets the scripted server, so this call to another address needs its own
  // capture.
  testing::StdoutCapture capture;
  auto none = check_manifest_for_updates(sandbox().string(), {"https://127.0.0.1:1", {server_.ca_file().string()}});
  auto log = testing::parse_log_lines(capture.text());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("Failed to download manifest: error sending request")) << none.error();
  // "Failed to download manifest: " is 29 characters long; cutting it off leaves the transport
  // error, which the log shows behind a different prefix.
  EXPECT_EQ(testing::texts_at(log, "ERROR").at(0), "HTTP request failed: " + none.error().substr(29));
}

TEST(ManifestFileName, LastComponentWithEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Trailing separators are dropped before the last component is taken, even several of them, so
  // "Data/ui/" gives "ui". A path that is only a separator stays as it is, and an empty one stays
  // empty.
  for (const Case& c : {Case{"Data/ui/ui.pak", "ui.pak"}, Case{"Data\\ui\\ui.pak", "ui.pak"}, Case{"ui.pak", "ui.pak"},
                        Case{"Data/ui/", "ui"}, Case{"Data/ui\\\\", "ui"}, Case{"", ""}, Case{"/", "/"}}) {
    EXPECT_EQ(manifest_file_name(c.path), c.name) << c.path;
  }
}

// Each line in headers must end with CRLF, because Content-Length is appended directly behind it.
// The length counts bytes, not characters.
std::string response_with(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ManifestProbe, ReportsStatusHeadersAndTheBodysBeginning) {
  // 14 bytes long, which is the content-length expected in the report. It is declared before the
  // server because the handler refers to it.
  const std::string body = "[{\"path\":\"a\"}]";
  RawTlsServer server(demo::ScriptedServer::shared_pki(), [&](const std::string&, RawTlsServer::Connection& c) {
    c.write(response_with("Content-Type: application/json\r\nX-Cache: a\r\nServer: demo\r\nx-cache: b\r\n", body));
  });
  testing::StdoutCapture capture;
  auto r = test_manifest_access({server.origin(), {demo::ScriptedServer::shared_ca_file().string()}});
  auto log = testing::parse_log_lines(capture.text());
  ASSERT_TRUE(r.ok()) << r.error();
  // Names are reported in lower case and repeated headers are grouped: the second x-cache was sent
  // after Server but appears next to the first.
  const std::string expected =
      "Status: 200 OK\n"
      "Headers: {\"content-type\": \"application/json\", \"x-cache\": \"a\", \"x-cache\": \"b\", \"server\": \"demo\", "
      "\"content-length\": \"14\"}\n"
      "Body (first 500 chars): " +
      body;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(log,
            (std::vector<testing::LogLine>{{"INFO", "Testing manifest URL accessibility..."}, {"INFO", expected}}));
  const std::string head = server.heads().at(0);
  EXPECT_NE(head.find("X-Launcher-Request: true\r\nUser-Agent: Halvmoor-Launcher/1.0\r\nAccept: application/json\r\n"),
            std::string::npos)
      << head;
}

TEST(ManifestProbe, ExcerptIsTheFirst500Characters) {
  std::string ascii(600, 'a');
  std::string accented;
  // Each round adds one two-byte UTF-8 character. Cutting at 500 characters therefore keeps 1000
  // bytes, where a cut at 500 bytes would keep only 250 characters.
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string body;
    std::string excerpt;
  };
  const std::vector<Case> cases{{ascii, std::string(500, 'a')},
                                {std::string(500, 'b'), std::string(500, 'b')},
                                {accented, accented.substr(0, 1000)},
                                {"", ""}};
  for (const Case& c : cases) {
    RawTlsServer server(demo::ScriptedServer::shared_pki(), [&](const std::string&, RawTlsServer::Connection& conn) {
      conn.write(response_with("", c.body));
    });
    testing::StdoutCapture capture;
    auto r = test_manifest_access({server.origin(), {demo::ScriptedServer::shared_ca_file().string()}});
    ASSERT_TRUE(r.ok());
    // The label directly before the excerpt fixes where it starts, so a longer or shorter cut
    // fails, as would an added ellipsis.
    EXPECT_TRUE(r->ends_with("\nBody (first 500 chars): " + c.excerpt)) << *r;
  }
}

TEST(ManifestProbe, EveryStatusGivesAReport) {
  demo::ScriptedServer server;
  server.on(kManifest, {Reply::status_only(404, "Not here")});
  testing::StdoutCapture capture;
  auto r = test_manifest_access({server.origin(), {server.ca_file().string()}});
  // Unlike the update check, the probe treats a 404 as a successful result and describes it. It
  // fails below because no response arrives at all.
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->starts_with("Status: 404 Not Found\nHeaders: {")) << *r;
  EXPECT_TRUE(r->ends_with("\nBody (first 500 chars): Not here"));

  auto none = test_manifest_access({"https://127.0.0.1:1", {server.ca_file().string()}});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().starts_with("HTTP request failed: error sending request")) << none.error();
}

}  // namespace
}  // namespace hml::installation
