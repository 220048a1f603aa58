// Semantic version texts (major.minor.patch[-pre][+build]), read strictly.
// Shared by the application context's version check and the launcher's own
// update check. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/result.h"

namespace hml {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after '-', empty when none
  std::string build;  // build metadata after '+', empty when none
};

// Strict semantic version: major.minor.patch, numbers without leading zeros,
// optional -pre-release and +build parts.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace hml
