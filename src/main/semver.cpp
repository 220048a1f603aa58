/*
 * Splits a version text from the outside in: build metadata from the first '+', then the
 * pre-release from the first '-', then three numbers separated by dots. Each part is checked as
 * soon as it is cut off, and the first fault ends the parse with its error.
 */
#include "main/semver.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace hml {
namespace {

bool all_of_class(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Empty texts and non-digits are refused before from_chars runs, so what it can still report is a
// value above the 64-bit maximum. 0 passes, 01 does not.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return fail("empty " + std::string(what) + " version number");
  if (!all_of_class(part, is_digit))
    return fail("invalid " + std::string(what) + " version number '" + std::string(part) + "'");
  if (part.size() > 1 && part[0] == '0') return fail("leading zero in " + std::string(what) + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || p != part.data() + part.size()) return fail(std::string(what) + " version number too large");
  return v;
}

// Walks the identifiers between dots. An empty one fails, which refuses a..b as well as a bare '-'
// or '+' at the end of a version. With numeric_rule, all-digit identifiers may not start with a
// zero: rc.01 fails, while rc.0 and 01a pass.
Result<void> check_identifiers(std::string_view ids, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = ids.find('.', start);
    std::string_view id = ids.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty() || !all_of_class(id, is_ident_char))
      return fail("invalid " + std::string(what) + " '" + std::string(ids) + "'");
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_of_class(id, is_digit)) {
      return fail("leading zero in " + std::string(what) + " '" + std::string(ids) + "'");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The '+' must be cut first because metadata may contain '-': 1.0.0+a-b has build a-b and no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto r = check_identifiers(v.build, "build metadata", false); !r) return std::move(r).take_error();
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto r = check_identifiers(v.pre, "pre-release", true); !r) return std::move(r).take_error();
  }
  std::array<std::uint64_t*, 3> parts{&v.major, &v.minor, &v.patch};
  constexpr std::array<std::string_view, 3> names{"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if (i < 2 && dot == std::string_view::npos)
      return fail("expected major.minor.patch in '" + std::string(text) + "'");
    std::string_view part = i < 2 ? core.substr(0, dot) : core;
    if (i == 2 && part.find('.') != std::string_view::npos)
      return fail("unexpected extra version part in '" + std::string(text) + "'");
    auto n = parse_number(part, names[i]);
    if (!n) return std::move(n).take_error();
    *parts[i] = *n;
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

}  // namespace hml
