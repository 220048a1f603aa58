/*
 * Checks the way from a compressed table entry to an answered page: brotli_decompress turns stored
 * bytes into content, and AssetStore picks an entry for a requested path, decompresses it and
 * sends a note when another entry had to answer. The first tests use small tables made here, so
 * each fallback step can be predicted. The later ones use the table built into the program and
 * compare it with the context's path list and with the built files on disk.
 */
#include "shell/asset_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "main/app_context.h"

namespace hml::shell {
namespace {

// Brotli of "<p>x</p>" and of "main", made with the brotli tool at quality 11.
const unsigned char kPageBrotli[] = {0x8f, 0x03, 0x80, 0x3c, 0x70, 0x3e, 0x78, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
const unsigned char kMainBrotli[] = {0x8f, 0x01, 0x80, 0x6d, 0x61, 0x69, 0x6e, 0x03};

TEST(Brotli, DecodesAndRefusesDamagedStreams) {
  auto ok = brotli_decompress(kPageBrotli);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "<p>x</p>");
  // Five of the twelve bytes stop inside the stream, so the decoder must report an error instead
  // of returning what it has so far.
  auto truncated = brotli_decompress(std::span(kPageBrotli, 5));
  EXPECT_FALSE(truncated.ok());
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage).ok());
}

class FallbackTest : public ::testing::Test {
 protected:
  // Stands before the store because members are built in declaration order and the store is
  // constructed from this table.
  std::vector<EmbeddedAsset> table{
      {"/index.html", kMainBrotli}, {"/src/splash.html", kPageBrotli}, {"/docs/index.html", kPageBrotli}};
  std::vector<std::string> notes;
  AssetStore store{table, [this](std::string_view n) { notes.emplace_back(n); }};
};

TEST_F(FallbackTest, FollowsTheFallbackOrder) {
  struct Case {
    std::string_view request;
    std::string_view answered_by;
    bool noted;
  };
  // "/src/splash" is found by adding ".html" and "/docs" by adding "/index.html"; "/assets/bg.jpg"
  // matches neither way and ends at the main page. Paths are case-sensitive, so "/SRC/splash.html"
  // ends there too.
  for (const Case& c :
       {Case{"/src/splash.html", "/src/splash.html", false}, Case{"/src/splash", "/src/splash.html", true},
        Case{"/docs", "/docs/index.html", true}, Case{"/assets/bg.jpg", "/index.html", true},
        Case{"/", "/index.html", true}, Case{"/SRC/splash.html", "/index.html", true}}) {
    // The cases share one store, so notes of an earlier case would otherwise be counted again.
    notes.clear();
    auto r = store.lookup(c.request);
    ASSERT_TRUE(r.ok()) << c.request;
    EXPECT_EQ(r->path, c.answered_by) << c.request;
    EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << c.request;
  }
}

TEST_F(FallbackTest, AnswersDecompressedContentWithItsType) {
  auto r = store.lookup("/src/splash");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes, "<p>x</p>");
  EXPECT_EQ(r->mime_type, "text/html");
  EXPECT_EQ(mime_type_for("/assets/main-DUIHWngV.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/bg_main-BWzt0VYt.mp4"), "video/mp4");
  EXPECT_EQ(mime_type_for("/x.unknown"), "application/octet-stream");
}

TEST(FallbackWithoutMainPage, FailsWhenNothingMatches) {
  // Without "/index.html" the last fallback step has no entry to answer with, and the error names
  // the path as requested.
  std::vector<EmbeddedAsset> table{{"/src/splash.html", kPageBrotli}};
  AssetStore store(table, nullptr);
  auto r = store.lookup("/nothing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "asset not found: /nothing");
}

TEST(EmbeddedAssets, HoldEveryPathOfTheContextAndAnswerIt) {
  auto assets = embedded_assets();
  const auto& paths = app_context().asset_paths;
  ASSERT_EQ(assets.size(), paths.size());
  // A note would mean that a listed path was answered through a fallback, so each one counts as a
  // failure.
  AssetStore store(assets, [](std::string_view note) { ADD_FAILURE() << note; });
  for (std::string_view p : paths) {
    auto r = store.lookup(p);
    ASSERT_TRUE(r.ok()) << p << ": " << r.error();
    EXPECT_EQ(r->path, p);
    EXPECT_FALSE(r->bytes.empty()) << p;
  }
  EXPECT_EQ(store.lookup("/assets/vendor-l0sNRNKZ.js")->bytes, "\n");
  auto splash = store.lookup("/src/splash.html");
  EXPECT_NE(splash->bytes.find("<title>Halvmoor</title>"), std::string::npos);
  EXPECT_NE(store.lookup("/index.html")->bytes.find(std::string(kCommandModuleAsset)), std::string::npos);
  auto logo = store.lookup("/assets/drav_logo_white-JOfVeJhv.png")->bytes;
  // A PNG file begins with the byte 0x89 and then the letters, hence the offset of 1.
  EXPECT_EQ(logo.substr(1, 3), "PNG");
}

// The program's table and the context's list are made from one build list, and
// each entry from the built page tree: a generator that drifts from either shows
// up here as a path out of order or an entry holding another file.
TEST(EmbeddedAssets, AreTheContextsListInOrderEachHoldingItsBuiltFile) {
  auto assets = embedded_assets();
  const auto& paths = app_context().asset_paths;
  ASSERT_EQ(assets.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(assets[i].path, paths[i]) << "entry " << i;
    auto bytes = brotli_decompress(assets[i].brotli);
    ASSERT_TRUE(bytes.ok()) << assets[i].path << ": " << bytes.error();
    std::ifstream in(std::string(HML_TEST_WEB_OUT) + std::string(assets[i].path), std::ios::binary);
    ASSERT_TRUE(in) << assets[i].path << " is not in the built page tree";
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Compared as a flag: the video would flood the output.
    EXPECT_TRUE(*bytes == file) << assets[i].path << " does not hold its built file (" << bytes->size() << " vs "
                                << file.size() << " bytes)";
  }
}

TEST(EmbeddedIcon, IsA256PixelIcoFile) {
  auto icon = embedded_icon();
  // An ICO file has a 6-byte header and 16 bytes per directory entry, so more than 22 bytes means
  // image data follows. The check also keeps the indexes below in range.
  ASSERT_GT(icon.size(), 22u);
  EXPECT_EQ(icon[0], 0);
  EXPECT_EQ(icon[2], 1);  // type: icon
  EXPECT_EQ(icon[6], 0);  // width byte 0 means 256
  EXPECT_EQ(icon[7], 0);
}

}  // namespace
}  // namespace hml::shell
