/*
 * Runs `install_game` against a scripted HTTPS server and a sandbox folder, and judges it by its
 * result, the events sent to the app, the log on stdout and the files left behind. A typical test
 * publishes a manifest, prepares local files, calls `run()` and then compares events, log lines,
 * pauses and server hits. The Data folder decides the way taken: if its critical parts are in
 * order, a quick pass looks at presence and size, otherwise a full pass also hashes. Files that
 * need repair are downloaded in manifest order with up to five attempts each, and the first one
 * that fails for good ends the run.
 */
#include "modules/installation/install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "main/command.h"
#include "modules/installation/game_manifest.h"
#include "scripted_server.h"
#include "support/digest.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;
using demo::Reply;
using testing::LogLine;

// The manifest and the game files live under this prefix. The helpers below add it, so tests name
// files by their manifest path.
constexpr std::string_view kFiles = "/Game-Launcher/Full-Client/ORVANTH/";
// All of these must exist for the quick way. A test that wants the full way leaves one out or
// removes it.
const std::vector<std::string> kCriticalFolders{"Data/Animations", "Data/Dialogs", "Data/Sounds",
                                                "Data/Strings",    "Data/World",   "Data/ui"};

using testing::sha256_hex;

// One manifest entry together with the content the server gives for it.
struct Entry {
  std::string path;
  std::string content;
};

// Size and hash are derived from the content, so manifest and download agree unless a test
// replaces the reply with `serve()`.
std::string manifest_of(const std::vector<Entry>& entries) {
  // Starts as an array so that no entries give "[]". A default json value would be written as
  // "null".
  json j = json::array();
  for (const Entry& e : entries) {
    json f = json::object();
    f["path"] = e.path;
    f["size"] = e.content.size();
    f["hash"] = sha256_hex(e.content);
    j.push_back(f);
  }
  return j.dump();
}

// These three build the same text as `events()`: the name, a blank and the payload as JSON. Texts
// therefore carry quotes, as in `install_progress "Checking for new files..."`, while a percentage
// is a bare number.
std::string progress(std::string_view text) { return "install_progress " + json(std::string(text)).dump(); }
std::string percent(int v) { return "install_percent " + std::to_string(v); }
std::string complete(std::string_view text) { return "install_complete " + json(std::string(text)).dump(); }

// Every test starts with an empty game folder, which by itself leads to the full way.
// `make_critical_folders()` and `write_local()` bring it into the state a test needs.
class InstallTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    game_ = sandbox() / "game";
    fs::create_directories(game_);
  }

  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }

  // Serves the manifest of `entries` and each entry's content.
  void publish(const std::vector<Entry>& entries) {
    server_.on(std::string(kFiles) + "manifest.json", {Reply::ok(manifest_of(entries), "application/json")});
    for (const Entry& e : entries) serve(e.path, {Reply::ok(e.content)});
  }
  // Replies are given in order and the last one repeats, so a single 404 answers all five
  // attempts. A later call for a path replaces the earlier replies, which is why tests call this
  // after `publish()`.
  void serve(const std::string& path, std::vector<Reply> replies) {
    std::string url_path = std::string(kFiles) + path;
    // Manifest paths may use backslashes, but the installer asks for them with slashes, so the
    // route has to be registered that way.
    for (char& c : url_path) c = c == '\\' ? '/' : c;
    server_.on(url_path, std::move(replies));
  }
  std::size_t hits(const std::string& path) const { return server_.hits(std::string(kFiles) + path); }

  // Creates the parent folders as needed and replaces an existing file. The stream is a temporary,
  // so the content is flushed and closed when the statement ends.
  void write_local(const std::string& path, std::string_view content) {
    fs::path p = game_ / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void make_critical_folders() {
    for (const auto& f : kCriticalFolders) fs::create_directories(game_ / f);
  }

  // An empty `path` stands for the game folder, so the case of an empty install path has to call
  // `install_game` directly. `log_` holds the last run alone, whereas the app goes on collecting
  // events until a test puts a new one in its place.
  Result<void> run(std::string path = {}) {
    testing::StdoutCapture capture;
    auto r = install_game(app_, path.empty() ? game_.string() : path, site(), clock_);
    log_ = testing::parse_log_lines(capture.text());
    sleeps_ = clock_.sleeps();
    return r;
  }

  // Payloads are dumped as JSON, so the number 100 and the text "100" stay different in a
  // comparison.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app_->events()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  std::vector<std::string> events_named(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : app_->events_named(name)) out.push_back(e.payload.dump());
    return out;
  }
  bool logged(std::string_view level, std::string_view text) const { return testing::has_line(log_, level, text); }
  std::vector<std::string> at(std::string_view level) const { return testing::texts_at(log_, level); }

  demo::ScriptedServer server_;
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
  fs::path game_;
  testing::FakeClock clock_;
  std::vector<std::chrono::milliseconds> sleeps_;  // every pause of the runs so far
  std::vector<LogLine> log_;
};

using std::chrono::milliseconds;
using std::chrono::seconds;

// The path is checked before anything else happens. The single log line shows that the run had
// started, and the server and the app must have seen nothing. An empty string is refused like any
// other missing folder.
TEST_F(InstallTest, MissingInstallPathFailsBeforeAnyRequest) {
  for (std::string path : {(sandbox() / "nowhere").string(), std::string()}) {
    testing::StdoutCapture capture;
    auto r = install_game(app_, path, site());
    auto log = testing::parse_log_lines(capture.text());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Install path does not exist: " + path);
    EXPECT_EQ(log,
              (std::vector<LogLine>{{"INFO", "Starting manifest-based install/repair process for path: " + path}}));
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(app_->events().empty());
}

// A path holding a NUL names no folder, even when the part before it does.
TEST_F(InstallTest, InstallPathHoldingANulDoesNotExist) {
  // The NUL is added as a string of one character, because a literal containing it would end
  // there. The error has to quote the whole path, including the part after the NUL.
  const std::string path = game_.string() + std::string(1, '\0') + "/elsewhere";
  testing::StdoutCapture capture;
  auto r = install_game(app_, path, site());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Install path does not exist: " + path);
  EXPECT_TRUE(server_.requests().empty());
}

// With the Data folder in order and all sizes right, the manifest is the one thing requested. The
// pass covers the whole manifest, Bin64/zeph.bin included, although its first message speaks of
// the Data folder. Three entries are too few for a percentage on the way, so 100 is the first one
// sent.
TEST_F(InstallTest, QuickWayWithNothingToRepair) {
  const std::vector<Entry> entries{{"Data/data.pak", "data"}, {"Data/ui/ui.pak", "ui"}, {"Bin64/zeph.bin", "bin"}};
  publish(entries);
  make_critical_folders();
  for (const auto& e : entries) write_local(e.path, e.content);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          progress("Downloading manifest..."), progress("Quick Data folder integrity check..."),
                          progress("Checking for new files..."), progress("All files verified - game is ready!"),
                          percent(100), complete("Game files verified successfully!")}));
  EXPECT_EQ(at("INFO"),
            (std::vector<std::string>{"Starting manifest-based install/repair process for path: " + game_.string(),
                                      "Downloading game manifest...", "Manifest loaded with 3 files",
                                      "Starting smart file verification...",
                                      "Data folder integrity check passed - now checking for new/updated files...",
                                      "Smart verification complete - no repairs needed"}));
  EXPECT_TRUE(logged("SUCCESS", "All files verified - no updates needed!"));
  EXPECT_TRUE(logged("DEBUG", "Manifest downloaded, size: " + std::to_string(manifest_of(entries).size()) + " bytes"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The quick pass reports half of the share it has checked: after 1000 of 2500 entries, which is
// 40%, it sends 20, and after 2000 it sends 40. The last 500 entries do not fill another thousand,
// so 100 follows directly.
TEST_F(InstallTest, QuickWaySendsAPercentEveryThousandEntries) {
  std::vector<Entry> entries;
  for (int i = 0; i < 2500; ++i) entries.push_back({"Data/Strings/s" + std::to_string(i), ""});
  publish(entries);
  make_critical_folders();
  for (const auto& e : entries) write_local(e.path, "");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(events_named("install_percent"), (std::vector<std::string>{"20", "40", "100"}));
}

// The quick way compares sizes and does not hash. It finds the missing file, the one with 2 of 5
// bytes and the one in a folder that does not exist yet, but it passes over 54321, which is as
// long as the listed 12345.
TEST_F(InstallTest, QuickWayRepairsNewAndResizedFilesOnly) {
  const std::vector<Entry> entries{{"Data/data.pak", "data!"},
                                   {"Data/ui/new.pak", "new file"},
                                   {"Data/World/grown.pak", "grown"},
                                   {"Data/World/same_size.pak", "12345"},
                                   {"Data/new/deep/x.pak", "deep"}};
  publish(entries);
  make_critical_folders();
  write_local("Data/data.pak", "data!");
  write_local("Data/World/grown.pak", "gr");
  write_local("Data/World/same_size.pak", "54321");  // only a full verification finds this one
  ASSERT_TRUE(run().ok());

  // Percentages count repaired files, 3 here and not the 5 listed, and are rounded: 2/3 is sent as
  // 67, not 66. Each download is announced before its percentage, and the message with the count
  // comes after it.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                progress("Downloading manifest..."), progress("Quick Data folder integrity check..."),
                progress("Checking for new files..."), progress("Downloading: Data/ui/new.pak"), percent(33),
                progress("Repairing files: 33% (1/3)"), progress("Downloading: Data/World/grown.pak"), percent(67),
                progress("Repairing files: 67% (2/3)"), progress("Downloading: Data/new/deep/x.pak"), percent(100),
                progress("Repairing files: 100% (3/3)"), progress("All files verified and repaired!"),
                complete("Game installation/repair completed successfully!")}));
  EXPECT_TRUE(logged("INFO", "New file detected: Data/ui/new.pak"));
  EXPECT_TRUE(logged("INFO", "File size changed: Data/World/grown.pak (expected: 5, actual: 2)"));
  EXPECT_TRUE(logged("INFO", "Found 3 files that need updating - proceeding with selective repair"));
  EXPECT_TRUE(logged("INFO", "File verification complete: 3/5 files need repair"));
  EXPECT_TRUE(logged("INFO", "Starting repair of 3 files..."));
  EXPECT_TRUE(logged(
      "INFO", "Downloading: Data/ui/new.pak from " + server_.origin() + std::string(kFiles) + "Data/ui/new.pak"));
  EXPECT_TRUE(logged("DEBUG", "Download attempt 1/5 for Data/ui/new.pak"));
  EXPECT_TRUE(logged("SUCCESS", "Successfully downloaded and verified: Data/new/deep/x.pak"));
  EXPECT_TRUE(logged("SUCCESS", "Successfully repaired 3 files"));
  EXPECT_TRUE(logged("INFO", "Install/repair process complete"));
  EXPECT_EQ(read_file(game_ / "Data/ui/new.pak"), "new file");
  EXPECT_EQ(read_file(game_ / "Data/World/grown.pak"), "grown");
  EXPECT_EQ(read_file(game_ / "Data/new/deep/x.pak"), "deep");
  // The file with the wrong content is left alone, and the zero hits below confirm that it was not
  // even requested.
  EXPECT_EQ(read_file(game_ / "Data/World/same_size.pak"), "54321");
  EXPECT_EQ(hits("Data/World/same_size.pak"), 0u);
  EXPECT_TRUE(sleeps_.empty());
  // One client for the run: the manifest and the three files share a connection.
  EXPECT_EQ(server_.connections(), 1u);
}

// Gives each repair reason one entry, and one more file that is in order. The full way tests
// presence, then size, then hash, and reports the first thing that does not fit.
TEST_F(InstallTest, FullWayFindsEveryRepairReason) {
  // Measures how large this file system says an empty folder is and builds a content of that
  // length. The folder standing in for unreadable.dll then passes the size test and gets as far as
  // hashing, where opening it fails. With any other length it would be reported as a size
  // mismatch.
  const std::string folder_size = [&] {
    fs::create_directories(game_ / "probe");
    struct stat st {};
    ::stat((game_ / "probe").c_str(), &st);
    fs::remove(game_ / "probe");
    return std::string(static_cast<std::size_t>(st.st_size), 'u');
  }();
  const std::vector<Entry> entries{{"Bin64/good.dll", "good"},
                                   {"Bin64/missing.dll", "missing"},
                                   {"Bin64/size.dll", "right size"},
                                   {"Bin64/hash.dll", "hash"},
                                   {"Bin64/unreadable.dll", folder_size}};
  publish(entries);
  make_critical_folders();
  // One missing critical folder is enough to send the run the full way.
  fs::remove(game_ / "Data/ui");
  write_local("Bin64/good.dll", "good");
  write_local("Bin64/size.dll", "wrong");
  // As long as "hash", so only the digest can tell the two apart.
  write_local("Bin64/hash.dll", "HASH");
  fs::create_directories(game_ / "Bin64/unreadable.dll");  // a folder in the file's place
  auto r = run();

  EXPECT_TRUE(logged("WARNING", "Critical Data subfolder missing: Data/ui"));
  EXPECT_TRUE(logged("WARNING", "Data folder integrity check failed - 1 issues found: [\"Data/ui missing\"]"));
  EXPECT_TRUE(logged("INFO", "Performing full file verification and repair..."));
  EXPECT_TRUE(logged("DEBUG", "File missing: Bin64/missing.dll"));
  EXPECT_TRUE(logged("DEBUG", "File size mismatch: Bin64/size.dll (expected: 10, actual: 5)"));
  EXPECT_TRUE(logged("DEBUG", "File hash mismatch: Bin64/hash.dll (expected: " + sha256_hex("hash") +
                                  ", actual: " + sha256_hex("HASH") + ")"));
  EXPECT_TRUE(logged("WARNING",
                     "Cannot read file for hash check: Bin64/unreadable.dll (Failed to open file: Is a "
                     "directory (os error 21))"));
  // Collects the repair lines alone, since other warnings are logged in between. Their order is
  // that of the manifest.
  std::vector<std::string> needs;
  for (const auto& t : at("WARNING")) {
    if (t.starts_with("File needs repair: ")) needs.push_back(t);
  }
  EXPECT_EQ(needs, (std::vector<std::string>{"File needs repair: Bin64/missing.dll (missing)",
                                             "File needs repair: Bin64/size.dll (size_mismatch)",
                                             "File needs repair: Bin64/hash.dll (hash_mismatch)",
                                             "File needs repair: Bin64/unreadable.dll (unreadable)"}));
  EXPECT_TRUE(logged("INFO", "File verification complete: 4/5 files need repair"));
  // The first three are repaired; the folder cannot be replaced by a file.
  EXPECT_EQ(read_file(game_ / "Bin64/missing.dll"), "missing");
  EXPECT_EQ(read_file(game_ / "Bin64/size.dll"), "right size");
  EXPECT_EQ(read_file(game_ / "Bin64/hash.dll"), "hash");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to download Bin64/unreadable.dll after 5 attempts: Failed to create file "
            "Bin64/unreadable.dll: Is a directory (os error 21)");
  // Five attempts have four pauses between them, with none after the last. The pauses belong to
  // unreadable.dll, as the other three files succeed at once.
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(4, seconds(3)));
  EXPECT_TRUE(events_named("install_complete").empty());
  // A file that passed verification must not be downloaded again.
  EXPECT_EQ(hits("Bin64/good.dll"), 0u);
}

// The pipe is never opened for reading or writing; the repair puts the file in its place.
TEST_F(InstallTest, NamedPipeInAFilesPlaceNeverHoldsTheRun) {
  // The entry is listed with size 0, so a pipe without data does not stand out by its length and
  // its type has to give it away. Opening a pipe to read would block until someone opened it for
  // writing, and the run would hang.
  publish({{"Bin64/pipe", ""}});
  fs::create_directories(game_ / "Bin64");
  ASSERT_EQ(::mkfifo((game_ / "Bin64/pipe").c_str(), 0644), 0);
  auto r = run();
  EXPECT_TRUE(logged("WARNING", "File needs repair: Bin64/pipe (unreadable)"));
  ASSERT_TRUE(r.ok()) << r.error();
  // `symlink_status` looks at the entry itself, so a link to a regular file would not pass here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game_ / "Bin64/pipe")));
}

// Links in the game folder that lead elsewhere: the files there are never
// hashed or written, even when their content is what the manifest lists.
TEST_F(InstallTest, FileLinksLeadingOutsideAreReplacedNotWrittenThrough) {
  const fs::path outside = sandbox() / "outside";
  // This is exactly the content the manifest lists, so following the link would make the file look
  // fine and leave the link in place.
  write_file("outside/ui.pak", "ui");
  write_file("outside/zeph.bin", "bin");
  const std::vector<Entry> entries{{"Data/ui/ui.pak", "ui"}, {"Bin64/zeph.bin", "new client"}};
  publish(entries);
  make_critical_folders();
  fs::create_directories(game_ / "Bin64");
  // An entry that leads out of the game folder counts as missing. ui.pak is a critical file, so
  // its link also turns the run to the full way.
  fs::create_symlink(outside / "ui.pak", game_ / "Data/ui/ui.pak");
  fs::create_symlink(outside / "zeph.bin", game_ / "Bin64/zeph.bin");
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(logged("WARNING", "Critical Data file missing: Data/ui/ui.pak"));
  EXPECT_TRUE(logged("DEBUG", "File missing: Data/ui/ui.pak"));
  EXPECT_TRUE(logged("DEBUG", "File missing: Bin64/zeph.bin"));
  for (const char* p : {"Data/ui/ui.pak", "Bin64/zeph.bin"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game_ / p))) << p;
  }
  EXPECT_EQ(read_file(game_ / "Data/ui/ui.pak"), "ui");
  EXPECT_EQ(read_file(game_ / "Bin64/zeph.bin"), "new client");
  EXPECT_EQ(read_file(outside / "ui.pak"), "ui");
  EXPECT_EQ(read_file(outside / "zeph.bin"), "bin");
  // Client files get the execute bit when they are installed. Setting it through the old link
  // would have changed the file outside.
  EXPECT_EQ(fs::status(outside / "zeph.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A linked folder is not replaced the way a linked file is: the run ends with an error that names
// the folder inside the game. It stops before the request, so nothing is downloaded that could
// land on the other side of the link.
TEST_F(InstallTest, FolderLinkLeadingOutsideFailsItsFileAndNamesIt) {
  write_file("outside/World/World.pak", "old world");
  const std::vector<Entry> entries{{"Data/data.pak", "data"}, {"Data/World/World.pak", "world"}};
  publish(entries);
  make_critical_folders();
  // Works because the folder is still empty, and it makes room for the link of the same name.
  fs::remove(game_ / "Data/World");
  fs::create_symlink(sandbox() / "outside/World", game_ / "Data/World");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create directory " + (game_ / "Data/World").string() +
                           ": Data/World leads outside the game folder");
  EXPECT_TRUE(logged("WARNING", "Critical Data subfolder missing: Data/World"));
  EXPECT_EQ(at("ERROR"), (std::vector<std::string>{r.error()}));
  EXPECT_EQ(hits("Data/World/World.pak"), 0u);
  EXPECT_EQ(read_file(sandbox() / "outside/World/World.pak"), "old world");
  // Still one entry there, so no temporary file was left behind the link either.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox() / "outside/World"), fs::directory_iterator()), 1);
  EXPECT_TRUE(events_named("install_complete").empty());
}

// Pins the full event order for a run without repairs. The verification counts 33, 67 and 100, and
// then 100 is sent once more when the repair step finds nothing to do. The closing text is that of
// a repair, since the full way ends with it whether or not a file was replaced.
TEST_F(InstallTest, FullWayOverThreeGoodEntriesSendsTheExactEvents) {
  const std::vector<Entry> entries{{"Bin64/a", "a"}, {"Bin64/b", "b"}, {"Bin64/c", "c"}};
  publish(entries);
  for (const auto& e : entries) write_local(e.path, e.content);  // no Data folder at all
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          progress("Downloading manifest..."), progress("Quick Data folder integrity check..."),
          progress("Data folder issues detected - performing full verification..."), percent(33),
          progress("Verifying files: 33% (1/3)"), percent(67), progress("Verifying files: 67% (2/3)"), percent(100),
          progress("Verifying files: 100% (3/3)"), progress("All files verified and up to date!"), percent(100),
          progress("All files verified and repaired!"), complete("Game installation/repair completed successfully!")}));
  EXPECT_TRUE(logged("WARNING", "Data folder is missing - full repair needed"));
  EXPECT_TRUE(logged("WARNING", "Data folder integrity check failed - 1 issues found: [\"Data folder missing\"]"));
  EXPECT_TRUE(logged("INFO", "File verification complete: 0/3 files need repair"));
  EXPECT_TRUE(logged("SUCCESS", "No files need repair - all files are up to date!"));
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(InstallTest, FullWayPausesAfterEveryTenthEntry) {
  std::vector<Entry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back({"Bin64/f" + std::to_string(i), "x"});
  publish(entries);
  for (const auto& e : entries) write_local(e.path, e.content);
  ASSERT_TRUE(run().ok());
  // With 25 entries there is a pause of one millisecond after the 10th and the 20th. The remaining
  // five do not complete another ten.
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(2, milliseconds(1)));
}

// With nothing listed there is nothing to download on either way, yet the run must still finish
// and send its closing event. The state of the critical folders alone decides which text that is.
TEST_F(InstallTest, EmptyManifestTakesTheWayTheDataFolderDecides) {
  publish({});
  make_critical_folders();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(events_named("install_complete"), (std::vector<std::string>{"\"Game files verified successfully!\""}));
  EXPECT_EQ(events_named("install_percent"), (std::vector<std::string>{"100"}));

  // The app keeps the events of every run, so the second one gets its own and the comparison below
  // sees a single closing event.
  app_ = testing::FakeApp::create();
  fs::remove(game_ / "Data/Dialogs");
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(logged("INFO", "File verification complete: 0/0 files need repair"));
  EXPECT_EQ(events_named("install_complete"),
            (std::vector<std::string>{"\"Game installation/repair completed successfully!\""}));
}

// The Data check looks for its critical files under their exact manifest spelling. World.pak is
// missing on disk, but its backslashes keep it off the list of issues, which therefore has two
// entries and not three.
TEST_F(InstallTest, CriticalDataFilesAreTestedOnlyWhenListedAsWritten) {
  const std::vector<Entry> entries{
      {"Data/data.pak", "ten bytes!"}, {"Data/ui/ui.pak", "ui"}, {"Data\\World\\World.pak", "world"}};
  publish(entries);
  make_critical_folders();
  write_local("Data/data.pak", "ten");
  // World.pak is listed with backslashes and Sounds.pak not at all: neither is tested.
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(logged("WARNING", "Critical Data file size mismatch: Data/data.pak (expected: 10, actual: 3)"));
  EXPECT_TRUE(logged("WARNING", "Critical Data file missing: Data/ui/ui.pak"));
  EXPECT_TRUE(logged("WARNING",
                     "Data folder integrity check failed - 2 issues found: [\"Data/data.pak corrupted\", "
                     "\"Data/ui/ui.pak missing\"]"));
  // The full verification accepts the backslashes: the file is found missing, downloaded and
  // stored under the path with slashes.
  EXPECT_EQ(read_file(game_ / "Data/World/World.pak"), "world");
  EXPECT_EQ(read_file(game_ / "Data/data.pak"), "ten bytes!");
}

TEST_F(InstallTest, SecondAttemptSucceedsAfterOnePause) {
  publish({{"Data/data.pak", "data"}, {"Data/ui/b.pak", "bbb"}});
  // Replaces the good reply from `publish()`: the first request gets a 500 and the second the
  // file.
  serve("Data/ui/b.pak", {Reply::status_only(500), Reply::ok("bbb")});
  make_critical_folders();
  write_local("Data/data.pak", "data");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(at("WARNING"), (std::vector<std::string>{"Download failed for Data/ui/b.pak (attempt 1/5): Failed to "
                                                     "download Data/ui/b.pak: HTTP 500 Internal Server Error"}));
  EXPECT_TRUE(logged("INFO", "Retrying in 3 seconds..."));
  EXPECT_TRUE(logged("DEBUG", "Download attempt 2/5 for Data/ui/b.pak"));
  EXPECT_TRUE(logged("SUCCESS", "Successfully downloaded and verified: Data/ui/b.pak"));
  EXPECT_EQ(sleeps_, (std::vector<milliseconds>{seconds(3)}));
  // The percentage counts files and not attempts, so the failed first try sends nothing and the
  // one repaired file goes straight to 100.
  EXPECT_EQ(events_named("install_percent"), (std::vector<std::string>{"100"}));
  EXPECT_EQ(read_file(game_ / "Data/ui/b.pak"), "bbb");
}

TEST_F(InstallTest, FileThatFailsFiveTimesEndsTheRun) {
  publish({{"Data/a.pak", "a"}, {"Data/b.pak", "b"}, {"Data/c.pak", "c"}});
  make_critical_folders();
  // The single reply repeats, so all five attempts for this file get the same answer.
  serve("Data/b.pak", {Reply::status_only(404, "Not Found")});
  auto r = run();
  ASSERT_FALSE(r.ok());
  const std::string expected =
      "Failed to download Data/b.pak after 5 attempts: Failed to download Data/b.pak: HTTP 404 Not Found";
  // The final error wraps the reason of the last attempt, and the same text is logged once as an
  // ERROR.
  EXPECT_EQ(r.error(), expected);
  EXPECT_EQ(at("ERROR"), (std::vector<std::string>{expected}));
  EXPECT_EQ(hits("Data/b.pak"), 5u);
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(4, seconds(3)));
  // The fifth failure is logged as a warning like the others before the run gives up.
  EXPECT_EQ(at("WARNING").back(),
            "Download failed for Data/b.pak (attempt 5/5): Failed to download Data/b.pak: HTTP 404 Not Found");
  // The first file stays repaired; the third is never tried.
  EXPECT_EQ(read_file(game_ / "Data/a.pak"), "a");
  EXPECT_FALSE(fs::exists(game_ / "Data/c.pak"));
  EXPECT_EQ(hits("Data/c.pak"), 0u);
  EXPECT_TRUE(events_named("install_complete").empty());
  // One of three files was repaired, hence 33. The failed file adds no percentage.
  EXPECT_EQ(events_named("install_percent"), (std::vector<std::string>{"33"}));
}

// Leaves out the clock argument, so the default one really waits: four pauses of 3 seconds make at
// least 12. This is why the test is slow and why the others go through `run()` with its fake
// clock.
TEST_F(InstallTest, RealPausesBetweenAttempts) {
  publish({{"Data/b.pak", "b"}});
  make_critical_folders();
  serve("Data/b.pak", {Reply::status_only(404)});
  testing::StdoutCapture capture;
  const auto start = std::chrono::steady_clock::now();
  auto r = install_game(app_, game_.string(), site());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_GE(elapsed, seconds(12));
  EXPECT_EQ(hits("Data/b.pak"), 5u);
}

// A failed attempt leaves the file as it was and no temporary file behind, so a
// later quick way cannot take a wrong file of the right length for a good one.
TEST_F(InstallTest, BadBodiesFailTheAttemptAndLeaveTheFileAsItWas) {
  struct Case {
    Reply reply;
    std::string error;
  };
  const std::string good = "12345";
  // Each reply fails at a different check: four bytes instead of five at the size, five wrong
  // bytes at the hash, and a body that ends early while it is being read. The last error goes on
  // with the client's own words, so all are compared by their beginning.
  const std::vector<Case> cases{
      {Reply::ok("1234"), "Downloaded file size mismatch for Data/b.pak: expected 5, got 4"},
      {Reply::ok("54321"),
       "Downloaded file hash mismatch for Data/b.pak: expected " + sha256_hex(good) + ", got " + sha256_hex("54321")},
      {Reply::cut_short("12", 5), "Error reading chunk for Data/b.pak: error decoding response body: "},
  };
  for (const Case& c : cases) {
    // Each bad body is tried once over an existing file and once with none. The old file of 3
    // bytes must come through unchanged, and where there was none, none may appear.
    for (const std::optional<std::string>& before : {std::optional<std::string>("old"), std::optional<std::string>()}) {
      // Starts each round from an empty folder, so a file left by one case cannot affect the next.
      fs::remove_all(game_);
      fs::create_directories(game_);
      make_critical_folders();
      if (before) write_local("Data/b.pak", *before);
      publish({{"Data/b.pak", good}});
      serve("Data/b.pak", {c.reply});
      auto r = run();
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with("Failed to download Data/b.pak after 5 attempts: " + c.error)) << r.error();
      std::vector<std::string> names;
      // Lists the plain files directly in Data and skips the critical folders. A forgotten
      // temporary file would show up here under whatever name it has.
      for (const auto& e : fs::directory_iterator(game_ / "Data")) {
        if (!e.is_directory()) names.push_back(e.path().filename().string());
      }
      if (before) {
        EXPECT_EQ(read_file(game_ / "Data/b.pak"), *before);
        EXPECT_EQ(names, std::vector<std::string>{"b.pak"});
      } else {
        // The streamed part is evaluated only when the check fails, and then there is a first name
        // to show.
        EXPECT_TRUE(names.empty()) << names.front();
      }
    }
  }
}

TEST_F(InstallTest, ParentFolderTakenByAFileFailsBeforeAnyRequest) {
  publish({{"Data/blocked/x.pak", "x"}});
  make_critical_folders();
  // A plain file sits where the parent folder has to go, so the folder cannot be created.
  write_local("Data/blocked", "I am a file");
  auto r = run();
  ASSERT_FALSE(r.ok());
  const std::string prefix = "Failed to create directory " + (game_ / "Data/blocked").string() + ": ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  EXPECT_EQ(at("ERROR"), (std::vector<std::string>{r.error()}));
  EXPECT_EQ(hits("Data/blocked/x.pak"), 0u);
  // Trying again would not help against a blocked folder, so this failure ends the run without the
  // five attempts and their pauses.
  EXPECT_TRUE(sleeps_.empty());
}

// The manifest holds the plain names, and the client escapes them for the request. The server
// counts hits under the decoded path, and the file on disk keeps its plain name, with no %20 or
// %C3 in it.
TEST_F(InstallTest, BlanksAndNonAsciiInPathsAreRequestedEncoded) {
  publish({{"Data/ui/fonts/Demo Sans.ttf", "font"}, {"Data/\xC3\x86r\xC3\xB8.pak", "aero"}});
  make_critical_folders();
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(hits("Data/ui/fonts/Demo Sans.ttf"), 1u);
  EXPECT_EQ(hits("Data/\xC3\x86r\xC3\xB8.pak"), 1u);
  EXPECT_EQ(read_file(game_ / "Data/\xC3\x86r\xC3\xB8.pak"), "aero");
}

TEST_F(InstallTest, ManifestFailuresChangeNothing) {
  struct Case {
    std::vector<Reply> replies;
    std::string error;  // exact, or a prefix when `prefix`
    bool prefix;
    std::string logged_error;  // the ERROR line, empty when the same as the error
  };
  const std::string html = "<html><body>Service unavailable</body></html>";
  // This is valid JSON, but the path climbs out of the game folder. One such entry makes the whole
  // manifest unusable, so the refusal comes from parsing, before any file is looked at.
  const std::string escape = "[{\"path\":\"../../evil\",\"size\":1,\"hash\":\"h\"}]";
  const std::vector<Case> cases{
      {{Reply::status_only(500)}, "Failed to download manifest: HTTP 500 Internal Server Error", false, ""},
      {{Reply::status_only(404)}, "Failed to download manifest: HTTP 404 Not Found", false, ""},
      {{Reply::ok(html, "text/html")}, "Failed to parse manifest: ", true, "Failed to parse manifest JSON: "},
      {{Reply::ok(escape, "application/json")},
       "Failed to parse manifest: refused manifest path \"../../evil\"",
       true,
       "Failed to parse manifest JSON: refused manifest path"},
  };
  // All cases share one game folder and one app. The checks after the loop therefore cover every
  // run: nothing was created and no closing event was sent.
  for (const Case& c : cases) {
    server_.on(std::string(kFiles) + "manifest.json", c.replies);
    auto r = run();
    ASSERT_FALSE(r.ok());
    if (c.prefix) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    // The log starts anew with each run, so exactly one ERROR line belongs to this case. After a
    // parse failure its wording differs from the returned error, which is why the two are compared
    // separately.
    ASSERT_EQ(at("ERROR").size(), 1u);
    EXPECT_TRUE(at("ERROR")[0].starts_with(c.logged_error.empty() ? c.error : c.logged_error)) << at("ERROR")[0];
  }
  // The whole page is quoted after the parse error.
  server_.on(std::string(kFiles) + "manifest.json", {Reply::ok(html, "text/html")});
  auto r = run();
  EXPECT_TRUE(r.error().ends_with(". Raw response: " + html)) << r.error();
  EXPECT_TRUE(fs::is_empty(game_));
  EXPECT_TRUE(app_->events_named("install_complete").empty());
}

TEST_F(InstallTest, NoServerIsADownloadFailure) {
  // The fixture's server lends its CA file but is not contacted, as the site points to a port
  // where nothing listens.
  auto r = install_game(app_, game_.string(), http::Site{"https://127.0.0.1:1", {server_.ca_file().string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to download manifest: error sending request for url")) << r.error();
}

// Calls the command through its table row, as a window would. The argument is spelled
// `install_path`, and the command must reject it with a message that names the key it expects,
// `installPath`.
TEST(InstallCommand, KeyIsInstallPathExactly) {
  const auto table = command_table();
  auto row = std::find_if(table.begin(), table.end(), [](const CommandRow& r) { return r.name == "install_game"; });
  ASSERT_NE(row, table.end());
  EXPECT_EQ(row->mode, CommandMode::Async);
  auto app = testing::FakeApp::create();
  CommandInvocation inv;
  inv.window = app->window("main");
  inv.command = "install_game";
  // /tmp is an existing folder, so the rejection has to come from the key and not from the path.
  inv.args = json{{"install_path", "/tmp"}};
  CommandAnswer answer = row->run(inv);
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.value.get<std::string>().find("installPath"), std::string::npos);
}

}  // namespace
}  // namespace hml::installation
