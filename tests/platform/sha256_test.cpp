/*
 * Writes files of known content, runs them through Sha256Reader and compares the digest with a
 * helper's result for the same bytes, or with fixed text for an empty file. The tests vary the
 * buffer size and mix read() with finish(), neither of which may change the digest.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "support/digest.h"
#include "support/sandbox.h"

namespace hml::platform {
namespace {

using Sha256Test = testing::SandboxedTest;

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // Gives 3, 10, 17 and so on, repeating only after 256 bytes, so a lost or swapped chunk changes
  // the content.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return s;
}

Sha256Reader reader_of(const std::filesystem::path& path, std::size_t buffer_size) {
  auto file = ReadOnlyFile::open(path);
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(file) << file.error();
  return Sha256Reader(std::move(file).value(), buffer_size);
}

TEST_F(Sha256Test, DigestIsTheSameWhateverTheBufferSize) {
  // SHA-256 works on blocks of 64 bytes, so 63, 64 and 65 sit around the block edge.
  for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    const std::string content = pattern(size);
    const auto path = write_file("f" + std::to_string(size), content);
    for (std::size_t buffer : {1u, 3u, 64u, 8192u}) {
      auto digest = reader_of(path, buffer).finish();
      ASSERT_TRUE(digest) << digest.error();
      EXPECT_EQ(to_hex(*digest), testing::sha256_hex(content)) << size << " bytes, buffer " << buffer;
    }
  }
}

TEST_F(Sha256Test, ReadStopsAtTheLimitAndFinishReadsTheRest) {
  const std::string content = pattern(100);
  auto reader = reader_of(write_file("f", content), 16);
  // 40 is not a multiple of the 16-byte buffer, so the third fill must be cut to 8 bytes.
  auto first = reader.read(40);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 40u);
  auto second = reader.read(1000);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 60u);
  auto digest = reader.finish();
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(to_hex(*digest), testing::sha256_hex(content));
}

TEST_F(Sha256Test, HexAndBase64Forms) {
  auto empty = reader_of(write_file("empty", ""), 8).finish();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(to_hex(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_base64(*empty), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

}  // namespace
}  // namespace hml::platform
