// Character set conversion of the platform (iconv).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hml::platform {

// `bytes` in the character set named `label`, converted to UTF-8 with each
// invalid or incomplete sequence replaced by U+FFFD; nothing when the
// platform does not know the label.
std::optional<std::string> convert_to_utf8(std::string_view label, std::string_view bytes);

}  // namespace hml::platform
