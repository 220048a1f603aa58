// The system's own wording for an error number.
#pragma once

#include <string>
#include <system_error>

namespace hml::platform {

// "{message} (os error {code})", the form every OS failure takes in our texts.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

}  // namespace hml::platform
