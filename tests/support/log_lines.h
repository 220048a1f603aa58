// Splits captured standard output into log lines: level and text, colours
// stripped. A text with line feeds stays one entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hml::testing {

struct LogLine {
  std::string level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline std::vector<LogLine> parse_log_lines(std::string_view out) {
  static constexpr std::string_view kPrefix = "\x1b[1;34m[DRAVLAUNCHER LOG]";
  std::vector<LogLine> lines;
  std::size_t pos = out.find(kPrefix);
  while (pos != std::string_view::npos) {
    std::size_t next = out.find(kPrefix, pos + kPrefix.size());
    std::string_view line = out.substr(pos, next == std::string_view::npos ? out.npos : next - pos);
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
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
    std::string text = plain.substr(time_end + 3);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string level = plain.substr(lb + 1, rb - lb - 1);
    lines.push_back({level, text});
    pos = next;
  }
  return lines;
}

// The texts logged at `level`, in order.
inline std::vector<std::string> texts_at(const std::vector<LogLine>& lines, std::string_view level) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

inline bool has_line(const std::vector<LogLine>& lines, std::string_view level, std::string_view text) {
  for (const auto& l : lines) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

}  // namespace hml::testing
