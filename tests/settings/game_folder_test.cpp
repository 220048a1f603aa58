// The game folder commands and the settings folder rule.
#include <gtest/gtest.h>

#include <mutex>

#include "main/command.h"
#include "main/dialogs.h"
#include "modules/settings/game_folder.h"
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
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.answer);
    EXPECT_NE(log.find("[INFO]"), std::string::npos);
    EXPECT_NE(log.find(" Verifying installation path: " + c.path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" " + c.line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.answer ? "[SUCCESS]" : "[WARNING]"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  }
}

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
    install_folder_picker(nullptr);
    SandboxedTest::TearDown();
  }
};

TEST_F(SelectFolderTest, AnswersTheChosenFolder) {
  auto picker = std::make_shared<FakePicker>("/games/Orvanth");
  install_folder_picker(picker);
  StdoutCapture out;
  auto r = select_game_folder();
  std::string log = out.text();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "/games/Orvanth");
  EXPECT_EQ(picker->calls_, 1);
  EXPECT_EQ(picker->title_, "Select ORVANTH installation folder");
  EXPECT_EQ(picker->start_, fs::current_path());
  std::size_t open = log.find(" Opening folder selection dialog...\n");
  std::size_t done = log.find(" Folder selected: /games/Orvanth\n");
  ASSERT_NE(open, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(open, done);
  EXPECT_NE(log.find("[SUCCESS]"), std::string::npos);
}

TEST_F(SelectFolderTest, CancelIsAnError) {
  install_folder_picker(std::make_shared<FakePicker>(std::nullopt));
  StdoutCapture out;
  auto r = select_game_folder();
  std::string log = out.text();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Selection canceled");
  EXPECT_NE(log.find("[WARNING]"), std::string::npos);
  EXPECT_NE(log.find(" Folder selection canceled by user\n"), std::string::npos) << log;
}

TEST_F(SelectFolderTest, WithoutADialogNothingIsChosen) {
  StdoutCapture out;
  auto r = select_game_folder();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Selection canceled");
}

TEST_F(SelectFolderTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  install_folder_picker(std::make_shared<FakePicker>("/games/Or\xFFvanth"));
  StdoutCapture out;
  auto r = select_game_folder();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "/games/Or\xEF\xBF\xBDvanth");
}

TEST_F(SelectFolderTest, ThroughTheCommandTable) {
  auto app = testing::FakeApp::create(sandbox());
  install_folder_picker(std::make_shared<FakePicker>(std::nullopt));
  StdoutCapture out;
  testing::AnswerRecorder rec;
  dispatch_command(rec.invocation(app->window("main"), "select_game_folder", json::object()));
  ASSERT_TRUE(rec.wait_for_answers(1));
  EXPECT_FALSE(rec.answers()[0].resolved);
  EXPECT_EQ(rec.answers()[0].value, "Selection canceled");

  dispatch_command(rec.invocation(app->window("main"), "verify_game_path", json{{"path", ""}}));
  ASSERT_TRUE(rec.wait_for_answers(2));
  EXPECT_TRUE(rec.answers()[1].resolved);
  EXPECT_EQ(rec.answers()[1].value, false);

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
  const Case cases[] = {
      {{"/xdg", "/home/p", "/home/db"}, "/xdg"},
      {{"relative/xdg", "/home/p", "/home/db"}, "/home/p/.config"},
      {{"", "/home/p", std::nullopt}, "/home/p/.config"},
      {{std::nullopt, "/home/p", std::nullopt}, "/home/p/.config"},
      {{std::nullopt, "relative", "/home/db"}, "/home/db/.config"},
      {{std::nullopt, "", "/home/db"}, "/home/db/.config"},
      {{std::nullopt, std::nullopt, "/home/db"}, "/home/db/.config"},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{"x", "y", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto dir = platform::config_dir_from(c.sources);
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(SettingsFolder, JoinsTheIdentifier) {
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
