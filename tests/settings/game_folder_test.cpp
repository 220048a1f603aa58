// The game folder commands and the settings folder rule.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>

#include "main/command.h"
#include "main/dialogs.h"
#include "modules/settings/game_folder.h"
#include "modules/settings/launcher_settings.h"
#include "platform/folders.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using testing::SandboxedTest;
using testing::StdoutCapture;

class GameFolderTest : public SandboxedTest {};

TEST_F(GameFolderTest, VerifyGamePath) {
  write_file("file.txt", "x");
  fs::create_directories(sandbox() / "only64" / "Bin64");
  fs::create_directories(sandbox() / "only32" / "Bin32");
  fs::create_directories(sandbox() / "both" / "Bin32");
  fs::create_directories(sandbox() / "both" / "Bin64");
  fs::create_directories(sandbox() / "empty");
  // Here Bin32 is a regular file, so having the right name is not enough.
  write_file("bin32file/Bin32", "not a folder");
  write_file("deep/Bin64/Zeph.exe", "");  // only the folder counts, not what is in it

  const std::string not_folder = "The specified path does not exist or is not a folder";
  const std::string not_game = "The path does not appear to be a valid ZEPH installation";
  const std::string valid = "Valid installation path detected";
  struct Case {
    std::string path;
    bool answer;
    std::string line;
  };
  const std::string root = sandbox().string();
  // In the last case a zero byte follows the name of a valid folder. Code that cut the path there
  // would find only64 and accept it, so the whole string has to be judged.
  const Case cases[] = {
      {"", false, not_folder},
      {root + "/missing", false, not_folder},
      {root + "/file.txt", false, not_folder},
      {root + "/only64", true, valid},
      {root + "/only32", true, valid},
      {root + "/both", true, valid},
      {root + "/deep", true, valid},
      {root + "/only64/", true, valid},
      {root + "/empty", false, not_game},
      {root + "/bin32file", false, not_game},
      {root + "/only64" + std::string(1, '\0') + "x", false, not_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StdoutCapture out;
    auto r = verify_game_path(c.path);
    std::string log = out.text();
    // A path that fails the check is a normal answer of false, not an error.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.answer);
    EXPECT_NE(log.find("[INFO]"), std::string::npos);
    EXPECT_NE(log.find(" Verifying installation path: " + c.path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" " + c.line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.answer ? "[SUCCESS]" : "[WARNING]"), std::string::npos);
    // Exactly two lines: the path being checked and the verdict.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  }
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // Without a value the variable is removed. The old value is copied first, since the pointer from
  // getenv may not outlive the change. The name is kept as a bare pointer, so it must live as long
  // as this object, as string literals do.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, because an empty value is not the same
    // as none.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the old value a second time, possibly in the middle of another test.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Stands in for the folder dialog: it gives a fixed answer, where no value means that the user
// canceled, and keeps the title and start folder it was called with. The tests read these fields
// without the lock, after select_game_folder has returned.
class FakePicker : public FolderPicker {
 public:
  explicit FakePicker(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  std::optional<fs::path> pick_folder(const std::string& title, const fs::path& start_folder) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    title_ = title;
    start_ = start_folder;
    return answer_;
  }
  std::mutex mutex_;
  std::optional<fs::path> answer_;
  int calls_ = 0;
  std::string title_;
  fs::path start_;
};

class SelectFolderTest : public SandboxedTest {
 protected:
  void TearDown() override {
    // The installed picker outlives a test, so it is removed here. Otherwise
    // WithoutADialogNothingIsChosen could find one left by an earlier test.
    install_folder_picker(nullptr);
    SandboxedTest::TearDown();
  }
};

TEST_F(SelectFolderTest, AnswersTheChosenFolder) {
  auto picker = std::make_shared<FakePicker>("/games/Orvanth");
  install_folder_picker(picker);
  StdoutCapture out;
  auto r = select_game_folder(nullptr);
  std::string log = out.text();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "/games/Orvanth");
  EXPECT_EQ(picker->calls_, 1);
  EXPECT_EQ(picker->title_, "Select ORVANTH installation folder");
  std::size_t open = log.find(" Opening folder selection dialog...\n");
  std::size_t done = log.find(" Folder selected: /games/Orvanth\n");
  ASSERT_NE(open, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  // The opening line must come before the result line, so it is written before the dialog has
  // answered.
  EXPECT_LT(open, done);
  EXPECT_NE(log.find("[SUCCESS]"), std::string::npos);
}

// The dialog opens at the player's game folder, the default one when the
// settings name none, and at home when that folder is not there.
TEST_F(SelectFolderTest, OpensAtTheGameFolderElseAtHome) {
  const fs::path home = sandbox() / "home";
  const fs::path data = sandbox() / "data";
  fs::create_directories(home);
  fs::create_directories(sandbox() / "games" / "orvanth");
  // Both variables point into the sandbox, so the test decides whether the default folder exists.
  // They stay in force for all cases and are restored when the test ends.
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv data_env("XDG_DATA_HOME", data.string());
  auto app = testing::FakeApp::create(sandbox() / "config");
  struct Case {
    const char* name;
    std::optional<std::string> game_path;  // none: no settings file
    bool default_folder_exists;
    fs::path expected;
  };
  // A saved folder that is missing leads to home even when the default folder exists. An empty
  // saved path and a missing settings file both mean that none is saved, so there the default
  // folder comes first and home second.
  const Case cases[] = {
      {"saved folder", (sandbox() / "games" / "orvanth").string(), false, sandbox() / "games" / "orvanth"},
      {"saved folder missing", (sandbox() / "games" / "gone").string(), true, home},
      {"no folder saved, default there", "", true, data / "Orvanth 8.4"},
      {"no folder saved, default missing", "", false, home},
      {"no settings file, default there", std::nullopt, true, data / "Orvanth 8.4"},
      {"no settings file", std::nullopt, false, home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left behind. The default folder made for the third case would
    // otherwise make the fourth open there instead of at home.
    fs::remove_all(sandbox() / "config");
    fs::remove_all(data);
    if (c.default_folder_exists) fs::create_directories(data / "Orvanth 8.4");
    if (c.game_path) {
      LauncherSettings settings = default_launcher_settings();
      settings.game_path = *c.game_path;
      fs::create_directories(sandbox() / "config");
      write_file("config/launcher_settings.json", *settings_file_text(settings));
    }
    // This picker cancels each time, as only the start folder it receives matters here.
    auto picker = std::make_shared<FakePicker>(std::nullopt);
    install_folder_picker(picker);
    StdoutCapture out;
    auto r = select_game_folder(app);
    EXPECT_EQ(picker->calls_, 1);
    EXPECT_EQ(picker->start_, c.expected);
    // Reading the settings for the dialog neither logs nor repairs the file.
    EXPECT_EQ(out.text().find("settings"), std::string::npos) << out.text();
    // The file exists only where the case wrote it, so opening the dialog must not create one.
    EXPECT_EQ(fs::exists(sandbox() / "config" / "launcher_settings.json"), c.game_path.has_value());
  }
}

TEST_F(SelectFolderTest, CancelIsAnError) {
  install_folder_picker(std::make_shared<FakePicker>(std::nullopt));
  StdoutCapture out;
  auto r = select_game_folder(nullptr);
  std::string log = out.text();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Selection canceled");
  EXPECT_NE(log.find("[WARNING]"), std::string::npos);
  EXPECT_NE(log.find(" Folder selection canceled by user\n"), std::string::npos) << log;
}

// No picker is installed here. The result is the same error as a canceled dialog, not a crash or
// an empty path.
TEST_F(SelectFolderTest, WithoutADialogNothingIsChosen) {
  StdoutCapture out;
  auto r = select_game_folder(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Selection canceled");
}

TEST_F(SelectFolderTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The byte FF never occurs in valid UTF-8. It becomes one U+FFFD, whose UTF-8 form is EF BF BD,
  // and the text around it stays as it was.
  install_folder_picker(std::make_shared<FakePicker>("/games/Or\xFFvanth"));
  StdoutCapture out;
  auto r = select_game_folder(nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "/games/Or\xEF\xBF\xBDvanth");
}

TEST_F(SelectFolderTest, ThroughTheCommandTable) {
  auto app = testing::FakeApp::create(sandbox());
  install_folder_picker(std::make_shared<FakePicker>(std::nullopt));
  StdoutCapture out;
  testing::AnswerRecorder rec;
  dispatch_command(rec.invocation(app->window("main"), "select_game_folder", json::object()));
  // The recorder keeps the answers of all three calls. Waiting for 1, 2 and then 3 before going on
  // ties each index to its call.
  ASSERT_TRUE(rec.wait_for_answers(1));
  EXPECT_FALSE(rec.answers()[0].resolved);
  EXPECT_EQ(rec.answers()[0].value, "Selection canceled");

  dispatch_command(rec.invocation(app->window("main"), "verify_game_path", json{{"path", ""}}));
  ASSERT_TRUE(rec.wait_for_answers(2));
  EXPECT_TRUE(rec.answers()[1].resolved);
  EXPECT_EQ(rec.answers()[1].value, false);

  // An empty path is a valid string and gets the answer false, while null is rejected as a wrong
  // type before any path is checked.
  dispatch_command(rec.invocation(app->window("main"), "verify_game_path", json{{"path", nullptr}}));
  ASSERT_TRUE(rec.wait_for_answers(3));
  EXPECT_EQ(rec.answers()[2].value,
            "invalid args `path` for command `verify_game_path`: invalid type: null, expected a string");
}

TEST(SettingsFolder, ConfigFolderRule) {
  using platform::ConfigDirSources;
  struct Case {
    ConfigDirSources sources;
    std::optional<std::string> expected;
  };
  // The first value is used as it is when it is an absolute path. Otherwise the second, and after
  // it the third, gets "/.config" added. Relative and empty values count as not set, so {"x", "y",
  // ""} gives no folder at all.
  const Case cases[] = {
      {{"/xdg", "/home/p", "/home/db", std::nullopt}, "/xdg"},
      {{"relative/xdg", "/home/p", "/home/db", std::nullopt}, "/home/p/.config"},
      {{"", "/home/p", std::nullopt, std::nullopt}, "/home/p/.config"},
      {{std::nullopt, "/home/p", std::nullopt, std::nullopt}, "/home/p/.config"},
      {{std::nullopt, "relative", "/home/db", std::nullopt}, "/home/db/.config"},
      {{std::nullopt, "", "/home/db", std::nullopt}, "/home/db/.config"},
      {{std::nullopt, std::nullopt, "/home/db", std::nullopt}, "/home/db/.config"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{"x", "y", "", std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto dir = platform::config_dir_from(c.sources);
    // Both must agree on whether there is a folder before either value is read.
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(SettingsFolder, DataAndHomeFolderRule) {
  using platform::ConfigDirSources;
  struct Case {
    ConfigDirSources sources;
    std::optional<std::string> data;
    std::optional<std::string> home;
  };
  // The fourth value decides the data folder when it is absolute, even if no home is known.
  // Otherwise "/.local/share" is added to the home folder, which is the second value or else the
  // third. The first value plays no part: "/xdg" shows up in neither result.
  const Case cases[] = {
      {{"/xdg", "/home/p", "/home/db", "/data"}, "/data", "/home/p"},
      {{"/xdg", "/home/p", "/home/db", "relative"}, "/home/p/.local/share", "/home/p"},
      {{std::nullopt, "/home/p", std::nullopt, ""}, "/home/p/.local/share", "/home/p"},
      {{std::nullopt, "relative", "/home/db", std::nullopt}, "/home/db/.local/share", "/home/db"},
      {{std::nullopt, std::nullopt, std::nullopt, "/data"}, "/data", std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto data = platform::data_dir_from(c.sources);
    auto home = platform::home_dir_from(c.sources);
    ASSERT_EQ(data.has_value(), c.data.has_value());
    ASSERT_EQ(home.has_value(), c.home.has_value());
    if (data) {
      EXPECT_EQ(data->string(), *c.data);
    }
    if (home) {
      EXPECT_EQ(home->string(), *c.home);
    }
  }
}

class DefaultGamePathTest : public SandboxedTest {};

// The page asks for the default folder and installs into it: a folder that is
// not there yet gets the installer's own error with that same path.
TEST_F(DefaultGamePathTest, ThroughTheCommandTable) {
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const std::string root = sandbox().string();
  const Case cases[] = {
      {root + "/data", root + "/home", root + "/data/Orvanth 8.4"},
      {std::nullopt, root + "/home", root + "/home/.local/share/Orvanth 8.4"},
      {"relative", root + "/home", root + "/home/.local/share/Orvanth 8.4"},
  };
  // One app serves all cases while the environment changes between them, so the default folder has
  // to be worked out on each call.
  auto app = testing::FakeApp::create(sandbox());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both variables are restored at the end of each pass, before the next case sets its own.
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    StdoutCapture out;
    testing::AnswerRecorder rec;
    dispatch_command(rec.invocation(app->window("main"), "get_default_game_path", json::object()));
    ASSERT_TRUE(rec.wait_for_answers(1));
    ASSERT_TRUE(rec.answers()[0].resolved) << rec.answers()[0].value;
    EXPECT_EQ(rec.answers()[0].value, c.expected);
    EXPECT_EQ(out.text(), "");  // answered without a log line

    // The test creates none of these folders, so the installer has to refuse. Its message must
    // repeat the path exactly as the first command gave it.
    dispatch_command(rec.invocation(app->window("main"), "install_game", json{{"installPath", c.expected}}));
    ASSERT_TRUE(rec.wait_for_answers(2));
    EXPECT_FALSE(rec.answers()[1].resolved);
    EXPECT_EQ(rec.answers()[1].value, "Install path does not exist: " + c.expected);
  }
}

TEST(SettingsFolder, JoinsTheIdentifier) {
  // Reads the real environment of the test run, so the expected path is built from the same
  // sources instead of being fixed. Having no folder at all is accepted if both calls agree on it.
  auto sources = platform::current_config_dir_sources();
  auto base = platform::config_dir_from(sources);
  auto dir = platform::app_config_dir("com.orvanth.app.84");
  ASSERT_EQ(base.has_value(), dir.has_value());
  if (dir) {
    EXPECT_EQ(*dir, *base / "com.orvanth.app.84");
  }
}

}  // namespace
}  // namespace hml
