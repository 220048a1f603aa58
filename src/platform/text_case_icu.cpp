/*
 * Lower-cases text by repairing its UTF-8 first, then mapping ASCII directly or going through
 * UTF-16, where ICU does its case mapping. If an ICU step fails, the repaired text comes back with
 * its case unchanged, so callers get no error.
 */
#include <unicode/ustring.h>

#include <vector>

#include "main/utf8.h"
#include "platform/text_case.h"

namespace hml::platform {

std::string to_lower_full(std::string_view utf8) {
  const std::string text = is_valid_utf8(utf8) ? std::string(utf8) : to_utf8_lossy(utf8);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    // Plain ASCII maps byte for byte under every locale; skip the round trip.
    std::string out = text;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // UTF-16 never needs more units than UTF-8 needs bytes; the extra one is for the terminator.
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return text;
  // Lower-casing can lengthen a text (U+0130 becomes two units).
  std::vector<UChar> lower(static_cast<std::size_t>(units) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lower_units = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), units, "", &status);
  if (U_FAILURE(status)) return text;
  // One unit becomes at most three bytes, and a surrogate pair four for its two units.
  std::string out(static_cast<std::size_t>(lower_units) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return text;
  // Cuts off the unused room and the terminator, which `out_len` does not count.
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace hml::platform
