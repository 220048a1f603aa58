/*
 * Builds each log line as one string, with ANSI colour codes around the prefix, level and time,
 * then writes it to standard output with one call under a mutex, so lines from different threads
 * do not mix. The formatter takes the time as an argument and depends on its inputs alone;
 * launcher_log supplies the local time.
 */
#include "main/log.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace hml {
namespace {

constexpr std::string_view kPrefixColour = "\x1b[1;34m";
constexpr std::string_view kTimeColour = "\x1b[1;36m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view name;
  std::string_view colour;
};

constexpr std::array<LevelStyle, 5> kLevels{{
    {"INFO", "\x1b[1;36m"},
    {"SUCCESS", "\x1b[1;32m"},
    {"WARNING", "\x1b[1;33m"},
    {"ERROR", "\x1b[1;31m"},
    {"DEBUG", "\x1b[1;35m"},
}};

// The enum's number is the index, so kLevels must keep the order of LogLevel. at() throws for a
// value outside 0 to 4.
const LevelStyle& style(LogLevel level) { return kLevels.at(static_cast<std::size_t>(level)); }

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own tm, unlike localtime with its shared buffer, so threads can
  // log at the same time.
  localtime_r(&now, &tm);
  std::array<char, 32> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf.data(), n);
}

}  // namespace

std::string_view log_level_name(LogLevel level) { return style(level).name; }

std::string format_log_line(LogLevel level, std::string_view text, std::string_view local_time) {
  const LevelStyle& s = style(level);
  std::string line;
  line.reserve(80 + text.size());
  line += kPrefixColour;
  line += "[DRAVLAUNCHER LOG]";
  line += kReset;
  line += ' ';
  line += s.colour;
  line += '[';
  line += s.name;
  line += ']';
  line += kReset;
  line += ' ';
  line += kTimeColour;
  line += '[';
  line += local_time;
  line += ']';
  line += kReset;
  line += ' ';
  // The level colour stays in force after the line: no reset at the end.
  line += s.colour;
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

void launcher_log(LogLevel level, std::string_view text) {
  // The time is read before the lock, so close lines may carry times out of order.
  const std::string line = format_log_line(level, text, local_time_now());
  static std::mutex stdout_lock;
  std::lock_guard lock(stdout_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once, because a stdout that goes to a pipe or file is buffered in blocks and would
  // show the line late.
  std::fflush(stdout);
}

}  // namespace hml
