// UTF-8 checks shared by file reading, path display and HTTP text decoding.
#pragma once

#include <string>
#include <string_view>

namespace hml {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace hml
