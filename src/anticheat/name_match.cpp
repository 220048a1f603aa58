/*
 * Brings names into the lower-cased, suffix-free forms that the checks compare, and holds the
 * containment rule they are compared by.
 */
#include "anticheat/name_match.h"

#include "platform/text_case.h"

namespace hml::anticheat {
namespace {

std::string strip_suffix(std::string text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a text shorter than the
  // suffix.
  if (text.size() >= suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix) {
    text.resize(text.size() - suffix.size());
  }
  return text;
}

}  // namespace

std::string lower_name(std::string_view name) { return platform::to_lower_full(name); }

std::string strip_exe(std::string lower) { return strip_suffix(std::move(lower), ".exe"); }
std::string strip_dll(std::string lower) { return strip_suffix(std::move(lower), ".dll"); }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The order of the arguments does not matter: "am8" and "am819" match either way round.
bool names_match(std::string_view a, std::string_view b) { return contains(a, b) || contains(b, a); }

}  // namespace hml::anticheat
