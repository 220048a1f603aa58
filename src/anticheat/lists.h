// The monitor's three name lists (downloaded from the service host, or the
// built-in ones), the blocklist split and the monitor's configuration.
// The fetch steps run on the initialisation's task, one after another.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "main/result.h"

namespace hml::anticheat {

using List = std::vector<std::string>;

extern const std::array<std::string_view, 25> FALLBACK_WHITELIST;
extern const std::array<std::string_view, 50> FALLBACK_BLOCKLIST;
extern const std::array<std::string_view, 6> FALLBACK_CHECKLIST;

inline constexpr std::string_view kWhitelistPath = "/anti-cheat/block-white/whitelist.json";
inline constexpr std::string_view kBlocklistPath = "/anti-cheat/block-white/blocklist.json";
inline constexpr std::string_view kChecklistPath = "/anti-cheat/block-white/checklist.json";

// The pause between two cycles and the delay before the first, as shipped.
inline constexpr std::uint64_t kCheckIntervalMs = 30000;
inline constexpr std::uint64_t kSecondaryIntervalMs = 300000;
inline constexpr std::uint64_t kStartDelayMs = 10000;

struct AntiCheatConfig {
  List critical_files;
  List blacklisted_processes;
  List blacklisted_dlls;
  List whitelist;
  List checklist;
  std::uint64_t check_interval_ms = kCheckIntervalMs;
  std::uint64_t secondary_interval_ms = kSecondaryIntervalMs;
};

struct BlocklistSplit {
  List process_patterns;
  List dll_patterns;
};

// The built-in blocklist rule: ".exe" entries are process patterns, all others DLL patterns.
BlocklistSplit split_exe_patterns(List list);
// The downloaded blocklist rule: the entries ending in ".dll".
List filter_dll_patterns(List list);

// The game path followed directly by each of the six suffixes.
List critical_file_paths(std::string_view game_path);

AntiCheatConfig build_config(std::string_view game_path, const BlocklistSplit& blocklist, List whitelist,
                             const List& checklist);

// ["a", "b"] with debug escapes inside the quotes.
std::string list_notation(const List& list);

// Each yields its list, or a fatal error text that ends the initialisation.
// Entries that are empty in the form they are matched in (lower-cased, a final
// ".exe" cut, ".dll" for the DLL patterns) would match every name: they are
// dropped, with one WARNING line for each list that held any.
Result<List> fetch_whitelist(const http::Site& site);
Result<BlocklistSplit> fetch_blocklist(const http::Site& site);
Result<List> fetch_checklist(const http::Site& site);

}  // namespace hml::anticheat
