// The system's own wording for an error number.
#pragma once

#include <string>

namespace hml::platform {

// "{message} (os error {code})" for an errno value.
std::string os_error_text(int error_number);

}  // namespace hml::platform
