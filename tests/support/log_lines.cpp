/*
 * Turns captured console output back into log entries that tests can compare. One parser splits at
 * the coloured prefix and keeps level and text, for the lookups by level; the other works line by
 * line and keeps only messages, for checks of order.
 */
#include "support/log_lines.h"

#include <algorithm>

namespace hml::testing {

std::vector<LogLine> parse_log_lines(std::string_view out) {
  static constexpr std::string_view kPrefix = "\x1b[1;34m[DRAVLAUNCHER LOG]";
  std::vector<LogLine> lines;
  std::size_t pos = out.find(kPrefix);
  while (pos != std::string_view::npos) {
    // An entry runs to the next prefix, not to the line's end, so a message with line breaks stays
    // whole.
    std::size_t next = out.find(kPrefix, pos + kPrefix.size());
    std::string_view line = out.substr(pos, next == std::string_view::npos ? out.npos : next - pos);
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Drops a colour sequence from the escape character through its closing `m`.
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
        continue;
      }
      plain += line[i];
    }
    // "[DRAVLAUNCHER LOG] [LEVEL] [YYYY-mm-dd HH:MM:SS]  text\n"
    std::size_t lb = plain.find('[', 1);
    std::size_t rb = plain.find(']', lb);
    std::size_t time_end = plain.find(']', rb + 1);
    // For level INFO, lb is 19, rb 24 and time_end 46; the text starts at 49, past the bracket and
    // two blanks.
    std::string text = plain.substr(time_end + 3);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back({plain.substr(lb + 1, rb - lb - 1), text});
    pos = next;
  }
  return lines;
}

std::vector<std::string> texts_at(const std::vector<LogLine>& lines, std::string_view level) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

bool has_line(const std::vector<LogLine>& lines, std::string_view level, std::string_view text) {
  for (const auto& l : lines) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

// Lines without the tag are dropped, including the further lines of a multi-line message.
std::vector<std::string> log_messages(std::string_view captured) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < captured.size()) {
    std::size_t end = captured.find('\n', start);
    if (end == std::string_view::npos) end = captured.size();
    std::string_view line = captured.substr(start, end - start);
    start = end + 1;
    if (line.find("[DRAVLAUNCHER LOG]") == std::string_view::npos) continue;
    // The message follows the last colour sequence and one blank.
    auto esc = line.rfind('\x1b');
    auto m = esc == std::string_view::npos ? std::string_view::npos : line.find('m', esc);
    // Skips the `m` and the blank; the min keeps substr from throwing when nothing follows the
    // `m`.
    out.emplace_back(m == std::string_view::npos ? line : line.substr(std::min(line.size(), m + 2)));
  }
  return out;
}

// Other lines may stand between the expected ones: a, x, b satisfies a, b, but b, a does not. A
// repeated expectation needs its own line, and an empty list always holds.
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  std::size_t next = 0;
  for (const auto& l : lines) {
    if (next < expected.size() && l == expected[next]) ++next;
  }
  return next == expected.size();
}

}  // namespace hml::testing
