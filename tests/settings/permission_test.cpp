// The settings in a folder the player cannot write: a save fails with the
// system's error text and keeps the old file whole, a load still answers, and
// nothing is left beside the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "modules/settings/launcher_settings.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/permissions.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using testing::LogLine;

// Errno 13 is EACCES on Linux. The save errors below end with this whole text, number included, so
// a change in how system errors are worded fails here.
constexpr const char* kDenied = "Permission denied (os error 13)";

// Differs from the defaults in two fields, so a record read from the file cannot be mistaken for
// the fallback one.
LauncherSettings players_record() {
  LauncherSettings s = default_launcher_settings();
  s.game_path = "/home/player/Games/Orvanth";
  s.language = "de";
  return s;
}

enum class Act { Save, Load };

struct SettingsCase {
  const char* name;
  std::optional<std::string> before;  // the file's text, nothing for no file
  Act act;
  std::string error;                       // the save's error, "" for success; {file} is the settings file
  std::optional<LauncherSettings> answer;  // the load's
  LogLine logged;
};

// Named in test output by its name alone.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// Has to stay above kCases, which copies it: globals like these are initialised in the order they
// are written.
const std::string kPlayersText = settings_file_text(players_record()).value();

const SettingsCase kCases[] = {
    {"SaveKeepsTheOldFile",
     kPlayersText,
     Act::Save,
     "Failed to write settings file to {file}: " + std::string(kDenied),
     std::nullopt,
     {"ERROR", "Failed to write settings file to {file}: " + std::string(kDenied)}},
    {"LoadAnswersTheFile", kPlayersText, Act::Load, "", players_record(), {"INFO", "Settings loaded successfully."}},
    {"LoadOfABrokenFileAnswersTheDefaults",
     "{\"game_path\":",
     Act::Load,
     "",
     default_launcher_settings(),
     {"ERROR", "Failed to save default settings after parse error: Failed to write settings file to {file}: " +
                   std::string(kDenied)}},
    {"LoadWithoutAFileAnswersTheDefaults",
     std::nullopt,
     Act::Load,
     "",
     default_launcher_settings(),
     {"ERROR", "Failed to save default settings: Failed to write settings file to {file}: " + std::string(kDenied)}},
};

class ReadOnlySettingsFolder : public testing::PermissionTest, public ::testing::WithParamInterface<SettingsCase> {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so it is
    // checked here before anything is built in the sandbox.
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = sandbox() / "config" / "com.orvanth.app.84";
    fs::create_directories(dir_);
    app_ = testing::FakeApp::create(dir_);
  }
  fs::path file() const { return dir_ / "launcher_settings.json"; }
  // The table is filled before a test has its folder, so the path goes in here. The first {file}
  // is replaced; text without one comes back unchanged.
  std::string filled(std::string text) const {
    if (auto at = text.find("{file}"); at != std::string::npos) text.replace(at, 6, file().string());
    return text;
  }

  fs::path dir_;
  std::shared_ptr<testing::FakeApp> app_;
};

TEST_P(ReadOnlySettingsFolder, FailsWithTheSystemsErrorAndKeepsTheFile) {
  const SettingsCase& c = GetParam();
  // Written while the folder still allows it. A case without text leaves the folder empty.
  if (c.before) std::ofstream(file(), std::ios::binary) << *c.before;
  const auto before = contents(dir_);
  // Read and search stay, write goes: the old file can be listed and opened, but no entry can be
  // created, renamed or removed.
  set_mode(dir_, fs::perms::owner_read | fs::perms::owner_exec);

  testing::StdoutCapture capture;
  if (c.act == Act::Save) {
    // Asks for "fr" where the file holds "de", so a save that got through would show in the
    // comparison at the end.
    LauncherSettings other = players_record();
    other.language = "fr";
    auto r = save_settings(app_, other);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), filled(c.error));
  } else {
    auto r = load_settings(app_);
    // Fatal, because the next line reads the record out of the result.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(settings_text_form(*r), settings_text_form(*c.answer));
  }
  const auto log = testing::parse_log_lines(capture.text());
  EXPECT_TRUE(testing::has_line(log, c.logged.level, filled(c.logged.text)))
      << c.logged.level << " " << filled(c.logged.text) << "\nin:\n"
      << capture.text();
  // Holds for loads too: the broken-file case may leave neither a kept copy nor a temporary file.
  EXPECT_EQ(contents(dir_), before);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Permissions, ReadOnlySettingsFolder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hml
