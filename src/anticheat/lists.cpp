/*
 * Obtains the whitelist, blocklist and checklist and shapes them into the monitor's configuration.
 * A request that fails to go out, a bad status or a body that does not parse leads to the built-in
 * list, while a missing client or an unreadable body is an error for the caller. The resulting
 * list then loses the entries that would match every name. The blocklist has a path of its own
 * because it is split into process and DLL patterns, and the split differs between the server's
 * list and the built-in one.
 */
#include "anticheat/lists.h"

#include "anticheat/name_match.h"
#include "main/log.h"
#include "main/strict_json.h"

namespace hml::anticheat {

// Stands in for the server's whitelist and goes through the same removal of empty entries.
const std::array<std::string_view, 25> FALLBACK_WHITELIST{
    "Orvanth.exe",        "Zazuvoded.exe", "chrome.exe",   "msedge.exe", "firefox.exe",  "opera.exe",   "brave.exe",
    "msedgewebview2.exe", "webview2.exe",  "explorer.exe", "dwm.exe",    "winlogon.exe", "csrss.exe",   "lsass.exe",
    "services.exe",       "svchost.exe",   "wininit.exe",  "devenv.exe", "code.exe",     "notepad.exe", "notepad++.exe",
    "discord.exe",        "steam.exe",     "spotify.exe",  "vlc.exe"};

// A mixed list that split_exe_patterns divides by suffix: the 42 entries ending in ".exe" become
// process patterns and the other 8 DLL patterns, among them bare words such as "cheat" and "am".
const std::array<std::string_view, 50> FALLBACK_BLOCKLIST{"notepad.exe",
                                                          "cheatengine.exe",
                                                          "cheat",
                                                          "artmoney.exe",
                                                          "am",
                                                          "am8",
                                                          "am819.exe",
                                                          "gameguardian.exe",
                                                          "wpepro.exe",
                                                          "squalr.exe",
                                                          "tmk_trainer_maker_kit.exe",
                                                          "cosmos.exe",
                                                          "cetkit.exe",
                                                          "ams.exe",
                                                          "memoryhacker.exe",
                                                          "omnihook.exe",
                                                          "processhacker.exe",
                                                          "gamecih.exe",
                                                          "tsearch.exe",
                                                          "mhs.exe",
                                                          "xenobot.exe",
                                                          "botmek.exe",
                                                          "speedgear.exe",
                                                          "extreme_injector.exe",
                                                          "autohotkey.exe",
                                                          "trainer",
                                                          "hack",
                                                          "inject",
                                                          "cheatengine-x86_64-SSE4-AVX2.exe",
                                                          "cheatengine-i386.exe",
                                                          "cheatengine-i386-SSE2.exe",
                                                          "cheatengine-i386-SSE4.exe",
                                                          "cheatengine-i386-SSE4-AVX.exe",
                                                          "cheatengine-x86_64.exe",
                                                          "cheatengine-x86_64-AVX.exe",
                                                          "cheatengine-x86_64-SSE4.exe",
                                                          "cheatengine-x86_64-AVX2.exe",
                                                          "cheatengine-arm.exe",
                                                          "cheatengine-arm64.exe",
                                                          "gamekiller.exe",
                                                          "xmodgames.exe",
                                                          "gamegem.exe",
                                                          "lucky_patcher.exe",
                                                          "gamecih2.exe",
                                                          "gg.exe",
                                                          "cemuhook.exe",
                                                          "medusa.exe",
                                                          "enigma.exe",
                                                          "p8.dll",
                                                          "frida.dll"};

const std::array<std::string_view, 6> FALLBACK_CHECKLIST{"zeph",      "orvanth", "gameserver",
                                                         "microsoft", "windows", "system"};

namespace {

// critical_file_paths joins these to the game path as they are. Each brings its own leading slash,
// so "/g" gives "/g/bin32/zeph.bin", and a path that ends in a slash gives a doubled one.
constexpr std::array<std::string_view, 6> kCriticalSuffixes{"/bin32/zeph.bin",       "/bin32/engine_x64.dll",
                                                            "/bin32/game.dll",       "/bin64/zeph.bin",
                                                            "/bin64/engine_x64.dll", "/bin64/game.dll"};

// Case matters: "A.EXE" does not end with ".exe" here. The size test must come first, since for a
// shorter string the unsigned subtraction would wrap and substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Makes owned strings from the views, so that later steps can move and erase entries without
// touching the constants.
template <std::size_t N>
List to_list(const std::array<std::string_view, N>& a) {
  return List(a.begin(), a.end());
}

// Each list request gets a client of its own: no time-out, the launcher's user
// agent and headers.
Result<std::unique_ptr<http::Client>> list_client(const http::Site& site) {
  auto client = http::make_client(
      {std::nullopt, "Halvmoor-Launcher/1.0", site.trust, http::launcher_headers({{"Accept", "application/json"}})});
  // No fallback applies here: both callers pass this error on, and it ends the initialisation.
  if (!client) return fail("Failed to create HTTP client: " + client.error());
  return client;
}

// Whitelist and checklist share every step; `word` names the list in the texts.
Result<List> fetch_plain_list(const http::Site& site, std::string_view path, std::string_view word,
                              const List& fallback) {
  auto client = list_client(site);
  if (!client) return std::move(client).take_error();
  const std::string w(word);
  http::Fetched got = http::fetch(**client, {site.origin + std::string(path), {}}, http::BodyAs::Text);
  // After Send and Status there is no list to read, so the built-in one serves. Read means that
  // the body of an accepted answer could not be read, and that goes to the caller as an error.
  // None leaves the text in got.body.
  switch (got.failure) {
    case http::Fetched::Failure::Send:
      launcher_log(LogLevel::WARNING, "Failed to fetch " + w + ", using fallback list. Error: " + got.error);
      return fallback;
    case http::Fetched::Failure::Status:
      launcher_log(LogLevel::WARNING,
                   "Failed to fetch " + w + " from server, using fallback list. Status: " + got.error);
      return fallback;
    case http::Fetched::Failure::Read:
      return fail("Failed to read " + w + ": " + got.error);
    case http::Fetched::Failure::None:
      break;
  }
  launcher_log(LogLevel::DEBUG, "Raw " + w + " response: " + got.body);
  // Falling back depends on the parse, not on the length: a valid "[]" is kept and gives an empty
  // list.
  auto list = strict_json::parse_as<List>(got.body);
  if (!list) {
    launcher_log(LogLevel::WARNING, "Failed to parse " + w + " JSON, using fallback list. Error: " + list.error());
    return fallback;
  }
  return list;
}

// What each list's entries are matched as (lower-cased, ".exe" or ".dll" cut).
using EntryForm = std::string (*)(std::string_view);

// An entry with an empty form would match every name; such entries go.
List drop_empty_entries(List list, EntryForm form, std::string_view what) {
  // The form serves only for the test; the entries that stay keep their original text and order.
  // std::erase_if returns how many it removed.
  const std::size_t dropped = std::erase_if(list, [form](const std::string& e) { return form(e).empty(); });
  if (dropped > 0) {
    launcher_log(LogLevel::WARNING,
                 "Dropped empty entries from the " + std::string(what) + ": " + std::to_string(dropped));
  }
  return list;
}

// Judges checklist entries by lower_name alone, where the whitelist and the process patterns go by
// pattern_form.
std::string checklist_form(std::string_view entry) { return lower_name(entry); }

// Passes an error through untouched; a fallback list is filtered just like one from the server.
Result<List> without_empty(Result<List> list, EntryForm form, std::string_view what) {
  if (!list) return list;
  return drop_empty_entries(std::move(*list), form, what);
}

// Declared ahead because fetch_blocklist calls it before its body, which stands in the second
// unnamed namespace below; both blocks are the same namespace within one source file.
Result<BlocklistSplit> fetch_blocklist_as_sent(const http::Site& site);

}  // namespace

// Puts each entry into exactly one half: {"a.exe", "b.dll", "c"} gives process patterns {"a.exe"}
// and DLL patterns {"b.dll", "c"}. fetch_blocklist_as_sent uses it for the built-in list only and
// splits the server's list by another rule.
BlocklistSplit split_exe_patterns(List list) {
  BlocklistSplit split;
  for (std::string& entry : list) {
    (ends_with(entry, ".exe") ? split.process_patterns : split.dll_patterns).push_back(std::move(entry));
  }
  return split;
}

// Keeps the ".dll" entries in order and lets the others go, so a bare word in the server's list
// does not become a DLL pattern.
List filter_dll_patterns(List list) {
  List dlls;
  for (std::string& entry : list) {
    if (ends_with(entry, ".dll")) dlls.push_back(std::move(entry));
  }
  return dlls;
}

List critical_file_paths(std::string_view game_path) {
  List files;
  for (std::string_view suffix : kCriticalSuffixes) files.push_back(std::string(game_path) + std::string(suffix));
  return files;
}

// Copies both blocklist halves and the checklist, which build_monitor still reads afterwards, and
// takes the whitelist over. The check interval is not set here; build_monitor writes it from its
// environment.
AntiCheatConfig build_config(std::string_view game_path, const BlocklistSplit& blocklist, List whitelist,
                             const List& checklist) {
  AntiCheatConfig config;
  config.critical_files = critical_file_paths(game_path);
  config.blacklisted_processes = blocklist.process_patterns;
  config.blacklisted_dlls = blocklist.dll_patterns;
  config.whitelist = std::move(whitelist);
  config.checklist = checklist;
  return config;
}

// Writes a list as one line for the logs and the debug command. The comma goes before each entry
// but the first, so an empty list gives [] and no comma trails.
std::string list_notation(const List& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += strict_json::debug_quote(list[i]);
  }
  return out + "]";
}

Result<List> fetch_whitelist(const http::Site& site) {
  return without_empty(fetch_plain_list(site, kWhitelistPath, "whitelist", to_list(FALLBACK_WHITELIST)), pattern_form,
                       "whitelist");
}

Result<List> fetch_checklist(const http::Site& site) {
  return without_empty(fetch_plain_list(site, kChecklistPath, "checklist", to_list(FALLBACK_CHECKLIST)), checklist_form,
                       "checklist");
}

// Tests each half with a form of its own. A ".dll" entry from the server stands in both halves, so
// it is tested twice, and one half may drop it while the other keeps it.
Result<BlocklistSplit> fetch_blocklist(const http::Site& site) {
  auto split = fetch_blocklist_as_sent(site);
  if (!split) return split;
  split->process_patterns =
      drop_empty_entries(std::move(split->process_patterns), pattern_form, "blacklist process patterns");
  split->dll_patterns = drop_empty_entries(std::move(split->dll_patterns), dll_pattern_form, "blacklist DLL patterns");
  return split;
}

namespace {

// Yields the blocklist before empty entries are removed. The steps and the choice between fallback
// and error match fetch_plain_list; the split and the fuller log lines are what it adds.
Result<BlocklistSplit> fetch_blocklist_as_sent(const http::Site& site) {
  auto client = list_client(site);
  if (!client) return std::move(client).take_error();
  const std::string url = site.origin + std::string(kBlocklistPath);
  launcher_log(LogLevel::DEBUG, "Attempting to fetch blacklist from: " + url);
  http::Fetched got = http::fetch(**client, {url, {}}, http::BodyAs::Text);
  // Handled before the status line below, because a request that failed to go out has no status to
  // log.
  if (got.failure == http::Fetched::Failure::Send) {
    launcher_log(LogLevel::WARNING, "Failed to fetch blacklist, using fallback list. Error: " + got.error);
    return split_exe_patterns(to_list(FALLBACK_BLOCKLIST));
  }
  launcher_log(LogLevel::DEBUG, "Blacklist fetch response status: " + http::status_text(got.status));
  if (got.failure == http::Fetched::Failure::Status) {
    // This one warning shows the body; a body that cannot be read shows as empty.
    auto text = got.answer->text();
    launcher_log(LogLevel::WARNING, "Failed to fetch blacklist from server, using fallback list. Status: " + got.error +
                                        " - Response: " + (text ? *text : std::string()));
    return split_exe_patterns(to_list(FALLBACK_BLOCKLIST));
  }
  if (got.failure == http::Fetched::Failure::Read) return fail("Failed to read blacklist: " + got.error);
  const std::string* body = &got.body;
  launcher_log(LogLevel::DEBUG, "Raw blacklist response: " + *body);
  auto list = strict_json::parse_as<List>(*body);
  if (!list) {
    launcher_log(LogLevel::WARNING, "Failed to parse blacklist JSON, using fallback list. Error: " + list.error() +
                                        " - Raw response: " + *body);
    return split_exe_patterns(to_list(FALLBACK_BLOCKLIST));
  }
  launcher_log(LogLevel::DEBUG, "Successfully parsed blacklist with " + std::to_string(list->size()) + " items");
  BlocklistSplit split;
  // The copy must come before the next line, which moves the list away. Each server entry becomes
  // a process pattern, and those ending in ".dll" become DLL patterns as well: {"a.exe", "b.dll",
  // "c"} gives three process patterns and one DLL pattern.
  split.process_patterns = *list;
  split.dll_patterns = filter_dll_patterns(std::move(*list));
  launcher_log(LogLevel::DEBUG, "Using " + std::to_string(split.process_patterns.size()) + " process patterns and " +
                                    std::to_string(split.dll_patterns.size()) + " DLL patterns");
  launcher_log(LogLevel::INFO, "Server process patterns: " + list_notation(split.process_patterns));
  return split;
}

}  // namespace

}  // namespace hml::anticheat
