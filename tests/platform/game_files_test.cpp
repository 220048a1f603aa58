/*
 * Exercises lookups, opens, folder creation and replacements below a game folder, on real files,
 * links and pipes in a sandbox. A GameFolder is built on a root and then asked by relative name;
 * after a failed length, last_error holds the errno value and is read before the next call. A
 * replacement is begun, written and committed, and until the commit the old entry stays in place.
 * The tests with links share a fixture that puts targets inside and outside the game folder and
 * checks after each test that the outside is unchanged. The walk for older kernels is called
 * directly on a root descriptor, so it is covered on newer kernels too.
 */
#include "platform/game_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/beneath.h"
#include "platform/files.h"
#include "support/sandbox.h"

namespace hml::platform {
namespace {

namespace fs = std::filesystem;
using GameFilesTest = testing::SandboxedTest;

// The files are 1, 2, 3 and 4 bytes long, so an answer taken from the wrong folder shows as a
// wrong number. One GameFolder serves all cases, and w.pak is asked again at the end, after three
// failures, to show that these leave nothing behind that spoils a later lookup.
TEST_F(GameFilesTest, FolderLengthsFollowTheParentsInAnyOrder) {
  write_file("top.bin", "1");
  write_file("Data/a.pak", "22");
  write_file("Data/World/w.pak", "333");
  write_file("Data/b.pak", "4444");
  GameFolder folder(sandbox());
  struct Case {
    const char* relative;
    std::optional<std::uint64_t> length;
    int error;
  };
  // Parents change back and forth, so a kept handle must never answer for another folder.
  const Case cases[] = {
      {"top.bin", 1, 0},          {"Data/a.pak", 2, 0},         {"Data/World/w.pak", 3, 0},
      {"Data/b.pak", 4, 0},       {"Data/missing", {}, ENOENT}, {"Nope/x", {}, ENOENT},
      {"top.bin/x", {}, ENOTDIR}, {"Data/World/w.pak", 3, 0},
  };
  for (const Case& c : cases) {
    const auto length = folder.length(c.relative);
    // Tests whether a length is expected at all, not whether it is zero.
    if (c.length) {
      ASSERT_TRUE(length.has_value()) << c.relative;
      EXPECT_EQ(*length, *c.length) << c.relative;
    } else {
      EXPECT_FALSE(length.has_value()) << c.relative;
      EXPECT_EQ(folder.last_error(), c.error) << c.relative;
    }
  }
  EXPECT_TRUE(folder.exists("Data/World"));
  EXPECT_TRUE(path_exists(sandbox() / "Data/a.pak"));
  EXPECT_FALSE(path_exists(sandbox() / "Data/none"));
}

// Construction on an absent root reports nothing; the failure comes out with the first question,
// as ENOENT.
TEST_F(GameFilesTest, FolderWithoutRootHandleStillAnswers) {
  GameFolder folder(sandbox() / "absent");
  EXPECT_FALSE(folder.length("x").has_value());
  EXPECT_EQ(folder.last_error(), ENOENT);
}

TEST_F(GameFilesTest, StreamingOpenRefusesWhatIsNoRegularFile) {
  const fs::path file = write_file("f.bin", "abc");
  fs::create_directories(sandbox() / "dir");
  // A pipe that nobody has opened for writing, used below.
  ASSERT_EQ(::mkfifo((sandbox() / "pipe").c_str(), 0644), 0);

  auto opened = ReadOnlyFile::open_regular(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  unsigned char buffer[8] = {};
  auto n = opened->read(buffer, sizeof buffer);
  ASSERT_TRUE(n.ok()) << n.error();
  // The buffer has room for 8 bytes and the file holds 3: a short read gives its count and is no
  // error.
  EXPECT_EQ(*n, 3u);

  auto dir = ReadOnlyFile::open_regular(sandbox() / "dir");
  ASSERT_FALSE(dir.ok());
  // A read-only open(2) would accept a folder, so this refusal needs a look at the type of what
  // was opened.
  EXPECT_EQ(dir.error(), os_error_text(EISDIR));
  // Without a writer, a blocking open would never return.
  auto pipe = ReadOnlyFile::open_regular(sandbox() / "pipe");
  ASSERT_FALSE(pipe.ok());
  // The system has no error for this case: a non-blocking read-only open of a pipe succeeds at
  // once. The text is therefore the project's own.
  EXPECT_EQ(pipe.error(), "not a regular file");
  auto missing = ReadOnlyFile::open_regular(sandbox() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(GameFilesTest, NonBlockingCreateSetsProgramBitsAndRefusesPipes) {
  const fs::path plain = sandbox() / "plain.bin";
  const fs::path program = write_file("program.bin", "old content");
  ASSERT_TRUE(WritableFile::create_nonblocking(plain, false).ok());
  // program.bin exists with 11 bytes. Reading back exactly "new" shows that the old content was
  // cut off and not just overwritten at the front.
  auto out = WritableFile::create_nonblocking(program, true);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->write_all("new").ok());
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(fs::status(plain).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The whole mode is compared: 0755, which is all rights for the owner and read and execute for
  // group and others.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                    fs::perms::group_exec | fs::perms::others_read |
                                                                    fs::perms::others_exec);

  // Without a reader, a blocking open would never return.
  ASSERT_EQ(::mkfifo((sandbox() / "pipe").c_str(), 0644), 0);
  auto pipe = WritableFile::create_nonblocking(sandbox() / "pipe", false);
  ASSERT_FALSE(pipe.ok());
  // ENXIO is what open(2) gives for a non-blocking, write-only open of a pipe without a reader.
  EXPECT_EQ(pipe.error(), os_error_text(ENXIO));
}

// A game folder whose links lead to a file and a folder outside it, and to
// places inside it.
class ConfinedFolderTest : public testing::SandboxedTest {
 protected:
  // Builds game/ and outside/ side by side. The links differ in form, absolute or relative, and in
  // target, file or folder, since each could slip past a check made for another.
  void SetUp() override {
    SandboxedTest::SetUp();
    game_ = sandbox() / "game";
    outside_file_ = write_file("outside/secret.bin", "outside content");
    write_file("outside/World/World.pak", "outside world");
    write_file("game/Data/data.pak", "data");
    fs::create_directories(game_ / "Data/ui");
    fs::create_symlink(outside_file_, game_ / "Data/ui/ui.pak");
    // Relative links start from the folder that holds them: from game/Data/ui, three steps up lead
    // through Data and game to the sandbox, and then down into outside.
    fs::create_symlink("../../../outside/secret.bin", game_ / "Data/ui/relative.pak");
    fs::create_symlink(sandbox() / "outside/World", game_ / "Data/World");
    // Also has a step upwards but ends at Data/data.pak, so ".." in a link is no reason for
    // refusal by itself.
    fs::create_symlink("../data.pak", game_ / "Data/ui/inside.pak");
    fs::create_symlink("ui", game_ / "Data/ui_link");
  }
  void TearDown() override {
    // Nothing outside the game folder changed.
    EXPECT_EQ(read_file(outside_file_), "outside content");
    EXPECT_EQ(read_file(sandbox() / "outside/World/World.pak"), "outside world");
    std::vector<std::string> outside;
    for (const auto& e : fs::recursive_directory_iterator(sandbox() / "outside")) outside.push_back(e.path().string());
    // The three entries are secret.bin, the folder World and World.pak in it. A file or folder
    // created through a link would raise the count.
    EXPECT_EQ(outside.size(), 3u);
    SandboxedTest::TearDown();
  }

  fs::path game_;
  fs::path outside_file_;
};

TEST_F(ConfinedFolderTest, NamesThatLeadOutsideCountAsMissing) {
  GameFolder folder(game_);
  struct Case {
    const char* relative;
    std::optional<std::uint64_t> length;
    int error;
  };
  // EXDEV marks names that leave the game folder, ENOENT those that are simply absent. The name
  // through ui_link passes two links, both inside, and reaches the 4 bytes of data.pak.
  const Case cases[] = {
      {"Data/data.pak", 4, 0},           {"Data/ui/ui.pak", {}, EXDEV},       {"Data/ui/relative.pak", {}, EXDEV},
      {"Data/World", {}, EXDEV},         {"Data/World/World.pak", {}, EXDEV}, {"Data/ui/inside.pak", 4, 0},
      {"Data/ui_link/inside.pak", 4, 0}, {"Data/ui/none", {}, ENOENT},
  };
  for (const Case& c : cases) {
    const auto length = folder.length(c.relative);
    EXPECT_EQ(length, c.length) << c.relative;
    if (!c.length) {
      EXPECT_EQ(folder.last_error(), c.error) << c.relative;
    }
  }
  for (const char* name : {"Data/ui/ui.pak", "Data/World/World.pak"}) {
    auto opened = folder.open_regular(name);
    ASSERT_FALSE(opened.ok()) << name;
    // Opening words the refusal with the full relative name, in place of the system's text for
    // EXDEV.
    EXPECT_EQ(opened.error(), std::string(name) + " leads outside the game folder");
  }
  EXPECT_TRUE(folder.open_regular("Data/ui/inside.pak").ok());
}

TEST_F(ConfinedFolderTest, FolderCreationNamesTheFolderThatLeadsOutside) {
  GameFolder folder(game_);
  auto made = folder.create_folders("Data/World/Maps/North");
  ASSERT_FALSE(made.ok());
  // The message stops at the part of the path that leaves the game folder, not at the full name
  // asked for.
  EXPECT_EQ(made.error(), "Data/World leads outside the game folder");
  EXPECT_FALSE(fs::exists(sandbox() / "outside/World/Maps"));
  // A link that stays inside is followed, so the new folders appear in Data/ui, where it leads.
  ASSERT_TRUE(folder.create_folders("Data/ui_link/fonts/bold").ok());
  EXPECT_TRUE(fs::is_directory(game_ / "Data/ui/fonts/bold"));
  ASSERT_TRUE(folder.create_folders("Data/new/deep").ok());
  EXPECT_TRUE(fs::is_directory(game_ / "Data/new/deep"));
}

TEST_F(ConfinedFolderTest, ReplacementReplacesTheLinkItselfOnlyOnCommit) {
  GameFolder folder(game_);
  {
    // The end of the block destroys this replacement without a commit, after half of its content
    // was written.
    auto dropped = folder.begin_replacement("Data/ui/ui.pak", false);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    ASSERT_TRUE(dropped->write_all("half").ok());
  }
  EXPECT_TRUE(fs::is_symlink(game_ / "Data/ui/ui.pak")) << "dropped unfinished: nothing replaced";
  auto replacement = folder.begin_replacement("Data/ui/ui.pak", true);
  ASSERT_TRUE(replacement.ok()) << replacement.error();
  ASSERT_TRUE(replacement->write_all("new ui").ok());
  // Opened before the commit and read after it: the reader must still give the 6 bytes of "new ui"
  // once the content has its final name.
  auto reader = replacement->open_for_reading();
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_TRUE(replacement->commit().ok());
  // The link itself was replaced by a regular file. Writing through it would have changed
  // secret.bin, which TearDown would report.
  EXPECT_FALSE(fs::is_symlink(game_ / "Data/ui/ui.pak"));
  EXPECT_EQ(read_file(game_ / "Data/ui/ui.pak"), "new ui");
  EXPECT_NE(fs::status(game_ / "Data/ui/ui.pak").permissions() & fs::perms::owner_exec, fs::perms::none);
  unsigned char buffer[16] = {};
  EXPECT_EQ(*reader->read(buffer, sizeof buffer), 6u);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(game_ / "Data/ui")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"inside.pak", "relative.pak", "ui.pak"})) << "no temporary file is left";

  // Only a link in the last place is replaced. One on the way there is refused, as World.pak would
  // otherwise be replaced outside.
  auto through = folder.begin_replacement("Data/World/World.pak", false);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), "Data/World leads outside the game folder");
  fs::create_directories(game_ / "Data/folder.pak");
  auto onto_folder = folder.begin_replacement("Data/folder.pak", false);
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(), os_error_text(EISDIR));
}

// The walk for kernels without openat2 refuses every link, inside ones too.
TEST_F(ConfinedFolderTest, WalkWithoutTheKernelsCheckRefusesEveryLink) {
  // O_PATH gives a descriptor that cannot be read but can serve as the starting point for opens
  // relative to it.
  const int root = ::open(game_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  struct Case {
    const char* relative;
    int flags;
    int error;  // 0: opens
  };
  // Empty parts and "." are skipped, and an empty name opens the root itself. ".." and absolute
  // paths give EXDEV, even when the path would end inside. The O_PATH case on ui.pak matters
  // because O_PATH with O_NOFOLLOW opens a link itself and reports no error.
  const Case cases[] = {
      {"Data/data.pak", O_RDONLY, 0},
      {"Data//./data.pak", O_PATH, 0},
      {"Data", O_PATH | O_DIRECTORY, 0},
      {"", O_PATH | O_DIRECTORY, 0},
      {"Data/ui/ui.pak", O_RDONLY, EXDEV},
      {"Data/ui/ui.pak", O_PATH, EXDEV},
      {"Data/World/World.pak", O_RDONLY, EXDEV},
      {"Data/World", O_PATH | O_DIRECTORY, EXDEV},
      {"Data/ui/inside.pak", O_RDONLY, EXDEV},
      {"Data/../Data/data.pak", O_RDONLY, EXDEV},
      {"/etc/hostname", O_RDONLY, EXDEV},
      {"Data/none", O_RDONLY, ENOENT},
      {"Data/data.pak/x", O_RDONLY, ENOTDIR},
  };
  for (const Case& c : cases) {
    // Cleared so that a value left by an earlier case cannot pass for this one's.
    errno = 0;
    const int fd = open_beneath_walk(root, c.relative, c.flags);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << c.relative << ": " << std::strerror(errno);
    } else {
      EXPECT_EQ(fd, -1) << c.relative;
      EXPECT_EQ(errno, c.error) << c.relative;
    }
    if (fd >= 0) ::close(fd);
  }
  // The kernel's own check follows the inside link.
  const int inside = open_beneath(root, "Data/ui/inside.pak", O_RDONLY);
  // The walk above refused this same name with EXDEV.
  EXPECT_GE(inside, 0);
  if (inside >= 0) ::close(inside);
  ::close(root);
}

TEST_F(GameFilesTest, NulInARootOrANameNamesNothing) {
  write_file("game/Data/a.pak", "a");
  // Cut at the NUL, this root would be the real game folder, where Data/a.pak exists. Both checks
  // below would then find something.
  const std::string nul_root = (sandbox() / "game").string() + std::string(1, '\0') + "x";
  EXPECT_FALSE(path_exists(nul_root));
  GameFolder cut(nul_root);
  EXPECT_FALSE(cut.exists("Data/a.pak"));
  GameFolder folder(sandbox() / "game");
  // The length is given because the literal alone would end at the NUL: 10 characters for
  // Data/a.pak, the NUL and the x make 12.
  auto opened = folder.open_regular(std::string("Data/a.pak\0x", 12));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace hml::platform
