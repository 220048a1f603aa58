// Splits captured log output into the message texts of its lines.
#pragma once

#include <string>
#include <vector>

namespace hml::testing {

// The text after each line's colour prefix, one entry per physical log line.
std::vector<std::string> log_messages(const std::string& captured);

// Whether `expected` appears in `lines` in this order (other lines may lie between).
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

}  // namespace hml::testing
