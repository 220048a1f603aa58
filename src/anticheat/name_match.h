// The name forms and the matching rule that every check of the monitor shares.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/process_table.h"

namespace hml::anticheat {

// The full Unicode lower-case form of a name.
std::string lower_name(std::string_view name);

// `lower` without a final ".exe" (when it is at least 4 bytes long).
std::string strip_exe(std::string lower);
// `lower` without a final ".dll".
std::string strip_dll(std::string lower);

// A process's base name: its lower name without ".exe".
inline std::string base_name(std::string_view lower) { return strip_exe(std::string(lower)); }

// A whitelist entry or a process pattern: lower-cased, without ".exe".
inline std::string pattern_form(std::string_view entry) { return strip_exe(lower_name(entry)); }
// A DLL pattern: lower-cased, without ".dll".
inline std::string dll_pattern_form(std::string_view entry) { return strip_dll(lower_name(entry)); }

// Either text contains the other; an empty side matches everything.
bool names_match(std::string_view a, std::string_view b);

bool contains(std::string_view text, std::string_view word);

// The first word of `words` that `text` contains, or an empty view.
template <std::size_t N>
std::string_view first_contained(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (contains(text, w)) return w;
  }
  return {};
}

inline constexpr std::array<std::string_view, 3> kGameWords{"zeph", "orvanth", "gameserver"};

// Whether a process with this lower name is never judged: passed by every
// check, as a whitelisted process is.
inline bool is_game_process(std::string_view lower) { return !first_contained(lower, kGameWords).empty(); }

// Whether a process list entry names a process. A program the system installed
// is named only by its exact base name (`exact_form`, lower-cased without
// ".exe"): a short entry stands inside many of their names. Any other process
// is named when either of `base` and `loose_form` contains the other.
inline bool names_process(const platform::ProcessEntry& p, std::string_view base, std::string_view loose_form,
                          std::string_view exact_form) {
  return p.system_program ? base == exact_form : names_match(base, loose_form);
}

// Whether `base` is whitelisted; the first matching entry's form goes to `entry_form`.
template <class List>
bool whitelisted(std::string_view base, const List& whitelist, std::string* entry_form = nullptr) {
  for (const std::string& entry : whitelist) {
    std::string form = pattern_form(entry);
    if (names_match(form, base)) {
      if (entry_form) *entry_form = std::move(form);
      return true;
    }
  }
  return false;
}

}  // namespace hml::anticheat
