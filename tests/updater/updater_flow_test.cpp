/*
 * Drives the updater against a scripted server, with recorded dialogs and a small install folder
 * in a sandbox. The fixture builds an updater whose status events, dialog calls and restarts are
 * collected in memory, and the tests compare those records with the files left on disk. A test
 * first serves an archive, then a manifest carrying its signature, and then calls check() or
 * install(). The last tests kill a forked attempt partway through and look at what the next start
 * clears away.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include "modules/launcher_updater/launcher_update.h"
#include "release_kit.h"
#include "scripted_server.h"
#include "support/log_lines.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "updater/updater_install.h"
#include "updater/updater_leftovers.h"

namespace hml::updater {
namespace {

namespace fs = std::filesystem;
using demo::Reply;
using Kind = testing::ArchiveEntry::Kind;

// The path the server sees for kTemplate once it is expanded with target linux, architecture
// x86_64 and version 0.1.0. The version is the one make() configures, so the two must change
// together, or the scripted replies are not found.
constexpr const char* kManifestPath = "/8.4/launcher-updates/linux-x86_64/0.1.0/update.json";
// The braces are percent-encoded, as they are in a URL: %7B%7Btarget%7D%7D stands for {{target}}.
constexpr const char* kTemplate =
    "/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json";

// Answers with preset values and keeps the calls in order. The lock is needed because some tests
// run check() on a second thread while the test thread goes on.
class FakeDialogs : public Dialogs {
 public:
  bool ask_to_install(const std::string& version, const std::string& current, const std::string& notes) override {
    record("ask " + version + " " + current + " " + notes);
    return install_answer;
  }
  void show_progress(const std::string& version) override { record("progress " + version); }
  // Keeps just the latest numbers and adds nothing to calls_, so the expected call lists do not
  // depend on how many chunks a download arrives in.
  void progress(std::uint64_t received, std::optional<std::uint64_t> total) override {
    std::lock_guard lock(mutex_);
    last_received = received;
    last_total = total;
  }
  void close_progress() override { record("close"); }
  bool ask_to_restart(const std::string& version) override {
    record("restart? " + version);
    return restart_answer;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool install_answer = true;
  bool restart_answer = true;
  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> last_total;

 private:
  void record(std::string s) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(s));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class UpdaterFlowTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    app_ = sandbox() / "install" / "app";
    testing::install_folder(app_, {{"hmlauncher", Kind::File, "old program"}});
  }

  // `tweak` runs after the defaults are set, so a test can override any of them. The seams capture
  // the fixture, so the updater must not outlive it.
  Updater make(const std::function<void(UpdaterConfig&)>& tweak = {}) {
    UpdaterConfig c;
    c.endpoint = server_.origin() + kTemplate;
    c.public_key = testing::test_public_key();
    c.current_version = "0.1.0";
    c.install_dir = app_;
    c.trust.extra_ca_file = server_.ca_file().string();
    if (tweak) tweak(c);
    Seams s;
    s.dialogs = dialogs_;
    s.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    };
    // Counting stands in for a restart, so the test process carries on and can check the number.
    s.restart = [this] { ++restarts_; };
    return Updater(c, s);
  }

  // A release archive served at /releases/new.tar.zst, whole or as `reply`
  // makes of its bytes; answers its signature.
  std::string serve_release(const std::string& program, const std::function<Reply(const std::string&)>& reply = {}) {
    const fs::path file = sandbox() / "new.tar.zst";
    testing::write_archive(file, testing::in_release({{"hmlauncher", Kind::File, program, 0755}}));
    // Signs the archive on disk, before `reply` shapes what is sent, so a shortened reply still
    // goes with a signature of the whole file. Every call rewrites the same new.tar.zst, which the
    // foreign key case reads again.
    std::string signature = testing::sign_with_minisign(file);
    std::string bytes = testing::read_file(file);
    server_.on("/releases/new.tar.zst", {reply ? reply(bytes) : Reply::ok(bytes)});
    return signature;
  }

  // Without a signature the platforms object stays empty: the manifest then names a version but
  // has no release for this platform.
  void serve_manifest(const std::string& version, std::optional<std::string> signature) {
    json doc = json::object();
    doc["version"] = version;
    doc["notes"] = "Faster start";
    doc["pub_date"] = "2026-12-10T08:00:00Z";
    doc["platforms"] = json::object();
    if (signature) {
      doc["platforms"]["linux-x86_64"] = {{"signature", *signature},
                                          {"url", server_.origin() + "/releases/new.tar.zst"}};
    }
    server_.on(kManifestPath, {Reply::ok(doc.dump(), "application/json")});
  }

  // Gives the status events in order, with any error text appended, as in "ERROR: no update has
  // been offered". Other events are skipped. The result is a copy made under the lock, so it can
  // be taken while an attempt still runs.
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name != kStatusEvent) continue;
      out.push_back(payload["status"].get<std::string>());
      if (!payload["error"].is_null()) out.back() += ": " + payload["error"].get<std::string>();
    }
    return out;
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; });
  }

  // The old version in place and no download or staging left beside it.
  void expect_old_version() {
    EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "old program");
    // Compares the complete listing, so one stray work file beside the program folder is enough to
    // fail.
    EXPECT_EQ(testing::tree(sandbox() / "install"),
              (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files"}));
  }

  demo::ScriptedServer server_;
  // Shared with the updater's seams, so the test can set the answers beforehand and read the calls
  // afterwards.
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  fs::path app_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
  int restarts_ = 0;
};

// Both ways of building the address must agree for the same site and version. The second check
// mixes lower-case %7b escapes with plain braces, and both forms must expand.
TEST(UpdaterEndpoint, RequestsTheSameAddressAsTheOwnCheck) {
  const http::Site site{"https://service.example", {}};
  EXPECT_EQ(expand_endpoint(site.origin + kTemplate, "0.1.0"), launcher_update_url(site, "0.1.0"));
  EXPECT_EQ(expand_endpoint("https://h/%7b%7btarget%7d%7d/{{arch}}/{{current_version}}", "1.2.3"),
            "https://h/linux/x86_64/1.2.3");
}

TEST_F(UpdaterFlowTest, NothingNewerShowsNoDialog) {
  // Two replies for two checks: first a 204 without a body, then a manifest that repeats the
  // running version 0.1.0. Both count as up to date.
  server_.on(kManifestPath, {Reply::status_only(204), Reply::ok(R"({"version":"0.1.0","notes":"","pub_date":"",
             "platforms":{}})",
                                                                "application/json")});
  auto updater = make();
  updater.check();
  updater.check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"UPTODATE", "UPTODATE"}));
  EXPECT_TRUE(dialogs_->calls().empty());
  EXPECT_EQ(count(kUpdateAvailableEvent), 0u);
  auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
}

TEST_F(UpdaterFlowTest, AcceptedUpdateIsDownloadedVerifiedInstalledAndRestarted) {
  serve_manifest("0.2.0", serve_release("new program"));
  auto updater = make();
  updater.check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"PENDING", "DOWNLOADED", "DONE"}));
  EXPECT_EQ(dialogs_->calls(),
            (std::vector<std::string>{"ask 0.2.0 0.1.0 Faster start", "progress 0.2.0", "close", "restart? 0.2.0"}));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "new program");
  EXPECT_EQ(testing::tree(sandbox() / "install"),
            (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files"}));
  EXPECT_EQ(count(kUpdateAvailableEvent), 0u);
  // Progress: chunk lengths that add up to the announced length.
  std::uint64_t sum = 0, announced = 0;
  for (const auto& [name, payload] : events_) {
    if (name != kDownloadProgressEvent) continue;
    sum += payload["chunkLength"].get<std::uint64_t>();
    announced = payload["contentLength"].get<std::uint64_t>();
  }
  // Without this check the next one would also pass with no progress event at all, as 0 equals 0.
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(sum, announced);
  EXPECT_EQ(dialogs_->last_received, sum);
}

TEST_F(UpdaterFlowTest, DeclinedUpdateDownloadsNothing) {
  serve_manifest("0.2.0", serve_release("new program"));
  dialogs_->install_answer = false;
  auto updater = make();
  updater.check();
  // A refusal is not an error and not an attempt: no status is sent, not even PENDING.
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(server_.hits("/releases/new.tar.zst"), 0u);
  expect_old_version();
}

// The cases share one sandbox and run in turn. Each must leave the old version untouched, as the
// following case starts from that folder.
TEST_F(UpdaterFlowTest, FailedAttemptsEndWithErrorAndKeepTheOldVersion) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* error;
  } cases[] = {
      {"bad signature",
       [this] {
         // Keeps the signature of a first archive, then replaces the archive. The manifest so
         // carries a well-formed signature made with the right key, but for other bytes.
         std::string other = serve_release("other program");
         serve_release("new program");
         serve_manifest("0.2.0", other);
       },
       "does not match the release file"},
      {"foreign key",
       [this] {
         // Here the signature does fit the served file, but it is made with other.key while make()
         // configures the usual test key.
         serve_release("new program");
         const fs::path file = sandbox() / "new.tar.zst";
         serve_manifest("0.2.0", testing::sign_with_minisign(file, "other.key"));
       },
       "not with the updater's key"},
      {"cut short",
       [this] {
         // Sends half of the archive but passes on its full size, so the transfer itself fails
         // before there is a whole file to verify.
         serve_manifest("0.2.0", serve_release("new program", [](const std::string& bytes) {
                          return Reply::cut_short(bytes.substr(0, bytes.size() / 2), bytes.size());
                        }));
       },
       "release download failed"},
      {"no platform", [this] { serve_manifest("0.2.0", std::nullopt); }, "offers no release for linux-x86_64"},
      {"server error", [this] { server_.on(kManifestPath, {Reply::status_only(500)}); }, "500 Internal Server Error"},
      {"broken manifest", [this] { server_.on(kManifestPath, {Reply::ok(R"({"version":"0.2.0"} x)")}); },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Drops the events of the previous case, so that s.back() below belongs to this one.
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    c.serve();
    auto updater = make();
    updater.check();
    auto s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s.back().starts_with("ERROR: ")) << s.back();
    EXPECT_NE(s.back().find(c.error), std::string::npos) << s.back();
    EXPECT_EQ(std::count(s.begin(), s.end(), "DONE"), 0);
    // A bad signature must not get as far as DOWNLOADED either, so that status is reported after
    // verification and not merely after the last byte.
    EXPECT_EQ(std::count(s.begin(), s.end(), "DOWNLOADED"), 0);
    expect_old_version();
  }
  EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdaterFlowTest, PageInstallUsesTheOfferedReleaseWithTheSameChecks) {
  auto updater = make();
  // No check has run yet, so there is no offered release to install, and the call ends with an
  // error instead of fetching a manifest itself.
  updater.install();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"ERROR: no update has been offered"}));

  serve_manifest("0.2.0", serve_release("new program"));
  // Declining the dialog keeps the offer: the check sends no status, and the install() after it
  // uses the release that check found.
  dialogs_->install_answer = false;
  updater.check();
  updater.install();
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"ERROR: no update has been offered", "PENDING", "DOWNLOADED", "DONE"}));
  EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "new program");
  // restart_answer is still true here, so the zero shows that an install asked for by the page
  // leaves the restart to others.
  EXPECT_EQ(restarts_, 0);
}

}  // namespace
}  // namespace hml::updater

namespace hml::updater {
namespace {

// Bytes that do not compress, so that the release is as large as the program.
std::string noise(std::size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST_F(UpdaterFlowTest, StalledDownloadEndsWithErrorAndRemovesThePart) {
  // The release has to be larger than the 5000 bytes sent, or the whole archive would arrive and
  // nothing would stall. 64 KiB of noise ensures that; a repetitive program could shrink below it.
  serve_manifest("0.2.0", serve_release(noise(64 * 1024), [](const std::string& bytes) {
                   return Reply::stall(bytes.substr(0, 5000), bytes.size());
                 }));
  auto updater = make([](UpdaterConfig& c) { c.stall_timeout = std::chrono::seconds(1); });
  // Runs on its own thread so that a download that hangs fails the test after 60 s instead of
  // blocking it.
  auto run = std::async(std::launch::async, [&] { updater.check(); });
  const bool ended = testing::wait_for(
      [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(60));
  // Stopping the server comes before the wait and the assertions. It frees an attempt that still
  // hangs, and a failed ASSERT leaves the function, where the future's destructor would wait for
  // that attempt.
  server_.stop();
  run.wait();
  ASSERT_TRUE(ended) << "the stalled download did not end";
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(statuses().back(), "ERROR: the release download stalled: nothing arrived for 1 s");
  expect_old_version();
}

// Slow but steady: the server's own gaps add up to twice the stall limit (a
// loaded machine only lengthens them), and each is a thirtieth of it, so a
// pause of a few seconds on the machine is no stall.
TEST_F(UpdaterFlowTest, SlowDownloadCompletes) {
  const std::string program = noise(64 * 1024);
  // At least 64 KiB in pieces of 1024 bytes makes about 64 pieces, and at 100 ms apart they take
  // some 6.4 s, against a limit of 3 s. A limit on the total time would fail this test; one on the
  // silence between pieces does not.
  serve_manifest("0.2.0", serve_release(program, [](const std::string& bytes) {
                   return Reply::trickle(bytes, 1024, std::chrono::milliseconds(100));
                 }));
  auto updater = make([](UpdaterConfig& c) { c.stall_timeout = std::chrono::seconds(3); });
  updater.check();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"PENDING", "DOWNLOADED", "DONE"}));
  EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), program);
}

// A check or install asked for while a download hangs is answered at once with
// the running attempt's status, and starts nothing of its own.
TEST_F(UpdaterFlowTest, RequestsDuringAnAttemptAreAnsweredAtOnce) {
  serve_manifest("0.2.0", serve_release(noise(64 * 1024), [](const std::string& bytes) {
                   return Reply::stall(bytes.substr(0, 5000), bytes.size());
                 }));
  auto updater = make();
  auto run = std::async(std::launch::async, [&] { updater.check(); });
  // A request for the archive shows that the attempt is past the manifest and the dialog and
  // inside its download.
  ASSERT_TRUE(testing::wait_for([&] { return server_.hits("/releases/new.tar.zst") == 1; }));
  auto asked = std::async(std::launch::async, [&] {
    updater.install();
    updater.check();
  });
  const bool answered = testing::wait_for(
      [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(30));
  // Taken before the server stops, because stopping it makes the hanging attempt fail and adds an
  // ERROR status.
  const auto meanwhile = statuses();
  server_.stop();
  run.wait();
  asked.wait();
  ASSERT_TRUE(answered) << "the requests waited for the running attempt";
  // The first PENDING comes from the running attempt, the other two answer install() and check().
  EXPECT_EQ(meanwhile, (std::vector<std::string>{"PENDING", "PENDING", "PENDING"}));
  EXPECT_EQ(server_.hits("/releases/new.tar.zst"), 1u);
  EXPECT_EQ(server_.hits(kManifestPath), 1u);
  expect_old_version();
}

}  // namespace
}  // namespace hml::updater

namespace hml::updater {
namespace {

// The points at which the child is killed: while the archive arrives, while it is unpacked, and
// once the new folder is in place but the work folder is not yet removed.
enum class Moment { Download, Extraction, AfterSwap };

// Starts an attempt in a child process and answers its PID once `reached`
// holds; the child stays there until killed.
pid_t start_child(const std::function<void()>& attempt, const std::function<bool()>& reached) {
  // The child works on a copy of the fixture, so events it records are not seen here. `reached`
  // therefore has to watch something both processes share: the server, the file system or a pipe.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // An attempt that ends by itself leaves through _exit, so the child does not go on to run the
    // parent's remaining tests or destructors.
    attempt();
    ::_exit(0);
  }
  if (pid > 0 && !testing::wait_for(reached, std::chrono::seconds(30))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // A failed fork and a timeout both give a negative value, which the caller's check for a PID
    // above 0 catches.
    return -1;
  }
  return pid;
}

TEST_F(UpdaterFlowTest, StartRemovesWhatAKilledAttemptLeft) {
  const fs::path install = sandbox() / "install";
  auto work_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install))
      if (e.path().filename() != "app") names.push_back(e.path().filename().string());
    return names;
  };
  struct Case {
    const char* name;
    Moment moment;
    const char* left;     // the work file's name begins so
    const char* program;  // what the program folder holds afterwards
  } cases[] = {
      {"during the download", Moment::Download, ".app.download-", "old program"},
      {"during the extraction", Moment::Extraction, ".app.new-", "old program"},
      {"right after the swap", Moment::AfterSwap, ".app.new-", "new program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    testing::install_folder(app_, {{"hmlauncher", Kind::File, "old program"}});
    const fs::path release = sandbox() / "release.tar.zst";
    // The order of entries matters: "a" is small and comes first, and the 4 MiB of noise after it
    // fill nearly the whole archive. Half of the bytes thus hold all of "a" and break off inside
    // "big".
    testing::write_archive(release, testing::in_release({{"a", Kind::File, "a"},
                                                         {"big", Kind::File, noise(4 << 20)},
                                                         {"hmlauncher", Kind::File, "new program"}}));
    const fs::path fifo = sandbox() / "release.fifo";
    fs::remove(fifo);
    int swapped_pipe[2] = {-1, -1};
    // Created before the fork so that the child inherits the writing end.
    ASSERT_EQ(::pipe(swapped_pipe), 0);
    std::function<void()> attempt;
    std::function<bool()> reached;
    int fifo_writer = -1;
    auto updater = make();
    switch (c.moment) {
      case Moment::Download:
        serve_manifest("0.2.0", serve_release("new program", [](const std::string& bytes) {
                         return Reply::stall(bytes.substr(0, bytes.size() / 2), bytes.size());
                       }));
        attempt = [&] { updater.check(); };
        reached = [&] { return server_.hits("/releases/new.tar.zst") == 1; };
        break;
      case Moment::Extraction:
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Installs from a FIFO, so the test decides how much of the archive the child can read.
        // With the rest held back, the child waits in the middle of the extraction.
        attempt = [&] { (void)install_release(fifo, app_); };
        reached = [&, bytes = testing::read_file(release), sent = std::size_t{0}]() mutable {
          // Opening for writing without blocking fails until the child has the FIFO open for
          // reading, so the next poll tries again. The descriptor stays open across polls, as
          // closing it would show the child an end of file.
          if (fifo_writer < 0) fifo_writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fifo_writer < 0) return false;
          // The first entries and half of the big one; the rest never comes.
          if (ssize_t n = ::write(fifo_writer, bytes.data() + sent, bytes.size() / 2 - sent); n > 0) sent += n;
          auto names = work_files();
          return names.size() == 1 && fs::exists(install / names[0] / "a");
        };
        break;
      case Moment::AfterSwap:
        // The hook reports through the pipe that the swap is done and then pauses, so the kill
        // lands before install_release can clean up.
        attempt = [&] {
          (void)install_release(release, app_, [&] {
            (void)!::write(swapped_pipe[1], "s", 1);
            ::pause();
          });
        };
        reached = [&] {
          char byte = 0;
          return ::read(swapped_pipe[0], &byte, 1) == 1;
        };
        break;
    }
    const pid_t child = start_child(attempt, reached);
    ASSERT_GT(child, 0);
    // Held by a live process: nothing is removed.
    EXPECT_TRUE(updater::remove_leftovers(app_).removed.empty());
    ASSERT_EQ(work_files().size(), 1u);
    EXPECT_TRUE(work_files()[0].starts_with(c.left)) << work_files()[0];

    // SIGKILL cannot be handled, so the child has no chance to tidy up. The waitpid that follows
    // makes sure that it is gone before the leftovers are looked for.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    if (fifo_writer >= 0) ::close(fifo_writer);
    ::close(swapped_pipe[0]);
    ::close(swapped_pipe[1]);
    ::testing::internal::CaptureStdout();
    // The same clean-up as above, now with the owner dead and called through the updater, which
    // must log one INFO line for it.
    make().remove_leftovers();
    const auto lines = testing::parse_log_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(testing::texts_at(lines, "INFO").size(), 1u);
    EXPECT_TRUE(work_files().empty());
    // The clean-up must not undo a finished swap: after AfterSwap the new program stays, in the
    // other cases the old one.
    EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), c.program);
  }
}

}  // namespace
}  // namespace hml::updater
