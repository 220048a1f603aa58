// Install, repair and the update check in a game folder that is not wholly
// the player's: each case ends with the system's own error text or reason,
// and the folder holds afterwards what it held before or what was repaired,
// never a partial or temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"
#include "scripted_server.h"
#include "support/digest.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/permissions.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;
using demo::Reply;
using testing::LogLine;

constexpr std::string_view kFiles = "/Game-Launcher/Full-Client/ORVANTH/";
constexpr const char* kDenied = "Permission denied (os error 13)";

// The release on the content host.
const std::map<std::string, std::string> kPublished{
    {"Bin64/game.bin", "client v2"}, {"Data/data.pak", "pak v2"}, {"Data/World/World.pak", "world v2"}};

enum class Act { Install, Check };

struct PermissionCase {
  const char* name;
  std::map<std::string, std::string> local;  // the folder's files before
  std::vector<std::string> read_only;        // folders made r-x ("." is the game folder)
  std::vector<std::string> unreadable;       // files made ---
  Act act;
  std::string error;                           // the run's error, "" for success; {game} is the folder
  LogLine logged;                              // a line the run logs
  std::map<std::string, std::string> reasons;  // the update check's
  std::map<std::string, std::string> after;    // the folder's files afterwards
};

// Named in test output by its name alone.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

std::map<std::string, std::string> with(std::map<std::string, std::string> files, const std::string& path,
                                        const std::string& content) {
  files[path] = content;
  return files;
}

const PermissionCase kCases[] = {
    {"InstallIntoAFolderThePlayerCannotWrite",
     {},
     {"."},
     {},
     Act::Install,
     "Failed to create directory {game}/Bin64: " + std::string(kDenied),
     {"ERROR", "Failed to create directory {game}/Bin64: " + std::string(kDenied)},
     {},
     {}},
    {"RepairInAFolderThePlayerCannotWrite",
     with(kPublished, "Data/data.pak", "pak v1, longer"),
     {".", "Bin64", "Data", "Data/World"},
     {},
     Act::Install,
     "Failed to download Data/data.pak after 5 attempts: Failed to create file Data/data.pak: " + std::string(kDenied),
     {"WARNING",
      "Download failed for Data/data.pak (attempt 1/5): Failed to create file Data/data.pak: " + std::string(kDenied)},
     {},
     with(kPublished, "Data/data.pak", "pak v1, longer")},
    {"FullVerificationReportsAFileThePlayerCannotReadAndRepairsIt",
     kPublished,
     {},
     {"Data/World/World.pak"},
     Act::Install,
     "",
     {"WARNING",
      "Cannot read file for hash check: Data/World/World.pak (Failed to open file: " + std::string(kDenied) + ")"},
     {},
     kPublished},
    {"UpdateCheckReportsAFileThePlayerCannotRead",
     kPublished,
     {},
     {"Data/World/World.pak"},
     Act::Check,
     "",
     {"INFO", "Updates needed: 1 files, 8 bytes total"},
     {{"Data/World/World.pak", "unreadable"}},
     kPublished},
};

std::string filled(std::string text, const std::string& game) {
  for (auto at = text.find("{game}"); at != std::string::npos; at = text.find("{game}")) text.replace(at, 6, game);
  return text;
}

class GameFolderPermissions : public testing::PermissionTest, public ::testing::WithParamInterface<PermissionCase> {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    game_ = sandbox() / "game";
    fs::create_directories(game_);
    json manifest = json::array();
    for (const auto& [path, content] : kPublished) {
      manifest.push_back({{"path", path}, {"size", content.size()}, {"hash", testing::sha256_hex(content)}});
      server_.on(std::string(kFiles) + path, {Reply::ok(content)});
    }
    server_.on(std::string(kFiles) + "manifest.json", {Reply::ok(manifest.dump(), "application/json")});
  }

  // The folder's files, folders left out.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (auto& [path, content] : contents(game_)) {
      if (content != "/") out[path] = content;
    }
    return out;
  }

  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }

  demo::ScriptedServer server_;
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
  testing::FakeClock clock_;
  fs::path game_;
};

TEST_P(GameFolderPermissions, EndsWithTheSystemsErrorAndLosesNothing) {
  const PermissionCase& c = GetParam();
  for (const auto& [path, content] : c.local) {
    fs::create_directories((game_ / path).parent_path());
    std::ofstream(game_ / path, std::ios::binary) << content;
  }
  for (const std::string& file : c.unreadable) set_mode(game_ / file, fs::perms::none);
  for (const std::string& folder : c.read_only) {
    set_mode(game_ / folder, fs::perms::owner_read | fs::perms::owner_exec);
  }

  testing::StdoutCapture capture;
  std::string error;
  if (c.act == Act::Install) {
    auto r = install_game(app_, game_.string(), site(), clock_);
    if (!r) error = r.error();
  } else {
    auto r = check_manifest_for_updates(game_.string(), site());
    if (!r) {
      error = r.error();
    } else {
      EXPECT_EQ(r->reasons, c.reasons);
    }
  }
  const auto log = testing::parse_log_lines(capture.text());

  EXPECT_EQ(error, filled(c.error, game_.string()));
  EXPECT_TRUE(testing::has_line(log, c.logged.level, filled(c.logged.text, game_.string())))
      << c.logged.level << " " << filled(c.logged.text, game_.string());
  // A failed run sends no completion.
  EXPECT_EQ(app_->events_named("install_complete").empty(), c.act == Act::Check || !c.error.empty());
  // The check leaves the file as it was; the install must have replaced it.
  if (c.act == Act::Check) {
    for (const std::string& file : c.unreadable) set_mode(game_ / file, fs::perms::owner_read);
  }
  EXPECT_EQ(files(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Permissions, GameFolderPermissions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hml::installation
