#include "main/utf8.h"

namespace hml {
namespace {

// Length of the well-formed sequence at p[i], or 0 when it is ill-formed; then
// `*skip` is the length of its maximal ill-formed part (at least 1).
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i, std::size_t* skip) {
  const unsigned char c = p[i];
  *skip = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < n; ++k) {
    const unsigned char b = p[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  if (k == need + 1) return k;
  *skip = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t skip = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_at(p, s.size(), i, &skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t skip = 0;
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      // Runs of ASCII are copied in one go.
      std::size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t len = sequence_at(p, n, i, &skip);
    if (len > 0) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // a maximal ill-formed part is replaced as one
      i += skip;
    }
  }
  return out;
}

}  // namespace hml
