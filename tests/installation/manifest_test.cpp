/*
 * Pins down how a game manifest is read and how files are hashed. Manifest text goes in as a
 * string and comes back as a list of entries or as an error whose wording is compared, and a table
 * of inputs holds the quick reader to the results of the strict one. Hashing runs over sandbox
 * files, both in one go and while a file is still growing; there the total written so far is
 * reported after a flush, and finish() comes last to give the digest.
 */
#include "modules/installation/game_manifest.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hml::installation {
namespace {

constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Keys may come in any order, an unknown key such as extra is passed over, and a path that appears
// twice is kept twice. The second size is 2^64 - 1, the largest value that fits.
TEST(ParseGameManifest, AcceptsArraysOfEntriesInDocumentOrder) {
  auto files = parse_game_manifest(
      " [ {\"path\":\"Data/ui/ui.pak\",\"size\":3,\"hash\":\"abc\",\"extra\":{\"x\":1}},\n"
      "   {\"hash\":\"def\",\"size\":18446744073709551615,\"path\":\"Data\\\\World\\\\World.pak\"},\n"
      "   {\"path\":\"Data/ui/ui.pak\",\"size\":0,\"hash\":\"\"} ] \r\n\t");
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "Data/ui/ui.pak");
  EXPECT_EQ((*files)[0].size, 3u);
  // Four backslashes in the source are two in the JSON text and one in the parsed path, which the
  // reader keeps as a backslash.
  EXPECT_EQ((*files)[1].path, "Data\\World\\World.pak");
  EXPECT_EQ((*files)[1].size, 18446744073709551615ULL);
  EXPECT_EQ((*files)[2].path, "Data/ui/ui.pak");
  for (const char* empty : {"[]", "  [ \n ]  \n"}) {
    auto r = parse_game_manifest(empty);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
  }
}

TEST(ParseGameManifest, RefusesMalformedDocuments) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // 1.0 and 1e3 are whole numbers in value, yet both are refused: a size has to be written as a
  // plain integer. The error parts are searched for as substrings, so the text around them is not
  // pinned.
  const Case cases[] = {
      {"", "EOF while parsing"},
      {"{\"files\":[]}", "expected a sequence"},
      {"[{\"path\":\"a\",\"size\":1}]", "missing field `hash`"},
      {"[{\"path\":\"a\",\"size\":-1,\"hash\":\"h\"}]", "expected u64"},
      {"[{\"path\":\"a\",\"size\":1.0,\"hash\":\"h\"}]", "floating point `1.0`"},
      {"[{\"path\":\"a\",\"size\":1e3,\"hash\":\"h\"}]", "expected u64"},
      {"[{\"path\":\"a\",\"size\":\"1\",\"hash\":\"h\"}]", "invalid type: string \"1\", expected u64"},
      {"[{\"path\":\"a\",\"path\":\"b\",\"size\":1,\"hash\":\"h\"}]", "duplicate field `path`"},
      {"[1]", "expected struct GameFile"},
      {"[] x", "trailing characters"},
      {"<html>oops</html>", "line 1 column"},
  };
  for (const Case& c : cases) {
    auto r = parse_game_manifest(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(ParseGameManifest, RefusesPathsThatLeaveTheGameFolder) {
  // Data/.. is refused too, though it leads no further than the game folder itself. Drive letters
  // and backslashes count on whatever system the test runs.
  for (const char* path : {"../evil", "Data/../../evil", "Data\\..\\..\\evil", "/etc/passwd", "\\evil", "C:evil",
                           "c:\\Windows\\evil", "\\\\server\\share\\evil", "Data/.."}) {
    // The first entry is fine, so one bad path is enough to refuse the whole manifest. Dumping the
    // path as JSON doubles its backslashes, which keeps the text parseable, and the error has to
    // quote the path in that same escaped form.
    std::string text = std::string("[{\"path\":\"ok.pak\",\"size\":1,\"hash\":\"h\"},{\"path\":") + json(path).dump() +
                       ",\"size\":1,\"hash\":\"h\"}]";
    auto r = parse_game_manifest(text);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().find(json(path).dump()), std::string::npos) << r.error();
  }
  auto nul = parse_game_manifest(R"([{"path":"Data/a.pak\u0000/../../../evil","size":1,"hash":"h"}])");
  ASSERT_FALSE(nul.ok());
  EXPECT_NE(nul.error().find("it holds a NUL character"), std::string::npos) << nul.error();
  // Two dots matter only as a whole path component: a..b, ..a and ..c are ordinary names. An empty
  // string from confinement_error means the path is accepted.
  for (const char* path : {"a..b/c", "..a/b", "Data/./x", "Data/ui/ui.pak", "b/..c"}) {
    EXPECT_EQ(confinement_error(path), "") << path;
  }
}

TEST(GameFileUrl, JoinsTheDownloadFolderWithForwardSlashes) {
  // Backslashes become slashes in the URL, while the space in the next case stays as it is,
  // without percent-encoding.
  EXPECT_EQ(game_file_url("https://h:1", "Data\\World\\World.pak"),
            "https://h:1/Game-Launcher/Full-Client/ORVANTH/Data/World/World.pak");
  EXPECT_EQ(game_file_url("https://h", "Data/ui/a b.pak"),
            "https://h/Game-Launcher/Full-Client/ORVANTH/Data/ui/a b.pak");
  EXPECT_EQ(manifest_url("https://h"), "https://h/Game-Launcher/Full-Client/ORVANTH/manifest.json");
}

class HashFileHex : public testing::SandboxedTest {};

TEST_F(HashFileHex, DigestsOfContent) {
  EXPECT_EQ(*hash_file_hex(write_file("empty", "")), kEmptyDigest);
  EXPECT_EQ(*hash_file_hex(write_file("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Longer than one buffer, not a multiple of it.
  std::string big(8192 * 3 + 17, 'a');
  auto r = hash_file_hex(write_file("big", big));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 64u);
  // The files hold 24593 and 24594 bytes, both just past the third 8192-byte block. A reader that
  // dropped the short last block would give them the same digest.
  EXPECT_NE(*r, *hash_file_hex(write_file("big2", big + "a")));
}

TEST_F(HashFileHex, FoldersAndMissingFilesCannotBeOpened) {
  auto missing = hash_file_hex(sandbox() / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open file: No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and fails at the first read, yet the expected text
  // is still the one for a failed open.
  auto folder = hash_file_hex(sandbox());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to open file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace hml::installation

namespace hml::installation {
namespace {

// The manifest reader takes a short cut for well-formed documents; it must
// agree with the strict record reader on every input.
TEST(ParseGameManifest, AgreesWithTheStrictReaderEverywhere) {
  // Wraps the number 1 in 200 arrays. It serves below as the value of an unknown key, so the
  // readers must treat deep nesting alike even in data they do not keep.
  std::string deep = "1";
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  // Records written as arrays, repeated keys, broken UTF-8, an escaped key name and sizes around
  // 2^64 are places where a short cut could drift. None of the paths leaves the game folder, so
  // confinement plays no part in the comparison.
  const std::vector<std::string> inputs{
      "[]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"hash\":\"h\",\"x\":{\"path\":1,\"size\":\"no\"},\"path\":\"a\",\"size\":0,\"y\":[{\"hash\":2}]}]",
      "[[\"a\",1,\"h\"],{\"path\":\"b\",\"size\":2,\"hash\":\"i\"}]",
      "[[\"a\",1]]",
      "[[\"a\",1,\"h\",4]]",
      "[[[\"a\"],1,\"h\"]]",
      "[[\"a\",{\"n\":1},\"h\"]]",
      "[{\"path\":{\"x\":1},\"size\":1,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":[1],\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":-0,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":-1,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":18446744073709551616,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":null}]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"path\":\"b\"}]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"z\":1,\"z\":2}]",
      "[{\"path\":\"a\",\"size\":1}]",
      "[null]",
      "[{}]",
      "null",
      "{\"path\":\"a\",\"size\":1,\"hash\":\"h\"}",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",\"deep\":" + deep + "}]",
      "\xEF\xBB\xBF[]",
      "[{\"path\":\"\xFF\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"path\":\"a\\u00e9\\n\",\"size\":1,\"hash\":\"h\"}]",
      "[] []",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\"},]",
      " \t\r\n[ {\n\"size\" : 7 ,\r\"hash\"\t:\"h\", \"path\":\"p q\"} , "
      "{\"path\":\"r\",\"size\":0,\"hash\":\"\"}\n]\n",
      "[{\"path\":\"a\",\"size\":01,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":18446744073709551615,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":99999999999999999999,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":1x,\"hash\":\"h\"}]",
      "[{\"path\":\"a\x01\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"pa\\u0074h\":\"a\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"path\":\"a\\\\b\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"path\":\"\xC3\xA9\",\"size\":1,\"hash\":\"h\"}]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\"}",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\"}]]",
      "[{\"path\":\"a\",\"size\":1,\"hash\":\"h\",}]",
      "[{\"path\":\"a\",\"size\":1,\"size\":2,\"hash\":\"h\"}]",
      "[{\"path\":\"a\" \"size\":1,\"hash\":\"h\"}]",
  };
  for (const std::string& input : inputs) {
    auto ours = parse_game_manifest(input);
    auto strict = strict_json::parse_as<std::vector<GameFile>>(input);
    // Both must agree on success before a value or an error is read; the message prints the error
    // of whichever one refused.
    ASSERT_EQ(ours.ok(), strict.ok()) << input << "\n" << (ours ? strict.error() : ours.error());
    if (!ours) {
      EXPECT_EQ(ours.error(), strict.error()) << input;
      continue;
    }
    ASSERT_EQ(ours->size(), strict->size()) << input;
    for (std::size_t i = 0; i < ours->size(); ++i) {
      EXPECT_EQ((*ours)[i].path, (*strict)[i].path);
      EXPECT_EQ((*ours)[i].size, (*strict)[i].size);
      EXPECT_EQ((*ours)[i].hash, (*strict)[i].hash);
    }
  }
}

}  // namespace
}  // namespace hml::installation

namespace hml::installation {
namespace {

class FollowingDigestTest : public testing::SandboxedTest {};

TEST_F(FollowingDigestTest, GivesWhatHashFileHexGivesAtTheEnd) {
  const auto file = sandbox() / "growing";
  std::ofstream out(file, std::ios::binary);
  FollowingDigest digest(file);
  std::string all;
  for (int i = 0; i < 50; ++i) {
    std::string piece(1000 + i * 977, static_cast<char>('a' + i % 26));
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    out.flush();
    all += piece;
    // Takes the total length so far, not the length of the piece, and comes after the flush so
    // that the bytes can already be read from the file.
    digest.written(all.size());
  }
  out << "tail not reported";  // read too: the digest reads to the end
  out.flush();
  auto r = digest.finish();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, *hash_file_hex(file));
}

TEST_F(FollowingDigestTest, ErrorsAndEarlyDrop) {
  FollowingDigest missing(sandbox() / "nothing");
  auto r = missing.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to open file: No such file or directory (os error 2)");

  write_file("short", "abc");
  {
    // Goes out of scope without finish() after 1000 bytes were announced for a 3-byte file. The
    // destructor has to end that wait, or the test would hang here.
    FollowingDigest dropped(sandbox() / "short");
    dropped.written(1000);  // more than the file holds: it waits for the end, which never comes
  }
  FollowingDigest folder(sandbox());
  EXPECT_EQ(folder.finish().error(), "Failed to open file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace hml::installation
