// Loading with repair, saving, the settings folder and the two commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "main/command.h"
#include "modules/settings/launcher_settings.h"
#include "support/child_text.h"
#include "support/fake_app.h"
#include "support/sandbox.h"

namespace hml {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::SandboxedTest;
using testing::StdoutCapture;

// The bytes a save is expected to leave on disk. For records that can be serialised; the refusal
// is tested on save_settings itself.
std::string text_of(const LauncherSettings& s) { return settings_file_text(s).value(); }

// The text counterpart of required_record(); change the two together. Extra keys go before the
// closing brace and start with a comma.
std::string required_keys(std::string_view extra = "") {
  return std::string("{\"game_path\":\"D:/Zeph\",\"auto_update\":true,\"language\":\"en\",\"last_check\":5,") +
         "\"architecture\":\"x64\",\"win10_mouse_fix\":false,\"dev_mode\":false,\"background_preference\":\"b\"" +
         std::string(extra) + "}";
}

// Starts from the empty record, so username, server_ip and server_port are absent, and the two
// flags not set here are false as in the text above.
LauncherSettings required_record() {
  LauncherSettings s = empty_launcher_settings();
  s.game_path = "D:/Zeph";
  s.auto_update = true;
  s.language = "en";
  s.last_check = 5;
  s.architecture = "x64";
  s.background_preference = "b";
  return s;
}

// Gives each test an app whose config folder lies in the sandbox. SetUp does not create that
// folder, so tests can see whether the code does; put() creates it when a file is needed first.
class SettingsFileTest : public SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    dir_ = sandbox() / "config" / "com.orvanth.app.84";
    app_ = FakeApp::create(dir_);
  }
  fs::path file() const { return dir_ / "launcher_settings.json"; }
  fs::path broken() const { return dir_ / "launcher_settings.json.broken"; }
  void put(std::string_view content) const {
    fs::create_directories(dir_);
    // Binary and with an explicit length, so the bytes on disk are exactly those given, broken
    // ones included.
    std::ofstream(file(), std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Sorted because a directory is listed in no fixed order. Comparing the whole list is what
  // reveals leftover temporary files and kept copies.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::shared_ptr<FakeApp> app_;
};

// Positions of `needles` in `haystack`, in order; fails the test when one is
// missing or out of order.
void expect_in_order(const std::string& haystack, std::initializer_list<std::string> needles) {
  std::size_t from = 0;
  for (const std::string& n : needles) {
    std::size_t at = haystack.find(n, from);
    // Leaves this helper only; the calling test carries on after the failure.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << n << "\nin:\n" << haystack;
    // The search goes on behind the match, so one occurrence cannot serve two needles.
    from = at + n.size();
  }
}

// Loaded means the file was used and left untouched. Repaired means the defaults were answered and
// written in its place.
enum class Outcome { Loaded, Repaired };

struct LoadCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  Outcome outcome;
  std::string logged;                                     // a line that must appear
  // Must be set when the outcome is Loaded, since the test dereferences it. Repaired cases are
  // compared with the default record instead.
  std::optional<LauncherSettings> answer = std::nullopt;  // for Loaded
  bool ip_warning = false;
  bool port_warning = false;
};

TEST_F(SettingsFileTest, LoadCases) {
  // What a load answers when the file lacks both server fields: the file's own values with the
  // address and port filled in.
  LauncherSettings with_defaults = required_record();
  with_defaults.server_ip = default_server_ip();
  with_defaults.server_port = 2106;
  // An empty address and a zero port count as present. They are answered as they stand, with no
  // default and no warning.
  LauncherSettings empty_ip = with_defaults;
  empty_ip.server_ip = "";
  LauncherSettings port_max = with_defaults;
  port_max.server_port = 65535;
  LauncherSettings port_zero = with_defaults;
  port_zero.server_port = 0;

  const std::string array = "[\"D:/Zeph\",true,\"en\",5,null,\"x64\",false,false,\"b\",null,null]";
  // The "missing dev_mode" text lacks architecture as well, and the error names that one because
  // it comes first in field order. In the invalid UTF-8 case 0xC3 announces a second byte that
  // 0x28 cannot be; it fails as a read error, before any parsing, and the file is still kept.
  const LoadCase cases[] = {
      {"no file", std::nullopt, Outcome::Repaired, "Settings file not found. Creating default settings."},
      {"required keys only", required_keys(), Outcome::Loaded, "Settings loaded successfully.", with_defaults, true,
       true},
      {"null server_ip", required_keys(",\"server_ip\":null,\"server_port\":2106"), Outcome::Loaded,
       "Settings loaded successfully.", with_defaults, true, false},
      {"empty server_ip", required_keys(",\"server_ip\":\"\",\"server_port\":2106"), Outcome::Loaded,
       "Settings loaded successfully.", empty_ip, false, false},
      {"port 0 stays", required_keys(",\"server_ip\":\"" + default_server_ip() + "\",\"server_port\":0"),
       Outcome::Loaded, "Settings loaded successfully.", port_zero, false, false},
      {"port 65535", required_keys(",\"server_port\":65535"), Outcome::Loaded, "Settings loaded successfully.",
       port_max, true, false},
      {"port 65536", required_keys(",\"server_port\":65536"), Outcome::Repaired,
       "Failed to parse settings file: invalid value: integer `65536`, expected u16"},
      {"port -1", required_keys(",\"server_port\":-1"), Outcome::Repaired,
       "Failed to parse settings file: invalid value: integer `-1`, expected u16"},
      {"port 2106.5", required_keys(",\"server_port\":2106.5"), Outcome::Repaired,
       "Failed to parse settings file: invalid type: floating point `2106.5`, expected u16"},
      {"missing dev_mode", "{\"game_path\":\"\",\"auto_update\":false,\"language\":\"\",\"last_check\":0}",
       Outcome::Repaired, "Failed to parse settings file: missing field `architecture`"},
      {"unknown keys", required_keys(",\"theme\":\"dark\""), Outcome::Loaded, "Settings loaded successfully.",
       with_defaults, true, true},
      {"empty file", "", Outcome::Repaired, "Failed to parse settings file: EOF while parsing a value"},
      {"byte-order mark", "\xEF\xBB\xBF" + required_keys(), Outcome::Repaired, "Failed to parse settings file: "},
      {"comment", "/* mine */" + required_keys(), Outcome::Repaired, "Failed to parse settings file: "},
      {"trailing comma", required_keys(",\"server_port\":1,"), Outcome::Repaired, "Failed to parse settings file: "},
      {"text after the brace", required_keys() + "\n}", Outcome::Repaired,
       "Failed to parse settings file: trailing characters"},
      {"blanks after the brace", required_keys() + "  \r\n\n\t", Outcome::Loaded, "Settings loaded successfully.",
       with_defaults, true, true},
      {"invalid UTF-8", required_keys(",\"username\":\"\xC3\x28\""), Outcome::Repaired,
       "Failed to read settings file: stream did not contain valid UTF-8"},
      {"eleven-element array", array, Outcome::Loaded, "Settings loaded successfully.", with_defaults, true, true},
      {"ten elements", "[\"D:/Zeph\",true,\"en\",5,null,\"x64\",false,false,\"b\",null]", Outcome::Repaired,
       "Failed to parse settings file: invalid length 10, expected struct LauncherSettings with 11 elements"},
      {"twelve elements", "[\"D:/Zeph\",true,\"en\",5,null,\"x64\",false,false,\"b\",null,null,1]", Outcome::Repaired,
       "Failed to parse settings file: trailing characters"},
  };

  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folder, so "no file" also means no folder, and no kept copy
    // from an earlier case can satisfy a check.
    fs::remove_all(dir_);
    if (c.content) put(*c.content);

    StdoutCapture out;
    auto r = load_settings(app_);
    std::string log = out.text();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(log.find("Loading launcher settings..."), std::string::npos);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;

    if (c.outcome == Outcome::Loaded) {
      EXPECT_EQ(*r, *c.answer);
      // A save prints this line first, so its absence shows that the load did not save.
      EXPECT_EQ(log.find("Received settings to save: "), std::string::npos) << "a good file is not rewritten";
      // Holds even when defaults were filled in: they go into the answer and not into the file.
      EXPECT_EQ(testing::SandboxedTest::read_file(file()), *c.content);
      // Compares two truth values, so a warning that appears when it should not fails the test as
      // well.
      EXPECT_EQ(log.find("Server IP not found in settings, applying default.") != std::string::npos, c.ip_warning);
      EXPECT_EQ(log.find("Server Port not found in settings, applying default.") != std::string::npos, c.port_warning);
      if (c.ip_warning && c.port_warning) {
        expect_in_order(log, {"Settings loaded successfully.", "Server IP not found in settings, applying default.",
                              "Server Port not found in settings, applying default."});
      }
      EXPECT_FALSE(fs::exists(broken()));
    } else {
      EXPECT_EQ(*r, default_launcher_settings());
      EXPECT_EQ(testing::SandboxedTest::read_file(file()), text_of(default_launcher_settings()));
      EXPECT_EQ(log.find("Settings loaded successfully."), std::string::npos);
      EXPECT_EQ(log.find("not found in settings"), std::string::npos);
      // The reason is logged before the repair, and the repair prints the same lines as an
      // ordinary save.
      expect_in_order(log, {c.logged, "Received settings to save: ", "Saving launcher settings...",
                            "Settings successfully saved to " + file().string()});
      if (c.content) {
        // The player's file is kept beside the new default, byte for byte.
        EXPECT_EQ(testing::SandboxedTest::read_file(broken()), *c.content);
        EXPECT_NE(log.find("(the file was kept as '" + broken().string() + "'). Using default settings."),
                  std::string::npos)
            << log;
      } else {
        // Without a file there was nothing to keep.
        EXPECT_FALSE(fs::exists(broken()));
      }
    }
  }
}

TEST_F(SettingsFileTest, FolderInPlaceOfTheFile) {
  // Creates a directory under the settings file's own name, so that both reading and writing fail
  // with EISDIR, errno 21 on Linux.
  fs::create_directories(file());
  StdoutCapture out;
  auto r = load_settings(app_);
  std::string log = out.text();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, default_launcher_settings());
  const std::string eisdir = "Is a directory (os error 21)";
  // Three lines in order: the load's read error, the save's own error, and the load's report
  // wrapping that error. The load still succeeds with the defaults.
  expect_in_order(log, {"Failed to read settings file: " + eisdir + ". Using default settings.",
                        "Failed to write settings file to " + file().string() + ": " + eisdir,
                        "Failed to save default settings after read error: Failed to write settings file to " +
                            file().string() + ": " + eisdir});
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"launcher_settings.json"}) << "no temporary file is left";
}

// A pipe blocks a reader and a device never ends: both are unreadable files,
// replaced by the defaults, and the device is left alone.
TEST_F(SettingsFileTest, PipeOrDeviceInPlaceOfTheFile) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "/dev/zero");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (pipe) {
      ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", file());
    }
    StdoutCapture out;
    auto r = load_settings(app_);
    std::string log = out.text();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, default_launcher_settings());
    // The load must find out what kind of file it has before reading to the end, or this test
    // would hang.
    EXPECT_NE(log.find("Failed to read settings file: not a regular file"), std::string::npos) << log;
    // By now the name leads to a regular file. For the device this means the link itself was
    // replaced and not written through.
    EXPECT_EQ(read_file(file()), text_of(default_launcher_settings()));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  }
}

// Temporary files of a save that was killed are removed by the next save; one
// that a running save holds locked stays.
TEST_F(SettingsFileTest, StaleTemporaryFilesOfAKilledSaveAreRemoved) {
  fs::create_directories(dir_);
  fflush(stdout);
  // Forks a child that exits at once and is then reaped. Its number belongs to a process that has
  // ended, which makes a believable owner for the stale file.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string stale = ".launcher_settings.json.tmp-" + std::to_string(gone) + "-3";
  // Process 1 exists, and the lock taken below marks the file as in use.
  const std::string held = ".launcher_settings.json.tmp-1-0";
  // Same ended process but another base name: the clean-up must keep to temporaries of the
  // settings file.
  const std::string unrelated = ".notes.json.tmp-" + std::to_string(gone) + "-0";
  for (const std::string& name : {stale, held, unrelated}) write_file(dir_ / name, "partial");
  const int lock = ::open((dir_ / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file, not to the process. The save opens the file for itself and
  // so meets the lock even though it runs in this same process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  StdoutCapture out;
  ASSERT_TRUE(save_settings(app_, default_launcher_settings()).ok());
  // Only the stale file is gone; the locked one and the unrelated one stay beside the new settings
  // file.
  std::vector<std::string> expected{held, unrelated, "launcher_settings.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(), expected);
  ::close(lock);
}

TEST_F(SettingsFileTest, OlderBrokenCopyIsReplaced) {
  StdoutCapture out;
  put("first broken");
  (void)load_settings(app_);
  // Overwrites the defaults the first load wrote, so the second load finds a broken file again and
  // an older copy already in place.
  put("second broken");
  (void)load_settings(app_);
  EXPECT_EQ(read_file(broken()), "second broken");
  EXPECT_EQ(read_file(file()), text_of(default_launcher_settings()));
}

TEST_F(SettingsFileTest, BrokenFileThatCannotBeKeptIsSaidSo) {
  put("");
  // A file cannot be renamed onto a directory, so keeping the broken file fails with EISDIR.
  fs::create_directories(broken() / "occupied");
  StdoutCapture out;
  auto r = load_settings(app_);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(out.text().find("Failed to parse settings file: EOF while parsing a value at line 1 column 0 (could "
                            "not keep the file as '" +
                            broken().string() + "': Is a directory (os error 21)). Using default settings."),
            std::string::npos)
      << out.text();
  // Failing to keep the copy does not stop the repair: the defaults are written all the same.
  EXPECT_EQ(read_file(file()), text_of(default_launcher_settings()));
}

TEST_F(SettingsFileTest, SaveWritesTheFileAndItsLines) {
  LauncherSettings s = required_record();
  s.username = "me";
  StdoutCapture out;
  ASSERT_TRUE(save_settings(app_, s).ok());
  // The first save has to create the folder and the file, the second replaces a file that exists.
  ASSERT_TRUE(save_settings(app_, s).ok());
  std::string log = out.text();
  EXPECT_EQ(read_file(file()), text_of(s));
  expect_in_order(log, {"Received settings to save: " + settings_text_form(s) + "\n", "Saving launcher settings...",
                        "Settings successfully saved to " + file().string() + "\n"});
  // The standard-output line is a plain line, not a log line.
  EXPECT_EQ(log.find("Received settings to save: "), 0u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"launcher_settings.json"});
}

TEST_F(SettingsFileTest, RecordThatCannotBeSerialisedLeavesTheFile) {
  put("old");
  LauncherSettings s = default_launcher_settings();
  // A lead byte with its second byte missing, which is reported as incomplete and not as an
  // invalid byte.
  s.language = "\xC3";
  StdoutCapture out;
  auto r = save_settings(app_, s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to serialize settings: incomplete UTF-8 string; last byte: 0xC3");
  EXPECT_NE(out.text().find("[ERROR]"), std::string::npos);
  // The logged line ends with the very text that is returned to the caller.
  EXPECT_NE(out.text().find(" " + r.error() + "\n"), std::string::npos);
  // Serialising comes before any writing, so a refused record cannot harm the file.
  EXPECT_EQ(read_file(file()), "old");
}

TEST_F(SettingsFileTest, SaveThenLoadKeepsNullOptionalsInTheFile) {
  LauncherSettings s = required_record();  // server_ip and server_port absent
  StdoutCapture out;
  ASSERT_TRUE(save_settings(app_, s).ok());
  auto r = load_settings(app_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->server_ip, default_server_ip());
  EXPECT_EQ(r->server_port, 2106);
  // The file still says null for both server fields, so a later load fills them in afresh.
  EXPECT_EQ(read_file(file()), text_of(s)) << "the defaults are not written back";
}

TEST_F(SettingsFileTest, SaveKeepsPermissionsAndFollowsALink) {
  fs::create_directories(dir_);
  fs::path real = sandbox() / "dotfiles" / "settings.json";
  write_file("dotfiles/settings.json", "{}");
  ::chmod(real.c_str(), 0640);
  // Renaming a new file over the link would turn the link into a plain file. The save has to find
  // the target and replace that.
  fs::create_symlink(real, file());

  StdoutCapture out;
  ASSERT_TRUE(save_settings(app_, default_launcher_settings()).ok());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(real), text_of(default_launcher_settings()));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask keeps all the permission bits. 0640 is not what a new file gets under the common
  // umask of 022, which would be 0644, so a replacement that forgot the old mode shows.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A save killed at any moment leaves either the old or the new file, never a
// truncated or mixed one.
TEST_F(SettingsFileTest, KilledWriterLeavesACompleteFile) {
  LauncherSettings a = default_launcher_settings();
  // One mebibyte of a single letter. Both texts have the same length, so a mixture of the two is
  // caught by its content, and the size gives the kill time to land within a write.
  a.game_path = std::string(1 << 20, 'a');
  LauncherSettings b = default_launcher_settings();
  b.game_path = std::string(1 << 20, 'b');
  const std::string text_a = text_of(a);
  const std::string text_b = text_of(b);
  {
    StdoutCapture out;
    ASSERT_TRUE(save_settings(app_, a).ok());
  }

  for (int round = 0; round < 5; ++round) {
    // The child uses this pipe to tell the parent that its saves are under way.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDOUT_FILENO);
      ::close(ready[0]);
      // Runs until the kill. Even rounds save b and odd ones a, so the signal sent after i == 1
      // follows one complete save of each.
      for (int i = 0;; ++i) {
        (void)save_settings(app_, i % 2 ? a : b);
        if (i == 1) {
          char c = 1;
          (void)!::write(ready[1], &c, 1);
        }
      }
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child writes its byte. The parent has closed its own write end, so a child
    // that died early gives 0 here and not an endless wait.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is saving in a loop by now
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    // The pause before this grows by 7 ms a round, from 3 ms to 31 ms, so the kills hit different
    // moments of the loop.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Reaps the child, so that its process number no longer belongs to a process when a later save
    // looks for stale files.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string now = read_file(file());
    // Either text will do, as the kill may fall before or after a replacement; anything else is a
    // torn file.
    EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
  }
  // Whatever the killed saves left behind goes with the next save.
  StdoutCapture out;
  ASSERT_TRUE(save_settings(app_, a).ok());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"launcher_settings.json"});
}

// A write that runs out of room (here: the file size limit) fails the save and
// leaves the previous file as it was.
TEST_F(SettingsFileTest, FailedWriteKeepsTheOldFile) {
  const std::string old_text = text_of(default_launcher_settings());
  {
    StdoutCapture out;
    ASSERT_TRUE(save_settings(app_, default_launcher_settings()).ok());
  }
  LauncherSettings big = default_launcher_settings();
  // 64 KiB of path against the 4096-byte limit set below, so the write is certain to run into it.
  big.game_path = std::string(64 * 1024, 'x');

  // Done in a child because the limit covers the whole process and, without privileges, a lowered
  // hard limit cannot be raised again.
  auto child = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit alike. Going past it raises SIGXFSZ, which would end the process by
    // default; with the signal ignored, the write fails with EFBIG, errno 27, instead.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = save_settings(app_, big);
    return r.ok() ? std::string("saved") : r.error();
  });

  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(child.text, "Failed to write settings file to " + file().string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(file()), old_text);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"launcher_settings.json"}) << "the temporary file is removed";
}

TEST_F(SettingsFileTest, ConcurrentSavesLeaveOneWholeFile) {
  std::vector<std::string> texts;
  std::vector<std::thread> writers;
  StdoutCapture out;
  // Six writers with 15 saves each, 90 in all, on the same file.
  for (int t = 0; t < 6; ++t) {
    LauncherSettings s = default_launcher_settings();
    // Each writer has its own letter and length, 20000 to 20005, so a mixture or a leftover tail
    // from a longer text matches none of the six.
    s.game_path = std::string(20000 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
    texts.push_back(text_of(s));
    // Takes the record by value, because the loop's own one is gone before the thread is done.
    writers.emplace_back([this, s] {
      for (int i = 0; i < 15; ++i) EXPECT_TRUE(save_settings(app_, s).ok());
    });
  }
  for (auto& w : writers) w.join();
  std::string now = read_file(file());
  // Which writer comes last is left open; the file only has to be one of the texts in full.
  EXPECT_NE(std::find(texts.begin(), texts.end(), now), texts.end());
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"launcher_settings.json"});
}

TEST_F(SettingsFileTest, NoConfigFolder) {
  auto app = FakeApp::create(std::nullopt);
  {
    StdoutCapture out;
    auto r = load_settings(app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not determine app config directory");
    std::string log = out.text();
    EXPECT_NE(log.find("Loading launcher settings..."), std::string::npos);
    // One newline is one line: the load's opening line. The error goes to the caller and is not
    // logged as well.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
  {
    StdoutCapture out;
    auto r = save_settings(app, default_launcher_settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not determine app config directory");
    std::string log = out.text();
    expect_in_order(log, {"Received settings to save: ", "Saving launcher settings..."});
    // Just the two opening lines; here too the error is returned without a log line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  }
}

TEST_F(SettingsFileTest, ConfigFolderCannotBeCreated) {
  // A regular file where a parent folder should be, so creating the folder below it fails with
  // ENOTDIR, errno 20 on Linux.
  write_file("blocker", "a file where a folder should be");
  fs::path dir = sandbox() / "blocker" / "com.orvanth.app.84";
  auto app = FakeApp::create(dir);
  StdoutCapture out;
  auto r = load_settings(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create config directory '" + dir.string() + "': Not a directory (os error 20)");
  auto p = settings_file_path(app);
  ASSERT_FALSE(p.ok());
  // The load passes the path lookup's error on word for word, adding nothing of its own.
  EXPECT_EQ(p.error(), r.error());
}

// Asking for the path has a side effect: the folder is created, but not the file in it.
TEST_F(SettingsFileTest, PathLookupCreatesTheFolder) {
  auto p = settings_file_path(app_);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, file());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_FALSE(fs::exists(file()));
}

// Runs the same operations through the command dispatcher, as requests from the window "main", to
// check how arguments are read and how results and errors are answered.
class SettingsCommandTest : public SettingsFileTest {
 protected:
  CommandAnswer call(const std::string& command, json args) {
    testing::AnswerRecorder rec;
    dispatch_command(rec.invocation(app_->window("main"), command, std::move(args)));
    // Waits for the answer before reading it, so the helper does not rely on the command being
    // finished when dispatching returns.
    EXPECT_TRUE(rec.wait_for_answers(1));
    return rec.answers().at(0);
  }
};

TEST_F(SettingsCommandTest, LoadAnswersTheRecordObject) {
  put(required_keys());
  StdoutCapture out;
  auto a = call("load_settings", json::object());
  ASSERT_TRUE(a.resolved) << a.value.dump();
  LauncherSettings expected = required_record();
  expected.server_ip = default_server_ip();
  expected.server_port = 2106;
  // Compared as dumped text, so the order of the keys counts too.
  EXPECT_EQ(a.value.dump(), json(expected).dump());
}

TEST_F(SettingsCommandTest, LoadAnswersThePathError) {
  // Taken away after the app was made, so the command has to ask for the folder when it runs.
  app_->config_dir_ = std::nullopt;
  StdoutCapture out;
  auto a = call("load_settings", json::object());
  EXPECT_FALSE(a.resolved);
  // The failure is answered as a plain string, the same text load_settings returns.
  EXPECT_EQ(a.value, "Could not determine app config directory");
}

TEST_F(SettingsCommandTest, SaveWritesAndAnswersNull) {
  LauncherSettings s = required_record();
  json arg = s;
  // The command accepts the extra key, and the bytes compared at the end show that it does not
  // reach the file.
  arg["unknown_key"] = "dropped";
  StdoutCapture out;
  auto a = call("save_settings", json{{"settings", arg}});
  ASSERT_TRUE(a.resolved) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(read_file(file()), text_of(s));
}

TEST_F(SettingsCommandTest, SaveRefusesBadArgumentsAndWritesNothing) {
  struct Case {
    json args;
    std::string error;
  };
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  // The argument's name is case-sensitive, so "Settings" counts as missing. In the last case every
  // field after game_path is absent, and the first required one, auto_update, is named.
  const Case cases[] = {
      {json{{"settings", nullptr}}, prefix + "invalid type: null, expected struct LauncherSettings"},
      {json::object(), prefix + "command save_settings missing required key settings"},
      {json{{"Settings", json(default_launcher_settings())}},
       prefix + "command save_settings missing required key settings"},
      {json{{"settings", json::parse(R"(["",true,"",1,null,"",true,false,"",null])")}},
       prefix + "invalid length 10, expected struct LauncherSettings with 11 elements"},
      {json{{"settings", {{"game_path", ""}}}}, prefix + "missing field `auto_update`"},
  };
  StdoutCapture out;
  for (const Case& c : cases) {
    auto a = call("save_settings", c.args);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.value, c.error);
  }
  // Even looking up the path would create this folder, so its absence shows that the refusal came
  // before that.
  EXPECT_FALSE(fs::exists(dir_)) << "the body never ran";
  // A save prints the record it received first, so empty output is a second sign that none was
  // started.
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace hml
