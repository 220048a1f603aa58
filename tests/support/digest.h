// A SHA-256 of the test's own, independent of the code under test.
#pragma once

#include <string>
#include <string_view>

namespace hml::testing {

// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace hml::testing
