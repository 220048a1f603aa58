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

std::vector<LogLine> parse_log_lines(std::string_view out);

// The texts logged at `level`, in order.
std::vector<std::string> texts_at(const std::vector<LogLine>& lines, std::string_view level);

bool has_line(const std::vector<LogLine>& lines, std::string_view level, std::string_view text);

// The text of each physical log line, in order; other output is skipped.
std::vector<std::string> log_messages(std::string_view captured);

// Whether `expected` appears in `lines` in this order (other lines may lie between).
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

}  // namespace hml::testing
