/*
 * Judges each process in the table by its name, then by its memory, CPU use and command line.
 * check_blacklisted_processes chooses the lists, prepares their entries and takes every process
 * through whitelist, game words, block patterns, checklist and shows_signs, in that order. The
 * first step that decides ends the work on that process, so it raises at most one finding in a
 * pass.
 */
#include "anticheat/process_check.h"

#include <array>
#include <charconv>

#include "anticheat/findings.h"
#include "anticheat/name_match.h"
#include "main/log.h"

namespace hml::anticheat {
namespace {

// These words only cause a log line and never a finding. They match anywhere in the name, so "am"
// also picks out "program.exe".
constexpr std::array<std::string_view, 9> kRelevantWords{"cheat",   "engine", "hack", "notepad", "artmoney",
                                                         "trainer", "am819",  "am8",  "am"};
// A process whose name contains one of these gets a log line for each pattern it is compared with,
// up to the first hit.
constexpr std::array<std::string_view, 4> kTracedWords{"am8", "artmoney", "cheat", "am"};
constexpr std::array<std::string_view, 5> kCommandWords{"debug", "inject", "hook", "cheat", "trainer"};
// In bytes: 8,500,000,000 is over the limit and is logged as 8500MB.
constexpr std::uint64_t kMemoryThreshold = 8000000000ULL;
constexpr float kCpuThreshold = 95.0F;

// The first resource or command-line sign of `p`, logged; false when clean.
bool shows_signs(const platform::ProcessEntry& p, const std::string& lower) {
  // Memory, CPU and command line are tried in this order and the first sign returns, so only one
  // reason is logged.
  if (p.memory > kMemoryThreshold) {
    launcher_log(LogLevel::DEBUG,
                 "Process " + lower + " exceeded memory threshold: " + std::to_string(p.memory / 1000000) + "MB");
    return true;
  }
  if (p.cpu_usage > kCpuThreshold) {
    launcher_log(LogLevel::DEBUG, "Process " + lower + " exceeded CPU threshold: " + cpu_text(p.cpu_usage) + "%");
    return true;
  }
  if (!p.cmd.empty() && !first_contained(lower_name(p.cmd[0]), kCommandWords).empty()) {
    launcher_log(LogLevel::DEBUG, "Process " + lower + " has suspicious command line: " + p.cmd[0]);
    return true;
  }
  return false;
}

}  // namespace

std::string cpu_text(float cpu) {
  std::array<char, 64> buf{};
  // Without a precision, to_chars writes the shortest digits that read back as the same float,
  // never with an exponent: 97.5 gives "97.5", where std::to_string would give "97.500000".
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), cpu, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(cpu);
  return std::string(buf.data(), end);
}

void check_blacklisted_processes(const AntiCheat& monitor, const std::vector<platform::ProcessEntry>& table,
                                 AppHandle& app, const MonitorEnv& env) {
  const List whitelist = monitor.config.whitelist;
  List patterns;
  {
    // The list is copied under its lock, so the lock is free again before the matching and the
    // findings below.
    std::lock_guard lock(monitor.server_process_patterns->mutex);
    const List& server = monitor.server_process_patterns->value;
    // The shared server list replaces the configured one as a whole; the two are never merged.
    if (!server.empty()) {
      launcher_log(LogLevel::INFO, "Using server blocklist with " + std::to_string(server.size()) + " patterns");
      patterns = server;
    } else {
      launcher_log(LogLevel::WARNING, "Server blocklist is empty, using fallback list");
      patterns = monitor.config.blacklisted_processes;
    }
  }
  List checklist = copy_list(monitor.checklist_patterns);
  // The shared checklist follows the same rule: when it is empty, the configured one is used.
  if (checklist.empty()) checklist = monitor.config.checklist;
  // Each entry's forms once per pass, not once per process.
  std::vector<std::string> pattern_bases;
  pattern_bases.reserve(patterns.size());
  // Keeps the order of patterns, so one index gives both the form to compare and the original
  // entry for the finding.
  for (const std::string& pattern : patterns) pattern_bases.push_back(pattern_form(pattern));
  std::vector<std::pair<std::string, std::string>> checklist_forms;  // lower-cased; and without ".exe"
  checklist_forms.reserve(checklist.size());
  // For "Foo.exe" the pair is "foo.exe" and "foo". An ordinary process is compared with the first
  // by containment, so "foo" matches but "foobar" does not; a system program must equal the
  // second.
  for (const std::string& entry : checklist) checklist_forms.emplace_back(lower_name(entry), pattern_form(entry));

  for (const platform::ProcessEntry& p : table) {
    const std::string lower = lower_name(p.name);
    const std::string base = base_name(lower);
    // Comes before the whitelist test, so whitelisted processes are logged here as well.
    if (!first_contained(lower, kRelevantWords).empty()) {
      launcher_log(LogLevel::INFO, "Found potentially relevant process: " + lower + " (PID: " + std::to_string(p.pid) +
                                       ") - process_base: '" + base + "'");
    }
    std::string entry;
    // The whitelist is asked first and therefore wins over both the block patterns and the
    // checklist.
    if (whitelisted(base, whitelist, &entry)) {
      launcher_log(LogLevel::DEBUG, "Process '" + base + "' whitelisted by pattern '" + entry + "'");
      continue;
    }
    if (is_game_process(lower)) continue;

    const bool traced = !first_contained(lower, kTracedWords).empty();
    bool matched = false;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const std::string& pattern = patterns[i];
      const std::string& pbase = pattern_bases[i];
      // Block patterns have a single form, passed for both comparisons. With "foo", an ordinary
      // "foobar" is a hit, while a system program is hit only if its base name is exactly "foo".
      const bool hit = names_process(p, base, pbase, pbase);
      if (traced) {
        launcher_log(LogLevel::INFO, "BLACKLIST CHECK: process_base='" + base + "' vs pattern_base='" + pbase +
                                         "' (from pattern='" + pattern + "') - matches: " + (hit ? "true" : "false"));
      }
      if (hit) {
        launcher_log(LogLevel::WARNING, "Process '" + base + "' matched blacklist pattern '" + pbase + "'");
        raise_finding({FindingKind::BlacklistedProcess, p, lower, pattern}, monitor, app, env);
        matched = true;
        break;
      }
    }
    // A blocked process is not compared with the checklist, which would raise a second finding for
    // it.
    if (matched) continue;

    for (std::size_t i = 0; i < checklist.size(); ++i) {
      const std::string& centry_raw = checklist[i];
      const auto& [centry, exact] = checklist_forms[i];
      if (names_process(p, base, centry, exact)) {
        launcher_log(LogLevel::DEBUG, "Process '" + base + "' matched checklist pattern '" + centry + "'");
        raise_finding({FindingKind::ChecklistProcess, p, lower, centry_raw}, monitor, app, env);
        matched = true;
        break;
      }
    }
    if (matched) continue;

    // A system program's resources and command line are its own business: a
    // desktop's compositor or browser may use a core or gigabytes.
    if (!p.system_program && shows_signs(p, lower))
      raise_finding({FindingKind::SuspiciousProcess, p, lower}, monitor, app, env);
  }
}

}  // namespace hml::anticheat
