/*
 * Compares format_log_line byte for byte with a line that expected_line assembles by hand, then
 * checks launcher_log through captured standard output. The formatter takes its timestamp as an
 * argument, so those tests can demand exact text. launcher_log is given only a level and a text,
 * so its output is matched by shape.
 */
#include "main/log.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hml {
namespace {

constexpr std::string_view kEsc = "\x1b";

// The timestamp is fixed in here, so callers must pass "2026-01-15 09:30:05" to format_log_line.
// The level colour goes in twice, before the bracketed name and before the text, and no reset
// follows the text.
std::string expected_line(std::string_view colour, std::string_view name, std::string_view text) {
  std::string e;
  e += kEsc;
  e += "[1;34m[DRAVLAUNCHER LOG]";
  e += kEsc;
  e += "[0m ";
  e += colour;
  e += "[";
  e += name;
  e += "]";
  e += kEsc;
  e += "[0m ";
  e += kEsc;
  e += "[1;36m[2026-01-15 09:30:05]";
  e += kEsc;
  e += "[0m ";
  e += colour;
  e += " ";
  e += text;
  e += "\n";
  return e;
}

struct LevelCase {
  LogLevel level;
  std::string_view colour;
  std::string_view name;
};

TEST(LogLine, EveryLevelByteForByte) {
  const LevelCase cases[] = {
      {LogLevel::INFO, "\x1b[1;36m", "INFO"},       {LogLevel::SUCCESS, "\x1b[1;32m", "SUCCESS"},
      {LogLevel::WARNING, "\x1b[1;33m", "WARNING"}, {LogLevel::ERROR, "\x1b[1;31m", "ERROR"},
      {LogLevel::DEBUG, "\x1b[1;35m", "DEBUG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.level, "Loading resources...", "2026-01-15 09:30:05"),
              expected_line(c.colour, c.name, "Loading resources..."))
        << c.name;
  }
}

TEST(LogLine, EmptyTextStillEndsWithColourBlankAndLineFeed) {
  std::string line = format_log_line(LogLevel::WARNING, "", "2026-01-15 09:30:05");
  EXPECT_EQ(line, expected_line("\x1b[1;33m", "WARNING", ""));
  EXPECT_TRUE(line.ends_with("[0m \x1b[1;33m \n"));
}

TEST(LogLine, TextWithLineFeedGivesTwoPhysicalLinesWithOnePrefix) {
  std::string line = format_log_line(LogLevel::ERROR, "first\nsecond", "2026-01-15 09:30:05");
  EXPECT_EQ(line, expected_line("\x1b[1;31m", "ERROR", "first\nsecond"));
  // Searching from the first line feed onward leaves out the prefix of the first line, so a hit
  // could only be a second prefix.
  EXPECT_EQ(line.find("DRAVLAUNCHER", line.find('\n')), std::string::npos);
  EXPECT_FALSE(line.ends_with("\x1b[0m\n")) << "the level colour is not reset";
}

TEST(LauncherLog, WritesOneLineWithLocalTimeToStandardOutput) {
  testing::StdoutCapture capture;
  launcher_log(LogLevel::DEBUG, "hello");
  std::string out = capture.text();
  // regex_match must cover the whole output, so an extra line or a missing line feed fails.
  std::regex shape(
      "\x1b\\[1;34m\\[DRAVLAUNCHER LOG\\]\x1b\\[0m \x1b\\[1;35m\\[DEBUG\\]\x1b\\[0m \x1b\\[1;36m"
      "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\x1b\\[0m \x1b\\[1;35m hello\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

}  // namespace
}  // namespace hml
