// Folder operations and the atomic replace: what they leave on disk, and
// failures worded as the system's error.
#include "platform/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "support/child_text.h"
#include "support/sandbox.h"

namespace hml::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Fixture for the folder operations. Each test builds its files below sandbox(), calls one
// operation and then looks at the disk through std::filesystem, so the operations are not checked
// against themselves.
class FilesTest : public testing::SandboxedTest {
 protected:
  // Sorted because directory iteration has no promised order; two snapshots of one folder can then
  // be compared with ==. The iterator throws when the folder is absent, so callers check for it
  // first.
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The answer of one replace in a child process with the file size limit set.
std::string replace_in_child(const fs::path& path, const std::string& bytes, rlim_t size_limit) {
  // The size limit and the signal setting hold for a whole process, and a lowered hard limit
  // cannot be raised again without privilege. Set in the test process, they would spill over into
  // the tests that follow.
  auto child = testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, and that is error 27 in the first case.
    rlimit limit{size_limit, size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = replace_file_atomically(path, bytes);
    // No case expects "ok", so a replace that wrongly succeeds shows up as a mismatch of texts.
    return r.ok() ? std::string("ok") : r.error();
  });
  // A child killed by a signal may have sent part of its text or none, so a fixed sentence takes
  // its place and fails the comparison.
  return WIFEXITED(child.status) ? child.text : "the child did not end by itself";
}

// Each case makes a replace fail for another reason, then checks three things: the error's
// wording, the old content, and that the folder holds the same names as before.
TEST_F(FilesTest, FailedReplaceLeavesTheTargetAndNoTemporaries) {
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // returns the target
    std::string bytes;
    rlim_t size_limit;
    std::string error;
  };
  // 64 KiB is 65536 bytes, sixteen times the 4096 byte limit of the first case, so the write stops
  // part way, after some content may already be on disk.
  const std::string big(64 * 1024, 'x');
  const Case cases[] = {
      {"runs out of room", [this] { return write_file("room/t.txt", "old"); }, big, 4096,
       "File too large (os error 27)"},
      {"a folder in the target's place",
       [this] {
         // Writing a file below t.txt makes t.txt itself a folder, and one that is not empty.
         write_file("folder/t.txt/inside", "old");
         return sandbox() / "folder" / "t.txt";
       },
       "new", RLIM_INFINITY, "Is a directory (os error 21)"},
      {"no folder for the target", [this] { return sandbox() / "nowhere" / "t.txt"; }, "new", RLIM_INFINITY,
       "No such file or directory (os error 2)"},
      {"a NUL in the path",
       [this] {
         write_file("nul/t.txt", "old");
         // The s suffix keeps the NUL and the x; as a plain literal the text would end before the
         // NUL and nothing would be appended.
         return fs::path((sandbox() / "nul" / "t.txt").string() + "\0x"s);
       },
       "new", RLIM_INFINITY, "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.prepare();
    // c_str() ends at the first NUL. For the NUL case this gives nul/t.txt, the file that would be
    // hit if the path were cut there, so that file is the one watched.
    const fs::path folder = fs::path(target.native().c_str()).parent_path();
    const auto before = fs::exists(folder) ? names_in(folder) : std::vector<std::string>{};
    // Stays empty when the target is a folder or absent, and the content check below is then
    // skipped.
    const std::string old = fs::is_regular_file(target.native().c_str()) ? read_file(target.native().c_str()) : "";

    EXPECT_EQ(replace_in_child(target, c.bytes, c.size_limit), c.error);
    if (!old.empty()) {
      EXPECT_EQ(read_file(target.native().c_str()), old);
    }
    if (fs::exists(folder)) {
      EXPECT_EQ(names_in(folder), before) << "a temporary file is left";
    }
  }
}

// Links are listed under their own names, while is_folder tells about what they lead to. A
// dangling link leads to nothing, so it is listed as no folder and causes no error.
TEST_F(FilesTest, ListingNamesEveryEntryAndFollowsLinksForFolders) {
  write_file("list/file.txt", "f");
  fs::create_directories(sandbox() / "list" / "sub");
  fs::create_directories(sandbox() / "elsewhere");
  fs::create_directory_symlink(sandbox() / "elsewhere", sandbox() / "list" / "to-folder");
  fs::create_symlink(sandbox() / "list" / "file.txt", sandbox() / "list" / "to-file");
  fs::create_symlink(sandbox() / "gone", sandbox() / "list" / "dangling");

  auto listed = list_folder(sandbox() / "list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::pair<std::string, bool>> got;
  for (const FolderEntry& e : *listed) got.emplace_back(e.name, e.is_folder);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, bool>> want{
      {"dangling", false}, {"file.txt", false}, {"sub", true}, {"to-file", false}, {"to-folder", true}};
  EXPECT_EQ(got, want);
}

TEST_F(FilesTest, RemovingATreeRemovesLinksNotWhatTheyLeadTo) {
  write_file("keep/precious.txt", "p");
  write_file("tree/a/b/c.txt", "c");
  // The link sits two levels down, so the removal meets it while descending and not as its
  // starting point.
  fs::create_directory_symlink(sandbox() / "keep", sandbox() / "tree" / "a" / "link");

  ASSERT_TRUE(remove_tree(sandbox() / "tree").ok());
  // symlink_status does not follow links, so this asks whether the entry itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox() / "tree")));
  EXPECT_EQ(read_file(sandbox() / "keep" / "precious.txt"), "p");
}

TEST_F(FilesTest, ReplacingOperationsOverwriteAndRemovingNothingSucceeds) {
  const fs::path a = write_file("a.txt", "new");
  const fs::path b = write_file("b.txt", "old");
  ASSERT_TRUE(copy_regular_file(a, b).ok());
  EXPECT_EQ(read_file(b), "new");
  EXPECT_EQ(read_file(a), "new");

  const fs::path c = write_file("c.txt", "old");
  // The target exists already: c.txt takes the content of a.txt, and the old name disappears,
  // unlike after the copy above.
  ASSERT_TRUE(rename_entry(a, c).ok());
  EXPECT_EQ(read_file(c), "new");
  EXPECT_FALSE(fs::exists(a));

  EXPECT_TRUE(remove_entry(sandbox() / "never-there").ok());
  EXPECT_TRUE(remove_tree(sandbox() / "never-there").ok());
  ASSERT_TRUE(create_folder(sandbox() / "made").ok());
  EXPECT_TRUE(create_folder(sandbox() / "made").ok()) << "a folder already there is no error";
  EXPECT_TRUE(fs::is_directory(sandbox() / "made"));
}

TEST_F(FilesTest, FailuresCarryTheSystemsError) {
  const fs::path file = write_file("file.txt", "f");
  write_file("full/x", "x");
  fs::create_directories(sandbox() / "dir");
  const fs::path missing = sandbox() / "missing";
  // Cut at the NUL, this path would name the existing file.txt. The check at the end of the test
  // would then notice a removal or an overwrite.
  const fs::path nul = fs::path(file.string() + "\0x"s);
  struct Case {
    const char* name;
    std::function<Result<void>()> run;
    std::string error;
  };
  // Drops the listing and keeps the error, so that this call fits the Result<void> that Case::run
  // returns.
  auto listing = [](const fs::path& p) -> Result<void> {
    auto r = list_folder(p);
    if (!r) return std::move(r).take_error();
    return {};
  };
  // Carries the error of either step. On Linux a plain read-only open accepts a folder and only
  // the read fails with EISDIR, so opening alone would not be enough for that case.
  auto reading = [](const fs::path& p) -> Result<void> {
    auto file = ReadOnlyFile::open(p);
    if (!file) return std::move(file).take_error();
    auto r = file->read_to_end();
    if (!r) return std::move(r).take_error();
    return {};
  };
  const std::string enoent = "No such file or directory (os error 2)";
  const std::string nul_text = "file name contained an unexpected NUL byte";
  const Case cases[] = {
      {"folder without a parent", [&] { return create_folder(missing / "x"); }, enoent},
      {"folder where a file is", [&] { return create_folder(file); }, "File exists (os error 17)"},
      {"folders through a file", [&] { return create_folders(file / "x"); }, "Not a directory (os error 20)"},
      {"listing nothing", [&] { return listing(missing); }, enoent},
      {"listing a file", [&] { return listing(file); }, "Not a directory (os error 20)"},
      {"removing a full folder", [&] { return remove_entry(sandbox() / "full"); }, "Directory not empty (os error 39)"},
      {"renaming nothing", [&] { return rename_entry(missing, sandbox() / "y"); }, enoent},
      {"renaming a file over a folder", [&] { return rename_entry(file, sandbox() / "dir"); },
       "Is a directory (os error 21)"},
      {"copying nothing", [&] { return copy_regular_file(missing, sandbox() / "y"); }, enoent},
      {"copying into no folder", [&] { return copy_regular_file(file, missing / "y"); }, enoent},
      {"reading a folder", [&] { return reading(sandbox() / "dir"); }, "Is a directory (os error 21)"},
      {"NUL: one folder", [&] { return create_folder(nul); }, nul_text},
      {"NUL: listing", [&] { return listing(nul); }, nul_text},
      {"NUL: removing", [&] { return remove_entry(nul); }, nul_text},
      {"NUL: removing a tree", [&] { return remove_tree(nul); }, nul_text},
      {"NUL: renaming", [&] { return rename_entry(file, nul); }, nul_text},
      {"NUL: copying", [&] { return copy_regular_file(nul, sandbox() / "y"); }, nul_text},
  };
  for (const Case& c : cases) {
    auto r = c.run();
    // A fatal check, because the next line asks for an error, which only a failed result has.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(read_file(file), "f") << "no failing call touched the file";
}

}  // namespace
}  // namespace hml::platform
