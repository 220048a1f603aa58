#include "modules/installation/game_manifest.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hml::installation {
namespace {

constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ParseGameManifest, AcceptsArraysOfEntriesInDocumentOrder) {
  auto files = parse_game_manifest(
      " [ {\"path\":\"Data/ui/ui.pak\",\"size\":3,\"hash\":\"abc\",\"extra\":{\"x\":1}},\n"
      "   {\"hash\":\"def\",\"size\":18446744073709551615,\"path\":\"Data\\\\World\\\\World.pak\"},\n"
      "   {\"path\":\"Data/ui/ui.pak\",\"size\":0,\"hash\":\"\"} ] \r\n\t");
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "Data/ui/ui.pak");
  EXPECT_EQ((*files)[0].size, 3u);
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
  for (const char* path : {"../evil", "Data/../../evil", "Data\\..\\..\\evil", "/etc/passwd", "\\evil", "C:evil",
                           "c:\\Windows\\evil", "\\\\server\\share\\evil", "Data/.."}) {
    std::string text = std::string("[{\"path\":\"ok.pak\",\"size\":1,\"hash\":\"h\"},{\"path\":") +
                       json(path).dump() + ",\"size\":1,\"hash\":\"h\"}]";
    auto r = parse_game_manifest(text);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().find(json(path).dump()), std::string::npos) << r.error();
  }
  for (const char* path : {"a..b/c", "..a/b", "Data/./x", "Data/ui/ui.pak", "b/..c"}) {
    EXPECT_EQ(confinement_error(path), "") << path;
  }
}

TEST(GameFileUrl, JoinsTheDownloadFolderWithForwardSlashes) {
  EXPECT_EQ(game_file_url("https://h:1", "Data\\World\\World.pak"),
            "https://h:1/Game-Launcher/Full-Client/ORVANTH/Data/World/World.pak");
  EXPECT_EQ(game_file_url("https://h", "Data/ui/a b.pak"), "https://h/Game-Launcher/Full-Client/ORVANTH/Data/ui/a b.pak");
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
  EXPECT_NE(*r, *hash_file_hex(write_file("big2", big + "a")));
}

TEST_F(HashFileHex, FoldersAndMissingFilesCannotBeOpened) {
  auto missing = hash_file_hex(sandbox() / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open file: No such file or directory (os error 2)");
  auto folder = hash_file_hex(sandbox());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to open file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace hml::installation
