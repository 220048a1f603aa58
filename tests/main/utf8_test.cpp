/*
 * Checks is_valid_utf8 on well-formed and ill-formed byte sequences, and how many replacement
 * characters to_utf8_lossy puts in for the bad ones.
 */
#include "main/utf8.h"

#include <gtest/gtest.h>

namespace hml {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x9F\x8E\xAE", true},   // U+1F3AE
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // cut short
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");  // one prefix, one replacement
  // ED cannot be followed by A0, so ED is one bad part and the two stray continuation bytes are
  // one each: three replacements.
  EXPECT_EQ(to_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace hml
