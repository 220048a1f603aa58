// The Fs module's operations over a sandboxed application folder: answers,
// the scope check of every path argument, and the system's error texts.
#include "shell/script_fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hml::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a sandbox with an "app" folder as the $APPDATA root and an "outside" folder
// beside it, which no operation may reach. Operations are called directly with the scope of the
// application's own Fs module.
class ScriptFsTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    roots.appdata = sandbox() / "app";
    fs::create_directories(*roots.appdata);
    fs::create_directories(sandbox() / "outside");
    // Canonical needs the folder to exist, so it follows the creation. Answers and error texts
    // carry the resolved path, and expected values built from the unresolved one would differ if
    // the sandbox lay behind a symbolic link.
    app = fs::canonical(*roots.appdata);
  }
  Result<json> run(FsOperation op, const json& args) { return op(FsRequest{args, roots, *module}); }
  // For calls that must succeed. A failure is recorded without ending the test and gives a null
  // json, so a comparison with nullptr can still pass while the test as a whole fails.
  json ok(FsOperation op, const json& args) {
    auto r = run(op, args);
    EXPECT_TRUE(r.ok()) << args.dump() << ": " << r.error();
    return r ? *r : json();
  }

  FsRoots roots;
  fs::path app;  // the real application folder
  const ScriptModule* module = find_script_module(app_context(), "Fs");
};

TEST_F(ScriptFsTest, RoundTripThroughTheApplicationFolder) {
  EXPECT_EQ(ok(fs_create_dir, {{"path", "$APPDATA/a/b"}, {"recursive", true}}), nullptr);
  // The text is "h" and an e with acute accent in UTF-8, three bytes in all. Reading it as text
  // gives the same string back, while the binary read gives the array 104, 195, 169.
  EXPECT_EQ(ok(fs_write_text_file, {{"path", "$APPDATA/a/b/n.txt"}, {"contents", "h\xc3\xa9"}}), nullptr);
  EXPECT_EQ(ok(fs_exists, {{"path", "$APPDATA/a/b/n.txt"}}), true);
  EXPECT_EQ(ok(fs_read_text_file, {{"path", "$APPDATA/a/b/n.txt"}}), "h\xc3\xa9");
  EXPECT_EQ(ok(fs_read_binary_file, {{"path", "$APPDATA/a/b/n.txt"}}), json::parse("[104,195,169]"));
  EXPECT_EQ(ok(fs_copy_file, {{"source", "$APPDATA/a/b/n.txt"}, {"destination", "$APPDATA/a/c.txt"}}), nullptr);
  EXPECT_EQ(ok(fs_rename_file, {{"oldPath", "$APPDATA/a/c.txt"}, {"newPath", "$APPDATA/a/d.txt"}}), nullptr);
  // The copy added c.txt and the rename turned it into d.txt, so the folder holds b and d.txt. A
  // rename that left its source behind would make three.
  EXPECT_EQ(ok(fs_read_dir, {{"path", "$APPDATA/a"}}).size(), 2u);
  json listed = ok(fs_read_dir, {{"path", "$APPDATA/a/b"}});
  EXPECT_EQ(listed,
            json::parse(R"([{"name":"n.txt","path":")" + (app / "a/b/n.txt").string() + R"(","isDir":false}])"));
  EXPECT_EQ(ok(fs_remove_file, {{"path", "$APPDATA/a/d.txt"}}), nullptr);
  EXPECT_EQ(ok(fs_exists, {{"path", "$APPDATA/a/d.txt"}}), false);
  // The folder still contains b/n.txt here, so the removal succeeds only because recursive is set.
  EXPECT_EQ(ok(fs_remove_dir, {{"path", "$APPDATA/a"}, {"recursive", true}}), nullptr);
  EXPECT_FALSE(fs::exists(app / "a"));
}

// Each path argument, the second of renameFile and copyFile included, is
// checked before anything is touched.
TEST_F(ScriptFsTest, EveryPathArgumentStaysInTheScope) {
  const fs::path secret = write_file("outside/secret.txt", "s");
  write_file("app/mine.txt", "m");
  const std::string out = secret.string();
  // The refusal repeats the path as it was passed in, and one text fits all rows because each has
  // this path in one argument.
  const std::string refused = "path " + out + " is outside the allowed scope";
  struct Case {
    FsOperation op;
    json args;
  };
  // Rename and copy appear twice, with the outside path once as source and once as destination,
  // the other argument being valid. Checking only the first argument would let the second row of
  // each pair through.
  const Case cases[] = {
      {fs_exists, {{"path", out}}},
      {fs_read_text_file, {{"path", out}}},
      {fs_read_binary_file, {{"path", out}}},
      {fs_write_text_file, {{"path", out}, {"contents", "x"}}},
      {fs_read_dir, {{"path", out}}},
      {fs_create_dir, {{"path", out}}},
      {fs_remove_file, {{"path", out}}},
      {fs_remove_dir, {{"path", out}, {"recursive", true}}},
      {fs_rename_file, {{"oldPath", out}, {"newPath", "$APPDATA/stolen.txt"}}},
      {fs_rename_file, {{"oldPath", "$APPDATA/mine.txt"}, {"newPath", out}}},
      {fs_copy_file, {{"source", out}, {"destination", "$APPDATA/stolen.txt"}}},
      {fs_copy_file, {{"source", "$APPDATA/mine.txt"}, {"destination", out}}},
  };
  for (const Case& c : cases) {
    auto r = run(c.op, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), refused) << c.args.dump();
  }
  // An error alone would not show that nothing happened first: the write would have left "x", a
  // rename would have moved mine.txt away, and a copy would have created stolen.txt.
  EXPECT_EQ(read_file(secret), "s");
  EXPECT_EQ(read_file(app / "mine.txt"), "m");
  EXPECT_FALSE(fs::exists(app / "stolen.txt"));
}

TEST_F(ScriptFsTest, FailuresNameThePathAndTheSystemsError) {
  write_file("app/file.txt", "f");
  write_file("app/full/x", "x");
  fs::create_directories(app / "dir");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so an
  // operation that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0);
  // The number in brackets is the Linux errno value: 2 here, and 20, 21 and 39 in the rows below.
  const std::string enoent = ": No such file or directory (os error 2)";
  struct Case {
    FsOperation op;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {fs_read_text_file, {{"path", "$APPDATA/none.txt"}}, "cannot open " + (app / "none.txt").string() + enoent},
      {fs_read_binary_file,
       {{"path", "$APPDATA/dir"}},
       "cannot open " + (app / "dir").string() + ": Is a directory (os error 21)"},
      // A pipe is refused, not waited on.
      {fs_read_text_file,
       {{"path", "$APPDATA/pipe"}},
       "cannot open " + (app / "pipe").string() + ": not a regular file"},
      {fs_write_text_file,
       {{"path", "$APPDATA/no/w.txt"}, {"contents", "x"}},
       "cannot write " + (app / "no/w.txt").string() + enoent},
      {fs_read_dir,
       {{"path", "$APPDATA/file.txt"}},
       "cannot read folder " + (app / "file.txt").string() + ": Not a directory (os error 20)"},
      {fs_create_dir, {{"path", "$APPDATA/no/sub"}}, "cannot create folder " + (app / "no/sub").string() + enoent},
      {fs_remove_file, {{"path", "$APPDATA/dir"}}, (app / "dir").string() + " is a folder"},
      {fs_remove_dir,
       {{"path", "$APPDATA/full"}},
       "cannot remove " + (app / "full").string() + ": Directory not empty (os error 39)"},
      {fs_rename_file,
       {{"oldPath", "$APPDATA/none.txt"}, {"newPath", "$APPDATA/n2.txt"}},
       "cannot rename " + (app / "none.txt").string() + enoent},
      {fs_copy_file,
       {{"source", "$APPDATA/none.txt"}, {"destination", "$APPDATA/n2.txt"}},
       "cannot copy " + (app / "none.txt").string() + enoent},
  };
  for (const Case& c : cases) {
    auto r = run(c.op, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // Removing a non-empty folder without recursive must fail as a whole and leave its contents in
  // place.
  EXPECT_TRUE(fs::exists(app / "full" / "x"));
}

// A write replaces the file as a whole, keeps its permission bits and leaves
// no temporary file behind.
TEST_F(ScriptFsTest, WriteReplacesTheWholeFile) {
  // The old content is far longer than the new five bytes, so writing over it without truncating
  // would leave a tail of "o" behind.
  write_file("app/w.txt", std::string(4096, 'o'));
  // New files commonly get 0644, so 0600 shows whether the bits of the replaced file were carried
  // over.
  ASSERT_EQ(::chmod((app / "w.txt").c_str(), 0600), 0);
  EXPECT_EQ(ok(fs_write_text_file, {{"path", "$APPDATA/w.txt"}, {"contents", "short"}}), nullptr);
  EXPECT_EQ(read_file(app / "w.txt"), "short");
  struct stat st {};
  ASSERT_EQ(::stat((app / "w.txt").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The iterator lists hidden names too, so w.txt must be the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), 1) << "no temporary file is left";
}

}  // namespace
}  // namespace hml::shell
