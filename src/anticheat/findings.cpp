/*
 * Turns a finding into its reports and then acts on the process. Each kind has one row in a
 * constant table with its names, severity and text forms, and fill puts the finding's values into
 * those forms. raise_finding drives the whole and takes the event's payload from finding_payload;
 * no state is kept here between calls.
 */
#include "anticheat/findings.h"

#include <array>

#include "anticheat/termination.h"
#include "main/log.h"

namespace hml::anticheat {
namespace {

// One kind's wording. `type` goes into the event payload and `violation_type` into the violation
// record; of the forms, `details` goes to the violation, `warning` to the log and `message` to the
// event. The two flags decide only which payload keys appear, so they must be kept in step with
// the placeholders in the forms.
struct KindRow {
  std::string_view type;
  std::string_view violation_type;
  Severity severity;
  bool has_dll;
  bool has_pattern;
  std::string_view details;
  std::string_view warning;
  std::string_view message;
};

// Placeholders: {name} as reported, {lower}, {pid}, {pattern} as stored, {dll}.
constexpr std::array<KindRow, 7> kKinds{{
    {"blacklisted_process", "Blacklisted Process", Severity::Critical, false, true,
     "Found blacklisted process: {name} (PID: {pid}) - matched pattern: {pattern}",
     "Found BLACKLISTED process: {lower} (PID: {pid}) - matched pattern: {pattern}",
     "Blacklisted cheat tool detected: {name} (pattern: {pattern})"},
    {"checklist_process", "Checklist Process", Severity::High, false, true,
     "Found checklist process: {name} (PID: {pid}) - matched pattern: {pattern}",
     "Found CHECKLIST process: {lower} (PID: {pid}) - matched pattern: {pattern}",
     "Suspicious tool detected: {name} (pattern: {pattern})"},
    {"suspicious_process", "Suspicious Process", Severity::High, false, false,
     "Found suspicious process: {name} (PID: {pid})", "Found suspicious process: {lower} (PID: {pid})",
     "Suspicious tool detected: {name}"},
    {"blacklisted_dll", "Blacklisted DLL Injection", Severity::Critical, true, true,
     "Found blacklisted DLL: {dll} in process {name} (PID: {pid}) - matched pattern: {pattern}",
     "Found BLACKLISTED DLL: {dll} in process {lower} (PID: {pid}) - matched pattern: {pattern}",
     "Blacklisted DLL detected: {dll} in {name} (pattern: {pattern})"},
    {"suspicious_dll", "Suspicious DLL Injection", Severity::High, true, true,
     "Found suspicious DLL: {dll} in process {name} (PID: {pid}) - matched checklist pattern: {pattern}",
     "Found SUSPICIOUS DLL: {dll} in process {lower} (PID: {pid}) - matched checklist pattern: {pattern}",
     "Suspicious DLL detected: {dll} in {name} (pattern: {pattern})"},
    {"unsigned_dll", "Unsigned DLL Injection", Severity::High, true, false,
     "Found unsigned/suspicious DLL: {dll} in process {name} (PID: {pid})",
     "Found UNSIGNED/SUSPICIOUS DLL: {dll} in process {lower} (PID: {pid})",
     "Unsigned/suspicious DLL detected: {dll} in {name}"},
    {"memory_manipulation", "Memory Manipulation", Severity::High, false, false,
     "Found memory manipulation signs in process {name} (PID: {pid})",
     "Found MEMORY MANIPULATION signs in process {lower} (PID: {pid})", "Memory manipulation detected in {name}"},
}};

// The enumerator's value is the index, so the rows must stand in the order of FindingKind:
// BlacklistedDll is 3 and gets the fourth row, "blacklisted_dll". A new kind needs its row at the
// matching position.
const KindRow& row(FindingKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// Works through the form once, from left to right. For process a.exe with PID 42, "{name} (PID:
// {pid})" becomes "a.exe (PID: 42)". Inserted values are not scanned again, so braces in a process
// name come out as they are; an unknown key adds nothing.
std::string fill(std::string_view form, const Finding& f) {
  std::string out;
  while (!form.empty()) {
    const std::size_t open = form.find('{');
    out += form.substr(0, open);
    if (open == std::string_view::npos) break;
    // Each opening brace in a form needs its closing one: without it `close` is npos, close + 1
    // wraps to 0 and the loop would go round on the same text.
    const std::size_t close = form.find('}', open);
    const std::string_view key = form.substr(open + 1, close - open - 1);
    if (key == "name") out += f.process.name;
    if (key == "lower") out += f.lower;
    if (key == "pid") out += std::to_string(f.process.pid);
    if (key == "pattern") out += f.pattern;
    if (key == "dll") out += f.dll;
    form = form.substr(close + 1);
  }
  return out;
}

}  // namespace

json finding_payload(const Finding& f) {
  const KindRow& r = row(f.kind);
  json payload = json::object();
  payload["type"] = r.type;
  payload["name"] = f.process.name;
  payload["pid"] = f.process.pid;
  // Where the kind has no such value the key is left out, not sent empty.
  if (r.has_dll) payload["dll"] = f.dll;
  if (r.has_pattern) payload["pattern"] = f.pattern;
  payload["message"] = fill(r.message, f);
  return payload;
}

void raise_finding(const Finding& f, const AntiCheat& monitor, AppHandle& app, const MonitorEnv& env) {
  const KindRow& r = row(f.kind);
  launcher_log(LogLevel::WARNING, fill(r.warning, f));
  app.broadcast_event("cheat-detected", finding_payload(f));
  add_violation(monitor.status, *env.clock, r.violation_type, fill(r.details, f), r.severity);
  // Termination comes last, so the log line, event and violation are already made whatever its
  // outcome.
  terminate_process(f.process, app, env);
}

}  // namespace hml::anticheat
