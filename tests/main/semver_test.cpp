/*
 * Checks that parse_semver splits a version into numbers, pre-release and build parts, and that it
 * refuses near misses.
 */
#include "main/semver.h"

#include <gtest/gtest.h>

namespace hml {
namespace {

TEST(SemVer, ParsesStrictMajorMinorPatch) {
  auto v = parse_semver("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  auto pre = parse_semver("1.2.3-beta.1+build.5");
  ASSERT_TRUE(pre) << pre.error();
  EXPECT_EQ(pre->pre, "beta.1");
  EXPECT_EQ(pre->build, "build.5");
  // "01.1.0" and "1.2.3-01" fail on a leading zero, "1.2.3-" on an empty part, and the last major
  // exceeds 64 bits.
  for (std::string_view bad : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "1.2.3-", "1.2.3-01", "1..3", " 0.1.0",
                               "1.2.3+", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace hml
