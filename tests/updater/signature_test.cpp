/*
 * Checks that a release verifies only with an unchanged file and an unchanged signature from the
 * expected key, and that malformed signatures, keys and Base64 are refused. The table-driven test
 * reads fixtures, passes the release and the signature through a case's two change functions and
 * hands the results to verify_release. The fixtures themselves stay as they are, because the
 * changed release is written to the sandbox.
 */
#include "updater/updater_signature.h"

#include <gtest/gtest.h>

#include <fstream>

#include "release_kit.h"
#include "support/sandbox.h"

namespace hml::updater {
namespace {

using testing::base64_of;
using testing::fixture;
using testing::read_file;

struct Case {
  const char* name;
  const char* signature;                    // fixture file
  std::string (*change_file)(std::string);  // applied to the release's bytes
  std::string (*change_signature)(std::string);
  const char* error;  // part of the expected error; nullptr: verifies
};

std::string same(std::string s) { return s; }
std::string flip_one_byte(std::string s) {
  // Flips one bit of the fourth byte and keeps the length, so only the content can give the change
  // away. Needs at least four bytes.
  s[3] ^= 0x01;
  return s;
}
std::string edit_trusted_comment(std::string s) {
  // The leading line break keeps the search from matching inside "untrusted comment: " on the
  // first line. The searched text is 18 characters long, so the position is where the comment's
  // own words begin.
  auto at = s.find("\ntrusted comment: ") + 18;
  s.insert(at, "x");
  return s;
}

// Minisign signs either the file's bytes (legacy) or a hash of them (prehashed), so changes to the
// file and to the trusted comment are tried on both forms.
const Case kCases[] = {
    {"prehashed", "release.txt.minisig", same, same, nullptr},
    {"legacy", "release.txt.legacy.minisig", same, same, nullptr},
    {"prehashed_byte_changed", "release.txt.minisig", flip_one_byte, same, "does not match the release file"},
    {"legacy_byte_changed", "release.txt.legacy.minisig", flip_one_byte, same, "does not match the release file"},
    {"other_key", "release.txt.other.minisig", same, same, "not with the updater's key 6C7383EFEDA369EE"},
    {"trusted_comment_changed", "release.txt.minisig", same, edit_trusted_comment, "trusted comment does not verify"},
    {"legacy_trusted_comment_changed", "release.txt.legacy.minisig", same, edit_trusted_comment,
     "trusted comment does not verify"},
};

class SignatureTest : public testing::SandboxedTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SignatureTest, VerifiesOnlyWhatTheKeySigned) {
  const Case& c = GetParam();
  const auto file = sandbox() / "release.txt";
  std::ofstream(file, std::ios::binary) << c.change_file(read_file(fixture("release.txt")));
  // The change is made to the signature's plain text and encoded afterwards, so the Base64 stays
  // valid and the refusal has to come from the signature check.
  const std::string sig = base64_of(c.change_signature(read_file(fixture(c.signature))));
  auto r = verify_release(testing::test_public_key(), sig, file);
  if (!c.error) {
    EXPECT_TRUE(r.ok()) << r.error();
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Minisign, SignatureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureText, GarbageIsRefusedBeforeAnyFileIsRead) {
  const auto file = fixture("release.txt");
  const std::string key = testing::test_public_key();
  const std::string good = testing::base64_of_file(fixture("release.txt.minisig"));
  // Text outside the alphabet, valid Base64 of something else, a length that is no multiple of
  // four, nothing at all, and a text that stops after two lines. Key and file are good, so the
  // refusal can only come from the signature.
  for (std::string garbage : {std::string("not base64 at all!"), std::string("QUJD"), good.substr(1), std::string(),
                              base64_of("untrusted comment: x\nRUQ=\n")}) {
    auto r = verify_release(key, garbage, file);
    EXPECT_FALSE(r.ok()) << garbage;
  }
  auto bad_key = verify_release("QUJDRA==", good, file);
  EXPECT_FALSE(bad_key.ok());
}

TEST(SignatureText, KeyIdReadsAsMinisignPrintsIt) {
  auto key = parse_public_key(testing::test_public_key());
  ASSERT_TRUE(key.ok()) << key.error();
  // The same text as in the other_key case above, so a user can compare the error message with
  // what minisign shows.
  EXPECT_EQ(key_id_text(key->key_id), "6C7383EFEDA369EE");
}

TEST(SignatureText, Base64IsStrict) {
  // Four characters carry three bytes; one "=" leaves two bytes and "==" leaves one.
  EXPECT_EQ(decode_base64("QUJD").value(), "ABC");
  EXPECT_EQ(decode_base64("QUI=").value(), "AB");
  EXPECT_EQ(decode_base64("QQ==").value(), "A");
  // In turn: missing padding, padding in the middle, data after padding, a line break, a leading
  // space, a character outside the alphabet, and padding without data.
  for (const char* bad : {"QUI", "Q=I=", "QU=D", "QUJD\n", " QUJD", "QU*D", "===="}) {
    EXPECT_FALSE(decode_base64(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace hml::updater
