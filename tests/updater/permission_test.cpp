// An update of a program folder the player cannot change: the attempt ends
// with ERROR and the system's error text, the old version stays in place
// whole and runnable, nothing is left beside it, and no restart is offered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "release_kit.h"
#include "scripted_server.h"
#include "support/permissions.h"
#include "updater/updater.h"

namespace hml::updater {
namespace {

namespace fs = std::filesystem;
using demo::Reply;
using Kind = testing::ArchiveEntry::Kind;

// The endpoint template in make() filled in for linux, x86_64 and version 0.1.0; the two must
// change together or the server has no answer at the requested path.
constexpr const char* kManifestPath = "/8.4/launcher-updates/linux-x86_64/0.1.0/update.json";
constexpr const char* kDenied = "Permission denied (os error 13)";

// Says yes to every question and notes each.
class YesDialogs : public Dialogs {
 public:
  bool ask_to_install(const std::string& version, const std::string&, const std::string&) override {
    return note("ask " + version);
  }
  void show_progress(const std::string&) override {}
  void progress(std::uint64_t, std::optional<std::uint64_t>) override {}
  void close_progress() override {}
  bool ask_to_restart(const std::string& version) override { return note("restart? " + version); }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // The constant true is the player's "yes" to both questions; the lock covers calls_ here and in
  // calls().
  bool note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct FolderCase {
  const char* name;
  bool program_folder_writable;
  bool parent_writable;
  std::string error;  // {app} is the program folder
};

// Named in test output by its name alone.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// With the parent closed, the update already fails when it creates the download file, so "Both"
// ends with the same error as "FolderHoldingIt". Only "ProgramFolder" gets as far as the check of
// the program folder.
const FolderCase kCases[] = {
    {"ProgramFolder", false, true, "cannot write the program folder {app}: " + std::string(kDenied)},
    {"FolderHoldingIt", true, false, "cannot create the download file: " + std::string(kDenied)},
    {"Both", false, false, "cannot create the download file: " + std::string(kDenied)},
};

class ProgramFolderPermissions : public testing::PermissionTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    // A skip or failure in the base SetUp returns from that function only, so it must be asked for
    // here, before anything is installed or served.
    if (IsSkipped() || HasFatalFailure()) return;
    // The extra "install" level gives app a parent that can be made read-only while the sandbox
    // itself stays writable.
    app_ = sandbox() / "install" / "app";
    testing::install_folder(app_, {{"hmlauncher", Kind::File, "old program", 0755}});
    // Taken after the install and before a mode changes, as the state the failed update must
    // leave.
    before_ = contents(app_.parent_path());
    const fs::path release = sandbox() / "new.tar.zst";
    testing::write_archive(release, testing::in_release({{"hmlauncher", Kind::File, "new program", 0755}}));
    // The signature covers the finished archive, so the archive is written first and must not
    // change afterwards. The same bytes are served below, which leaves the permissions as the
    // reason to fail.
    json doc = {{"version", "0.2.0"},
                {"notes", "Faster start"},
                {"pub_date", "2026-12-10T08:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"signature", testing::sign_with_minisign(release)},
                    {"url", server_.origin() + "/releases/new.tar.zst"}}}}}};
    server_.on(kManifestPath, {Reply::ok(doc.dump(), "application/json")});
    server_.on("/releases/new.tar.zst", {Reply::ok(testing::read_file(release))});
  }

  Updater make() {
    UpdaterConfig c;
    c.endpoint = server_.origin() + "/8.4/launcher-updates/{{target}}-{{arch}}/{{current_version}}/update.json";
    c.public_key = testing::test_public_key();
    c.current_version = "0.1.0";
    c.install_dir = app_;
    c.trust.extra_ca_file = server_.ca_file().string();
    Seams s;
    s.dialogs = dialogs_;
    // Keeps status events only and joins an error to its status, giving entries such as "PENDING"
    // or "ERROR: text". The callbacks capture this fixture, so the updater must not outlive it.
    s.emit = [this](std::string_view name, const json& payload) {
      if (name != kStatusEvent) return;
      std::lock_guard lock(mutex_);
      statuses_.push_back(payload["status"].get<std::string>());
      if (!payload["error"].is_null()) statuses_.back() += ": " + payload["error"].get<std::string>();
    };
    s.restart = [this] { ++restarts_; };
    return Updater(c, s);
  }

  demo::ScriptedServer server_;
  std::shared_ptr<YesDialogs> dialogs_ = std::make_shared<YesDialogs>();
  fs::path app_;
  std::map<std::string, std::string> before_;  // the folder holding the program folder, as installed
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  int restarts_ = 0;
};

TEST_P(ProgramFolderPermissions, UpdateEndsWithErrorAndTheOldVersionRuns) {
  const FolderCase& c = GetParam();
  // Read and search stay allowed, so contents() can still list and read the folders; only writing
  // is refused.
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
  // The program folder is changed before its parent, and TearDown undoes them in the opposite
  // order.
  if (!c.program_folder_writable) set_mode(app_, read_only);
  if (!c.parent_writable) set_mode(app_.parent_path(), read_only);

  auto updater = make();
  // The checks below read the results without waiting, so they rely on the attempt having ended
  // when check() returns.
  updater.check();

  std::string error = c.error;
  // The path is known only at run time, so the 5 characters of {app} are replaced here; the other
  // two cases hold no marker.
  if (auto at = error.find("{app}"); at != std::string::npos) error.replace(at, 5, app_.string());
  EXPECT_EQ(statuses_, (std::vector<std::string>{"PENDING", "ERROR: " + error}));
  // A "restart? 0.2.0" entry would show that a restart was offered after the failure.
  EXPECT_EQ(dialogs_->calls(), std::vector<std::string>{"ask 0.2.0"});
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(contents(app_.parent_path()), before_);
  // Guards the comparison above, which two equally empty maps would also pass.
  EXPECT_EQ(before_["app/hmlauncher"], "old program");
  // contents() records bytes but no modes, so the execute bit needs its own check.
  EXPECT_EQ(fs::status(app_ / "hmlauncher").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The case name becomes the last part of the test name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Permissions, ProgramFolderPermissions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hml::updater
