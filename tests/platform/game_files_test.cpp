#include "platform/game_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/sandbox.h"

namespace hml::platform {
namespace {

namespace fs = std::filesystem;
using GameFilesTest = testing::SandboxedTest;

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

TEST_F(GameFilesTest, FolderWithoutRootHandleStillAnswers) {
  GameFolder folder(sandbox() / "absent");
  EXPECT_FALSE(folder.length("x").has_value());
  EXPECT_EQ(folder.last_error(), ENOENT);
}

TEST_F(GameFilesTest, StreamingOpenRefusesWhatIsNoRegularFile) {
  const fs::path file = write_file("f.bin", "abc");
  fs::create_directories(sandbox() / "dir");
  ASSERT_EQ(::mkfifo((sandbox() / "pipe").c_str(), 0644), 0);

  auto opened = ReadOnlyFile::open_regular(file);
  ASSERT_TRUE(opened.ok()) << opened.error();
  unsigned char buffer[8] = {};
  auto n = opened->read(buffer, sizeof buffer);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 3u);

  auto dir = ReadOnlyFile::open_regular(sandbox() / "dir");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), os_error_text(EISDIR));
  // Without a writer, a blocking open would never return.
  auto pipe = ReadOnlyFile::open_regular(sandbox() / "pipe");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), "not a regular file");
  auto missing = ReadOnlyFile::open_regular(sandbox() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(GameFilesTest, NonBlockingCreateSetsProgramBitsAndRefusesPipes) {
  const fs::path plain = sandbox() / "plain.bin";
  const fs::path program = write_file("program.bin", "old content");
  ASSERT_TRUE(WritableFile::create_nonblocking(plain, false).ok());
  auto out = WritableFile::create_nonblocking(program, true);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE(out->write_all("new").ok());
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(fs::status(plain).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                    fs::perms::group_exec | fs::perms::others_read |
                                                                    fs::perms::others_exec);

  // Without a reader, a blocking open would never return.
  ASSERT_EQ(::mkfifo((sandbox() / "pipe").c_str(), 0644), 0);
  auto pipe = WritableFile::create_nonblocking(sandbox() / "pipe", false);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), os_error_text(ENXIO));
}

}  // namespace
}  // namespace hml::platform
