#include <array>
#include <cstring>

#include "platform/os_error.h"

namespace hml::platform {

std::string os_error_text(int error_number) {
  std::array<char, 256> buf{};
  // The GNU strerror_r may return a static text instead of filling buf.
  const char* message = strerror_r(error_number, buf.data(), buf.size());
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace hml::platform
