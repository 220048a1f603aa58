// Unicode case mapping of the platform (ICU).
#pragma once

#include <string>
#include <string_view>

namespace hml::platform {

// The full Unicode lower-case mapping of a UTF-8 text (root locale); the byte
// length may change. Ill-formed input is first repaired with U+FFFD.
std::string to_lower_full(std::string_view utf8);

}  // namespace hml::platform
