// The local file commands on files, folders, empty files, relative names and
// missing paths.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "main/command.h"
#include "modules/file_operations/file_commands.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace hml::file_operations {
namespace {

namespace fs = std::filesystem;
using testing::SandboxedTest;
using testing::StdoutCapture;

// Runs the file commands on real files in a sandbox, first by direct call and then through
// dispatch_command with JSON arguments. The direct tests pin down results, exact error texts and
// the order of log lines, so rewording a message breaks them. Tests that use relative names hold a
// WorkingFolder, which changes the working folder of the whole process until the test body ends.
// The dispatch tests record answers in an AnswerRecorder: read_text_file has to answer before
// dispatch returns, while the other commands are waited for.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Runs the test body with the sandbox as the working folder.
class WorkingFolder {
 public:
  // The old folder is read in the initializer list, before the body changes it; the other order
  // would save the new folder.
  explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  // Runs when the test body ends, also when an ASSERT returns early, and so before the fixture is
  // torn down.
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class FileCommandsTest : public SandboxedTest {};

TEST_F(FileCommandsTest, InfoOfAFileInAFolder) {
  // The path field is expected to hold the containing folder, not the path that was passed in; the
  // file name is reported separately.
  fs::path p = write_file("data/sub/hello.txt", "hello");
  // The real clock is read before and after the call, so the timestamp can be checked as a range
  // without fixing the time.
  std::uint64_t before = now_seconds();
  auto r = get_file_info(p.string());
  std::uint64_t after = now_seconds();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, (sandbox() / "data" / "sub").string());
  EXPECT_EQ(r->name, "hello.txt");
  EXPECT_EQ(r->size, 5u);
  EXPECT_EQ(r->hash, "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=");
  EXPECT_GE(r->timestamp, before);
  EXPECT_LE(r->timestamp, after);

  // A second call must agree on everything except the timestamp, which is left out because a
  // second may pass between the calls.
  auto again = get_file_info(p.string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, r->path);
  EXPECT_EQ(again->name, r->name);
  EXPECT_EQ(again->size, r->size);
  EXPECT_EQ(again->hash, r->hash);
}

TEST_F(FileCommandsTest, TimestampIsTheClocksWallTime) {
  fs::path p = write_file("t.txt", "x");
  // The 999 ms are there to show truncation: 1,234,567,890,999 ms must give 1,234,567,890 s, where
  // rounding would give 1,234,567,891.
  testing::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'234'567'890'999)));
  auto r = get_file_info(p.string(), clock);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->timestamp, 1'234'567'890u);

  // One second before the epoch has no unsigned timestamp, so the call must fail instead of
  // wrapping to a huge number.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-1)));
  auto before_1970 = get_file_info(p.string(), clock);
  ASSERT_FALSE(before_1970.ok());
  EXPECT_EQ(before_1970.error(), "Time error: second time provided was later than self");
}

TEST_F(FileCommandsTest, InfoOfAnEmptyFileAndABareName) {
  write_file("empty.bin", "");
  WorkingFolder cwd(sandbox());
  auto r = get_file_info("empty.bin");
  ASSERT_TRUE(r.ok()) << r.error();
  // A bare name has no folder part, which is reported as an empty string and not as "." or the
  // working folder.
  EXPECT_EQ(r->path, "");
  EXPECT_EQ(r->name, "empty.bin");
  EXPECT_EQ(r->size, 0u);
  EXPECT_EQ(r->hash, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  // A SHA-256 digest has 32 bytes; Base64 turns each started group of 3 into 4 characters, so 11
  // groups give 44, the last one padded.
  EXPECT_EQ(r->hash.size(), 44u);
}

TEST_F(FileCommandsTest, InfoErrors) {
  fs::create_directories(sandbox() / "folder");
  WorkingFolder cwd(sandbox());
  struct Case {
    std::string path;
    std::string error;
  };
  // The last four rows are all folders that exist, yet they fail differently. "folder" has a
  // usable name and fails when it is opened for hashing; the other three have no final name and
  // are rejected as invalid paths, so the name has to be checked before hashing.
  const Case cases[] = {
      {"missing.txt", "File not found: missing.txt"},
      {"", "File not found: "},
      {"folder", "Failed to open file for hashing: Is a directory (os error 21)"},
      {"folder/..", "Invalid file path"},
      {"/", "Invalid file path"},
      {".", "Invalid file path"},
  };
  for (const Case& c : cases) {
    auto r = get_file_info(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(FileCommandsTest, HashStreamsLargeFilesInChunks) {
  std::string content;
  // Three full chunks plus 17 bytes force a short last read. The byte pattern repeats every 251
  // bytes, so unless the chunk size is a multiple of 251, neighbouring chunks differ and a skipped
  // or repeated chunk changes the hash.
  for (std::size_t i = 0; i < 3 * kHashChunkSize + 17; ++i) content += static_cast<char>(i * 31 % 251);
  fs::path p = write_file("big.bin", content);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr), 1);
  // EVP_EncodeBlock writes 44 characters and then a NUL, which lands on the string's own
  // terminator.
  std::string expected(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), digest, static_cast<int>(length));

  auto r = hash_file_base64(p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, expected);

  auto missing = hash_file_base64(sandbox() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open file for hashing: No such file or directory (os error 2)");
}

TEST(FilePathParts, SplitsLikeComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
  };
  // An empty parent and a missing one mean different things: "c.txt" has the parent "", while "/"
  // and "" have none. Doubled slashes, trailing slashes and inner "." parts are dropped, but a
  // leading "." is kept, so "./c" has the parent ".". A path ending in ".." has a parent but no
  // name.
  const Case cases[] = {
      {"a/b/c.txt", "a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/c.txt", "/", "c.txt"},
      {"a//b/", "a", "b"},
      {"a/./b/.", "a", "b"},
      {"./c", ".", "c"},
      {"a/..", "a", std::nullopt},
      {".", "", std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.parent, c.parent) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

TEST_F(FileCommandsTest, CheckFileExists) {
  write_file("f", "x");
  write_file("empty", "");
  fs::create_directories(sandbox() / "d");
  WorkingFolder cwd(sandbox());
  // Folders count as existing, and a missing or empty path is a successful answer of false, not an
  // error. The first pair fixes the element type for the bare braces after it.
  for (auto [path, expected] : {std::pair{"f", true}, {"empty", true}, {"d", true}, {"missing", false}, {"", false}}) {
    auto r = check_file_exists(path);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, expected) << path;
  }
}

TEST_F(FileCommandsTest, ReadTextFile) {
  write_file("text.txt", "line one\n\xC3\xA4 two");
  write_file("empty.txt", "");
  // In UTF-8 the byte E9 opens a three-byte sequence; here the file ends right after it, so the
  // text is invalid.
  write_file("latin1.txt", "caf\xE9");
  fs::create_directories(sandbox() / "dir");
  WorkingFolder cwd(sandbox());

  auto text = read_text_file("text.txt");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "line one\n\xC3\xA4 two");
  auto empty = read_text_file("empty.txt");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"latin1.txt", "Error reading file latin1.txt: stream did not contain valid UTF-8"},
      {"missing.txt", "Error reading file missing.txt: No such file or directory (os error 2)"},
      {"dir", "Error reading file dir: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto r = read_text_file(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Checks that the log has lines ending in the given texts, in this order, with other lines allowed
// between them. A failed ASSERT returns from this helper only; the calling test goes on.
void expect_lines_in_order(const std::string& log, std::initializer_list<std::string> lines) {
  std::size_t from = 0;
  for (const std::string& l : lines) {
    // The leading space and the newline tie the text to the end of a log line, so "Creating file:
    // a" does not match "Creating file: a.txt".
    std::size_t at = log.find(" " + l + "\n", from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << l << "\nin:\n" << log;
    from = at + l.size();
  }
}

TEST_F(FileCommandsTest, DownloadCreatesFoldersAndTheFixedFile) {
  const std::string dest = (sandbox() / "new" / "deeper" / "file.dat").string();
  const std::string parent = (sandbox() / "new" / "deeper").string();
  {
    // The inner scope ends this capture before the second download starts its own.
    StdoutCapture out;
    auto r = download_file("https://example.invalid/file.dat", dest);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_lines_in_order(
        out.text(), {"Downloading https://example.invalid/file.dat to " + dest, "Creating directories: " + parent,
                     "Creating file: " + dest, "Simulating download...", "File successfully downloaded: " + dest});
  }
  EXPECT_EQ(read_file(dest), "This is a simulated downloaded file.");
  EXPECT_EQ(read_file(dest).size(), 36u);

  // The old content is longer than the 36 new bytes, so without truncation 964 letters would
  // remain after them.
  write_file("new/deeper/file.dat", std::string(1000, 'z'));
  StdoutCapture out;
  ASSERT_TRUE(download_file("u", dest).ok());
  EXPECT_EQ(read_file(dest), "This is a simulated downloaded file.") << "an existing file is truncated";
}

TEST_F(FileCommandsTest, DownloadToABareName) {
  WorkingFolder cwd(sandbox());
  StdoutCapture out;
  ASSERT_TRUE(download_file("u", "here.txt").ok());
  EXPECT_EQ(read_file(sandbox() / "here.txt"), "This is a simulated downloaded file.");
  // The parent of a bare name is empty, so the step that creates folders must be skipped.
  EXPECT_EQ(out.text().find("Creating directories"), std::string::npos);
}

TEST_F(FileCommandsTest, DownloadFailures) {
  fs::create_directories(sandbox() / "existing");
  write_file("blocker", "a file");
  {
    // The destination is itself a folder. Its parent already exists, yet the directory step is
    // still logged, and the failure comes when the file is created.
    const std::string dest = (sandbox() / "existing").string();
    StdoutCapture out;
    auto r = download_file("u", dest);
    std::string log = out.text();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create file: Is a directory (os error 21)");
    expect_lines_in_order(log, {"Downloading u to " + dest, "Creating directories: " + sandbox().string(),
                                "Creating file: " + dest, "Failed to create file: Is a directory (os error 21)"});
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_EQ(log.find("Simulating download..."), std::string::npos);
  }
  {
    // A regular file stands where a folder is needed, so the download must stop at the directory
    // step and never reach file creation.
    const std::string dest = (sandbox() / "blocker" / "x" / "f").string();
    StdoutCapture out;
    auto r = download_file("u", dest);
    std::string log = out.text();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create directories: Not a directory (os error 20)");
    EXPECT_NE(log.find(" Failed to create directories: Not a directory (os error 20)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Creating file"), std::string::npos);
  }
}

// A NUL inside a page's path never shortens it to another file's path.
TEST_F(FileCommandsTest, PathsWithANulAreRefused) {
  write_file("victim", "keep me");
  // The NUL is added as a one-character std::string because a "\0" literal would be appended as an
  // empty C string. Cut at the NUL, this path would name the existing victim file.
  const std::string nul_path = (sandbox() / "victim").string() + std::string(1, '\0') + "tail";
  // Here the NUL sits in the folder part, so the download must fail one step earlier, while
  // creating directories, and must not leave a folder called "made".
  const std::string nul_folder = (sandbox() / "made").string() + std::string(1, '\0') + "/x/f";
  const std::string refused = "file name contained an unexpected NUL byte";

  auto info = get_file_info(nul_path);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "File not found: " + nul_path);
  EXPECT_FALSE(*check_file_exists(nul_path));
  auto text = read_text_file(nul_path);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Error reading file " + nul_path + ": " + refused);

  StdoutCapture out;
  auto dl = download_file("u", nul_path);
  ASSERT_FALSE(dl.ok());
  EXPECT_EQ(dl.error(), "Failed to create file: " + refused);
  EXPECT_EQ(read_file(sandbox() / "victim"), "keep me");
  auto dl2 = download_file("u", nul_folder);
  ASSERT_FALSE(dl2.ok());
  EXPECT_EQ(dl2.error(), "Failed to create directories: " + refused);
  EXPECT_FALSE(fs::exists(sandbox() / "made"));
}

// A pipe never answers and a device never ends: both are refused at once, and
// nothing is written to them.
TEST_F(FileCommandsTest, PipesAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((sandbox() / "pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", sandbox() / "zero");
  WorkingFolder cwd(sandbox());
  const std::string refused = "not a regular file";
  for (const std::string path : {"pipe", "zero"}) {
    auto text = read_text_file(path);
    ASSERT_FALSE(text.ok()) << path;
    EXPECT_EQ(text.error(), "Error reading file " + path + ": " + refused);
    auto info = get_file_info(path);
    ASSERT_FALSE(info.ok()) << path;
    EXPECT_EQ(info.error(), "Failed to open file for hashing: " + refused);
    // Existence is a separate question from readability: both entries are there, so the answer is
    // true although reading them is refused.
    EXPECT_TRUE(*check_file_exists(path));
  }
  StdoutCapture out;
  auto to_pipe = download_file("u", "pipe");
  ASSERT_FALSE(to_pipe.ok());
  // Error 6 is what a non-blocking open for writing gives on a pipe without a reader; a blocking
  // open would hang the test here.
  EXPECT_EQ(to_pipe.error(), "Failed to create file: No such device or address (os error 6)");
  auto to_device = download_file("u", "zero");
  ASSERT_FALSE(to_device.ok());
  EXPECT_EQ(to_device.error(), "Failed to create file: " + refused);
  EXPECT_TRUE(fs::is_fifo(sandbox() / "pipe"));
}

// A file read whole is read up to the length it had when opened.
TEST_F(FileCommandsTest, ReadTextFileStopsAtTheLengthItOpenedWith) {
  auto text = read_text_file("/proc/self/status");  // a regular file of length 0 that has content
  ASSERT_TRUE(text.ok()) << text.error();
  // Reading on to the end of the stream would return the status text instead of an empty string.
  EXPECT_EQ(*text, "");
}

class FileCommandRowsTest : public SandboxedTest {
 protected:
  // GoogleTest builds a new fixture for every test, so each one gets its own app and windows.
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
};

TEST_F(FileCommandRowsTest, ReadTextFileIsAnsweredBeforeDispatchReturns) {
  fs::path p = write_file("t.txt", "text");
  testing::AnswerRecorder rec;
  dispatch_command(rec.invocation(app_->window("main"), "read_text_file", json{{"path", p.string()}}));
  // The count is checked without waiting, so this fails if the command is moved to another thread
  // and answers late.
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_TRUE(rec.answers()[0].resolved);
  EXPECT_EQ(rec.answers()[0].value, "text");

  dispatch_command(rec.invocation(app_->window("main"), "read_text_file", json::object()));
  ASSERT_EQ(rec.count(), 2u);
  EXPECT_EQ(rec.answers()[1].value,
            "invalid args `path` for command `read_text_file`: command read_text_file missing required key path");
}

TEST_F(FileCommandRowsTest, AsyncRowsReadTheirKeys) {
  fs::path p = write_file("hello.txt", "hello");
  struct Case {
    std::string command;
    json args;
    bool resolved;
    json value;  // null: checked separately
  };
  // The rejected rows cover a wrong type, a missing key and an error from the command itself; all
  // three arrive as unresolved answers holding a plain string.
  const Case cases[] = {
      {"check_file_exists", json{{"path", p.string()}}, true, true},
      {"check_file_exists", json{{"path", (sandbox() / "none").string()}}, true, false},
      {"check_file_exists", json{{"path", 5}}, false,
       "invalid args `path` for command `check_file_exists`: invalid type: integer `5`, expected a string"},
      {"download_file", json{{"destination", (sandbox() / "d").string()}}, false,
       "invalid args `url` for command `download_file`: command download_file missing required key url"},
      {"get_file_info", json{{"path", (sandbox() / "none").string()}}, false,
       "File not found: " + (sandbox() / "none").string()},
  };
  StdoutCapture out;
  for (const Case& c : cases) {
    // A new recorder for each case keeps answer 0 tied to the command just sent.
    testing::AnswerRecorder rec;
    dispatch_command(rec.invocation(app_->window("main"), c.command, c.args));
    ASSERT_TRUE(rec.wait_for_answers(1)) << c.command;
    EXPECT_EQ(rec.answers()[0].resolved, c.resolved) << c.command << " " << c.args.dump();
    EXPECT_EQ(rec.answers()[0].value, c.value) << c.command << " " << c.args.dump();
  }
  // The download without a url named this destination, so its absence shows the arguments were
  // rejected before anything was written.
  EXPECT_FALSE(fs::exists(sandbox() / "d"));

  testing::AnswerRecorder rec;
  dispatch_command(rec.invocation(app_->window("main"), "get_file_info", json{{"path", p.string()}}));
  ASSERT_TRUE(rec.wait_for_answers(1));
  const json info = rec.answers()[0].value;
  ASSERT_TRUE(rec.answers()[0].resolved) << info.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  // The comparison depends on order, and this order is not alphabetical, so the json type must
  // keep keys as they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "size", "hash", "timestamp"}));
  EXPECT_EQ(info["name"], "hello.txt");
  EXPECT_EQ(info["size"], 5);

  testing::AnswerRecorder dl;
  dispatch_command(dl.invocation(app_->window("main"), "download_file",
                                 json{{"url", "u"}, {"destination", (sandbox() / "d").string()}}));
  ASSERT_TRUE(dl.wait_for_answers(1));
  EXPECT_TRUE(dl.answers()[0].resolved);
  // A successful download resolves with null; the page gets no path or size back.
  EXPECT_TRUE(dl.answers()[0].value.is_null());
}

}  // namespace
}  // namespace hml::file_operations
