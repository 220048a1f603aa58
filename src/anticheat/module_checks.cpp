/*
 * Searches the modules loaded into running processes for names on the DLL patterns or the
 * checklist, and compares the write times of the critical files with the last cycle's stamp. Both
 * module checks prepare their list entries once, walk the process table in its own order up to a
 * limit, skip whitelisted and game processes, and pass what they find to raise_finding. The file
 * check first resolves each configured path, then writes its violations into the shared status
 * itself and broadcasts an event for each.
 */
#include "anticheat/module_checks.h"

#include <array>
#include <chrono>
#include <system_error>

#include "anticheat/findings.h"
#include "anticheat/name_match.h"
#include "main/log.h"

namespace hml::anticheat {
namespace fs = std::filesystem;
namespace {

// Looked for anywhere in a lower-cased module name, so a new word must be lower case too. "mod" is
// found in "mymodule.dll" as well as in "mod.dll".
constexpr std::array<std::string_view, 14> kNameWords{"inject", "hook",   "cheat", "hack",   "trainer",
                                                      "mod",    "bypass", "crack", "patch",  "memory",
                                                      "debug",  "detour", "api",   "overlay"};
// Looked for in the whole lower-cased path, file name included: both a Temp folder and a file
// called "temp.dll" count.
constexpr std::array<std::string_view, 3> kLocationWords{"temp", "appdata", "downloads"};
constexpr std::array<std::string_view, 6> kArgumentWords{"--debug", "--inject", "--hook",
                                                         "--patch", "--memory", "--scan"};
// In bytes, and compared with ">": a process at exactly this figure passes.
constexpr std::uint64_t kExtremeMemory = 4000000000ULL;

// The folder part of the critical suffixes, which the game folder holds as Bin32/Bin64.
constexpr std::array<std::string_view, 2> kSuffixStarts{"/bin32/", "/bin64/"};

// Skipped by whitelist or game word. A system program's modules are checked
// as any process's: a library injected into it is no part of the system.
bool passed_by(const std::string& lower, const List& whitelist) {
  // The whitelist is compared with the name without ".exe", the game words with the whole
  // lower-cased name.
  return whitelisted(base_name(lower), whitelist) || is_game_process(lower);
}

// `name` inside `folder`, compared without regard to case when no exact entry exists.
std::optional<fs::path> find_entry(const fs::path& folder, const std::string& name) {
  // The error_code overloads keep an unreadable folder from throwing; it ends as "no entry"
  // instead.
  std::error_code ec;
  // The exact name wins, which matters where a file system can hold both "Bin32" and "bin32".
  if (fs::exists(folder / name, ec)) return folder / name;
  const std::string wanted = lower_name(name);
  // Opening the folder resets ec, so an error left by the exists call does not stop the search. If
  // opening or stepping fails, the loop ends and nothing is found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (lower_name(entry) == wanted) return it->path();
  }
  return std::nullopt;
}

}  // namespace

// Both separators count, whatever the platform: "C:\Game\Foo.DLL" gives "foo.dll". A path without
// a separator is taken whole, and one ending in a separator gives an empty name.
std::string module_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return lower_name(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Raises at most one finding for each process. Modules form the outer loop and patterns the inner
// one, so the finding names the first module, in the order the table lists them, that some pattern
// matches.
void check_dll_injection(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app,
                         const MonitorEnv& env) {
  const List whitelist = monitor.config.whitelist;
  const List dll_patterns = monitor.config.blacklisted_dlls;
  std::vector<std::string> dll_bases;  // once per pass, not once per module
  dll_bases.reserve(dll_patterns.size());
  // Keeps the order of dll_patterns: the same index reaches the form to compare and the original
  // entry that goes into the finding.
  for (const std::string& pattern : dll_patterns) dll_bases.push_back(dll_pattern_form(pattern));
  std::size_t visited = 0;
  for (const platform::ProcessEntry& p : table.processes()) {
    // Counts before the whitelist test, so skipped processes use up the limit too. The entry after
    // the fiftieth ends the pass.
    if (++visited > kDllCheckLimit) return;
    const std::string lower = lower_name(p.name);
    if (passed_by(lower, whitelist)) continue;
    auto modules = table.process_modules(p.pid);
    if (!modules) {
      // Failures for names containing "system" or "windows" are left out of the log. Either way
      // the process is passed over for this cycle.
      if (!contains(lower, "system") && !contains(lower, "windows")) {
        launcher_log(LogLevel::DEBUG, "Could not enumerate modules for " + lower + ": " + modules.error());
      }
      continue;
    }
    bool found = false;
    for (const std::string& path : *modules) {
      const std::string dll = module_name(path);
      for (std::size_t i = 0; i < dll_patterns.size(); ++i) {
        const std::string& pattern = dll_patterns[i];
        const std::string& dbase = dll_bases[i];
        // The pattern has lost its ".dll" but the module name has not: "Foo.dll" becomes "foo",
        // which is found in "foo64.dll".
        if (!names_match(dbase, dll)) continue;
        launcher_log(LogLevel::DEBUG,
                     "DLL '" + dll + "' in process '" + lower + "' matched blacklist pattern '" + dbase + "'");
        raise_finding({FindingKind::BlacklistedDll, p, lower, pattern, dll}, monitor, app, env);
        // Leaves both loops, so further modules of this process raise nothing more in this pass.
        found = true;
        break;
      }
      if (found) break;
    }
  }
}

// Takes each process through two separate parts. The modules are tested against the checklist, the
// name words and the location words, and the first hit ends that part. Then memory and command
// line are tested, even after a module hit, so one process can raise two findings in a pass.
void check_deep_injection_threats(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app,
                                  const MonitorEnv& env) {
  const List whitelist = monitor.config.whitelist;
  const List checklist = monitor.config.checklist;
  std::vector<std::string> centries;  // once per pass, not once per module
  centries.reserve(checklist.size());
  // Lower-cased only, with the extension kept, which makes these entries stricter than the DLL
  // patterns: "foo.dll" matches "foo.dll" but not "foo64.dll".
  for (const std::string& entry : checklist) centries.push_back(lower_name(entry));
  std::size_t visited = 0;
  for (const platform::ProcessEntry& p : table.processes()) {
    // As in the DLL check, skipped processes count towards the limit.
    if (++visited > kDeepCheckLimit) return;
    const std::string lower = lower_name(p.name);
    if (passed_by(lower, whitelist)) continue;
    auto modules = table.process_modules(p.pid);
    // A failed enumeration is treated as an empty module list, without a log line, so the memory
    // and command-line tests below still run.
    for (const std::string& path : modules ? *modules : List{}) {
      const std::string dll = module_name(path);
      bool found = false;
      for (std::size_t i = 0; i < checklist.size(); ++i) {
        const std::string& entry = checklist[i];
        const std::string& centry = centries[i];
        if (!names_match(centry, dll)) continue;
        launcher_log(LogLevel::DEBUG,
                     "DLL '" + dll + "' in process '" + lower + "' matched checklist pattern '" + centry + "'");
        raise_finding({FindingKind::SuspiciousDll, p, lower, entry, dll}, monitor, app, env);
        found = true;
        break;
      }
      if (found) break;
      // Reached only by a module that matched no checklist entry. The finding's entry is left
      // empty because a built-in word, not a list entry, caused it.
      if (std::string_view word = first_contained(dll, kNameWords); !word.empty()) {
        launcher_log(LogLevel::DEBUG, "DLL '" + dll + "' contains suspicious pattern '" + std::string(word) + "'");
        raise_finding({FindingKind::UnsignedDll, p, lower, {}, dll}, monitor, app, env);
        break;
      }
      if (!first_contained(lower_name(path), kLocationWords).empty()) {
        launcher_log(LogLevel::DEBUG, "DLL '" + dll + "' in suspicious location: " + path);
        raise_finding({FindingKind::UnsignedDll, p, lower, {}, dll}, monitor, app, env);
        break;
      }
    }
    if (p.system_program) continue;  // its resources and command line are its own business
    // Memory is tested first and the command line only if it passes, so this part raises at most
    // one finding. A process with 4,500,000,000 bytes is logged as 4500MB.
    if (p.memory > kExtremeMemory) {
      launcher_log(LogLevel::DEBUG,
                   "Process '" + p.name + "' has extreme memory usage: " + std::to_string(p.memory / 1000000) + "MB");
      raise_finding({FindingKind::MemoryManipulation, p, lower}, monitor, app, env);
    } else if (!p.cmd.empty()) {
      if (std::string_view word = first_contained(lower_name(p.cmd[0]), kArgumentWords); !word.empty()) {
        launcher_log(LogLevel::DEBUG,
                     "Process '" + p.name + "' has suspicious command line argument: " + std::string(word));
        raise_finding({FindingKind::MemoryManipulation, p, lower}, monitor, app, env);
      }
    }
  }
}

// Only the suffix is matched without regard to case; the folder before it must exist as written.
// For "/games/x/bin32/foo.dll" the walk starts in "/games/x", where "bin32" may find "Bin32", and
// then "foo.dll" may find "Foo.dll" inside that.
std::optional<fs::path> resolve_critical_file(const std::string& configured) {
  std::error_code ec;
  if (fs::exists(configured, ec)) return fs::path(configured);
  for (std::string_view start : kSuffixStarts) {
    // Searches from the end, so a folder of the same name earlier in the game path is not mistaken
    // for the start of the suffix.
    const std::size_t at = configured.rfind(start);
    // A match at position 0 would leave no game folder to start from.
    if (at == std::string::npos || at == 0) continue;
    fs::path current = configured.substr(0, at);
    // Skips the slash, so that the first component is "bin32" or "bin64" and not an empty name.
    std::string_view rest = std::string_view(configured).substr(at + 1);
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      // For the last component slash is npos, and substr then takes all that is left.
      auto next = find_entry(current, std::string(rest.substr(0, slash)));
      // One missing component ends the whole search; the other suffix start is not tried.
      if (!next) return std::nullopt;
      current = *next;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return current;
  }
  return std::nullopt;
}

// A file that cannot be resolved, or whose write time cannot be read, is passed over without a
// report. The others are compared with the stamp of the previous cycle, so this must run before
// the current cycle sets last_check.
void check_critical_files(const List& critical_files, const SharedStatus& status, AppHandle& app, Clock& clock,
                          std::uint64_t first_stamp) {
  for (const std::string& path : critical_files) {
    auto file = resolve_critical_file(path);
    if (!file) continue;
    std::error_code ec;
    const auto written = fs::last_write_time(*file, ec);
    if (ec) continue;
    // The file clock may count from another epoch than the system clock. The time is converted and
    // cut to whole Unix seconds, the unit of last_check.
    const auto since_epoch =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)).time_since_epoch().count();
    // A time before 1970 becomes 0; a plain cast would wrap to a huge number and make the file
    // look newly written.
    const std::uint64_t write_time = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
    std::uint64_t since = 0;
    {
      // Held for this read only. The mutex is not recursive, so it must be free again before the
      // lock further down.
      std::lock_guard lock(status->mutex);
      since = status->value.last_check == 0 ? first_stamp : status->value.last_check;
    }
    // With a stamp of 1000, a file written in second 1000 is skipped and one written in second
    // 1001 is reported.
    if (write_time <= since) continue;
    // Held to the end of the iteration, the log line and the broadcast included, so nothing called
    // there may take the status lock on this thread.
    std::lock_guard lock(status->mutex);
    // Reports show the path as configured, not the spelling found on disk.
    const std::string details = "Critical file was modified: " + path;
    status->value.violations.push_back(Violation{unix_seconds(clock), "File Modification", details, Severity::High});
    launcher_log(LogLevel::WARNING, "Anti-Cheat Violation: File Modification - " + details);
    json payload = json::object();
    payload["type"] = "file";
    payload["path"] = path;
    payload["message"] = "Critical file modified: " + path;
    app.broadcast_event("cheat-detected", payload);
  }
}

}  // namespace hml::anticheat
