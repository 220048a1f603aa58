/*
 * Ends one process by pid, first with a plain `kill` and, when that fails or the process survives
 * it, with `kill -9`. terminate_process drives both stages and leaves by one of several returns,
 * each after broadcasting a single event that carries the outcome. A zero exit of `kill` is not
 * taken as proof: verify_process_terminated then looks for the pid in a new process table and, if
 * it is still there, asks `ps` as a second opinion. Nothing is kept between calls; the tools and
 * the process tables come from `env`.
 */
#include "anticheat/termination.h"

#include <algorithm>

#include "main/log.h"
#include "main/utf8.h"

namespace hml::anticheat {
namespace {

// Builds the payload for both outcome events, so the listener tells success from failure by the
// event's name and `message`; `type` is the same in both.
json process_event(const std::string& name, std::uint32_t pid, std::string message) {
  json payload = json::object();
  payload["type"] = "process";
  payload["name"] = name;
  payload["pid"] = pid;
  payload["message"] = std::move(message);
  return payload;
}

// The ps lines of processes that still run code: an ended process that is not
// yet reaped (state Z) counts as ended.
std::string without_zombies(const std::string& out) {
  // Keeps a line unless its second column starts with Z. For "  412 Z    foo" the pid starts at 2,
  // the blank after it is at 5 and the state at 6, so the line is dropped. A line without a second
  // column gives npos and is kept.
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + start, end - start);
    const std::size_t state = line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ')));
    // The newline is put back here, so a last line that came without one gains it.
    if (state == std::string_view::npos || line[state] != 'Z') kept.append(line).push_back('\n');
    start = end + 1;
  }
  return kept;
}

// The exit code counts only when the tool was not ended by a signal, hence the order of the two
// tests.
bool succeeded(const platform::ToolOutput& out) { return !out.status.signaled && out.status.code == 0; }

// Whether a fresh table still lists `pid` (an unreaped zombie is not listed).
bool listed(std::uint32_t pid, const MonitorEnv& env) {
  auto table = env.new_process_source();
  // `table` has to stay in scope while `processes` is read, as the reference may point into it.
  const auto& processes = table->processes();
  return std::any_of(processes.begin(), processes.end(),
                     [pid](const platform::ProcessEntry& p) { return p.pid == pid; });
}

}  // namespace

// Either source is enough to call the process gone, and `ps` is asked only when the table still
// lists the pid. If `ps` cannot be run, the table's answer stands and the result is false.
bool verify_process_terminated(std::uint32_t pid, std::string_view name, const MonitorEnv& env) {
  const std::string pid_text = std::to_string(pid);
  const std::string who = std::string(name) + " (PID: " + pid_text + ")";
  if (!listed(pid, env)) {
    launcher_log(LogLevel::INFO, "VERIFICATION: Process " + who + " confirmed terminated");
    return true;
  }
  auto ps = env.tools->run("ps", {"-p", pid_text, "-o", "pid=,stat=,comm="});
  // An empty output, or one holding only zombie lines, has no pid text left and counts as ended.
  if (ps && without_zombies(to_utf8_lossy(ps->out)).find(pid_text) == std::string::npos) {
    launcher_log(LogLevel::INFO, "VERIFICATION: Process " + who + " confirmed terminated via tasklist");
    return true;
  }
  launcher_log(LogLevel::ERROR, "VERIFICATION FAILED: Process " + who + " still running!");
  return false;
}

void terminate_process(const platform::ProcessEntry& process, AppHandle& app, const MonitorEnv& env) {
  const std::string name = process.name;
  const std::uint32_t pid = process.pid;
  const std::string pid_text = std::to_string(pid);
  const std::string who = name + " (PID: " + pid_text + ")";

  launcher_log(LogLevel::INFO, "Attempting to terminate process " + who);
  auto graceful = env.tools->run("kill", {pid_text});
  // Neither failure branch returns: whether `kill` could not start or answered with an error,
  // control falls through to the forced stage.
  if (!graceful) {
    launcher_log(LogLevel::WARNING, "Failed to execute taskkill for process " + who + ": " + graceful.error());
  } else if (!succeeded(*graceful)) {
    launcher_log(LogLevel::WARNING, "Failed to terminate process " + who + " gracefully. Error: " +
                                        to_utf8_lossy(graceful->err) + " - Output: " + to_utf8_lossy(graceful->out));
  } else {
    launcher_log(LogLevel::INFO,
                 "Graceful termination command succeeded for " + who + ". Output: " + to_utf8_lossy(graceful->out));
    // Checked at once, without a wait, so a process still shutting down counts as running and goes
    // on to the forced stage.
    if (verify_process_terminated(pid, name, env)) {
      app.broadcast_event("cheat-terminated", process_event(name, pid, "Suspicious tool terminated: " + name));
      return;
    }
    launcher_log(LogLevel::WARNING, "Graceful termination reported success but process " + who + " still running!");
  }

  launcher_log(LogLevel::INFO, "Attempting force kill for process " + who);
  // SIGKILL cannot be caught or ignored by the process, unlike the default SIGTERM sent above.
  auto forced = env.tools->run("kill", {"-9", pid_text});
  if (!forced) {
    launcher_log(LogLevel::ERROR, "Failed to execute force kill for process " + who + ": " + forced.error());
    app.broadcast_event(
        "cheat-termination-failed",
        process_event(name, pid, "Failed to terminate suspicious tool: " + name + " - " + forced.error()));
    return;
  }
  const std::string out = to_utf8_lossy(forced->out);
  // Made valid UTF-8 because this text also goes into the event's JSON, not just the log.
  const std::string err = to_utf8_lossy(forced->err);
  // `kill -9` on a pid that no longer exists exits nonzero. This test must therefore come before
  // the plain failure branch, or a process that has already ended would be reported as not
  // terminated.
  if (!succeeded(*forced) && !listed(pid, env)) {
    // The process was on its way out when the graceful end was verified, or
    // gone before it: it has ended, which is what was asked.
    launcher_log(LogLevel::INFO, "VERIFICATION: Process " + who + " confirmed terminated");
    app.broadcast_event("cheat-terminated", process_event(name, pid, "Suspicious tool terminated: " + name));
    return;
  }
  if (!succeeded(*forced)) {
    launcher_log(LogLevel::ERROR, "Failed to force kill process " + who + ". Error: " + err + " - Output: " + out);
    app.broadcast_event("cheat-termination-failed",
                        process_event(name, pid, "Failed to terminate suspicious tool: " + name + " - " + err));
    return;
  }
  launcher_log(LogLevel::INFO, "Force kill command succeeded for " + who + ". Output: " + out);
  if (verify_process_terminated(pid, name, env)) {
    launcher_log(LogLevel::INFO, "VERIFIED: Successfully force killed process " + who);
    app.broadcast_event("cheat-terminated", process_event(name, pid, "Suspicious tool force terminated: " + name));
    return;
  }
  launcher_log(LogLevel::ERROR, "TERMINATION FAILED: Force kill reported success but process " + who +
                                    " still running! This is a SECURITY ISSUE!");
  app.broadcast_event("cheat-termination-failed",
                      process_event(name, pid,
                                    "CRITICAL: Failed to terminate suspicious tool: " + name +
                                        " - Process still running after force kill!"));
}

}  // namespace hml::anticheat
