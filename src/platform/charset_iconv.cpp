/*
 * Converts bytes to UTF-8 through iconv in buffer-sized pieces, putting U+FFFD where the input
 * cannot be decoded.
 */
#include <iconv.h>

#include <cerrno>

#include "platform/charset.h"

namespace hml::platform {

std::optional<std::string> convert_to_utf8(std::string_view label, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", std::string(label).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[8192];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    // The buffer is full but iconv has advanced in and in_left, so the next round resumes where
    // this one stopped.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;  // incomplete sequence at the end
    ++in;                        // EILSEQ: skip one byte and go on
    --in_left;
  }
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  // A null input makes iconv write out whatever it still holds back, which stateful character sets
  // may need.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace hml::platform
