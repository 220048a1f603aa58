#include "support/log_lines.h"

#include <sstream>

namespace hml::testing {

std::vector<std::string> log_messages(const std::string& captured) {
  std::vector<std::string> out;
  std::istringstream in(captured);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("[DRAVLAUNCHER LOG]") == std::string::npos) continue;
    // The message follows the last colour sequence and one blank.
    auto esc = line.rfind('\x1b');
    auto m = esc == std::string::npos ? std::string::npos : line.find('m', esc);
    out.push_back(m == std::string::npos ? line : line.substr(std::min(line.size(), m + 2)));
  }
  return out;
}

bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  std::size_t next = 0;
  for (const auto& l : lines) {
    if (next < expected.size() && l == expected[next]) ++next;
  }
  return next == expected.size();
}

}  // namespace hml::testing
