/*
 * Plays the process table, the tools and the clock for a monitor, with `FakeWorld::env` tying them
 * together. The sources and the tool runner share one `ProcessScript`: a kill that succeeds erases
 * the pid's row there, and a source sees that at its next refresh. The clock holds a monitor
 * thread inside `sleep` until the test releases it, so a test changes time or rows while the
 * thread stands still. Shared state is read and written under its mutex, as test and monitor may
 * run on different threads.
 */
#include "fakes.h"

#include <algorithm>
#include <stdexcept>

namespace hml::testing {

ProcessEntry proc(std::uint32_t pid, std::string name, std::vector<std::string> cmd, std::uint64_t memory, float cpu) {
  ProcessEntry p;
  p.pid = pid;
  p.name = std::move(name);
  p.cmd = std::move(cmd);
  p.memory = memory;
  p.cpu_usage = cpu;
  return p;
}

void ScriptedSource::refresh() {
  std::lock_guard lock(script_->mutex);
  ++script_->refreshes;
  // The copy is a snapshot: rows changed later stay unseen by this source until it refreshes
  // again.
  rows_ = script_->rows;
}

Result<std::vector<std::string>> ScriptedSource::process_modules(std::uint32_t pid) {
  std::lock_guard lock(script_->mutex);
  // Noted before the throw or the failure below, so tests can count attempts that gave no modules.
  script_->module_calls.push_back(pid);
  if (script_->throwing_modules.contains(pid)) throw std::runtime_error("scripted failure");
  auto it = script_->modules.find(pid);
  if (it == script_->modules.end()) return fail("Failed to open process: No such process (os error 3)");
  return it->second;
}

Result<platform::ToolOutput> tool_output(std::uint32_t code, std::string out, std::string err) {
  platform::ToolOutput o;
  o.status.code = code;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

std::chrono::system_clock::time_point GatedClock::now() {
  std::lock_guard lock(mutex_);
  return std::chrono::system_clock::time_point(std::chrono::seconds(now_));
}

void GatedClock::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  pauses_.push_back(d);
  // A pause's ticket is its number, from 1, and `released_` is a running total. After `release(2)`
  // pauses 1 and 2 end, even if they begin later, while pause 3 waits. The length `d` is recorded
  // but not waited for.
  const int ticket = static_cast<int>(pauses_.size());
  // Wakes a test in `wait_for_pauses`, which shares this condition variable with the sleepers.
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_ >= ticket; });
}

void GatedClock::set_now(std::uint64_t s) {
  std::lock_guard lock(mutex_);
  now_ = s;
}

void GatedClock::release(int n) {
  std::lock_guard lock(mutex_);
  released_ += n;
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> GatedClock::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

bool GatedClock::wait_for_pauses(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // The limit is ten seconds of real time; false means the pause never came.
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pauses_.size() >= n; });
}

Result<platform::ToolOutput> ToolScript::run(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex);
  calls.push_back({program, args});
  std::string key = program;
  if (program == "kill" && !args.empty() && args[0] == "-9") key = "kill -9";
  auto it = answers.find(key);
  Result<platform::ToolOutput> answer = it != answers.end() ? it->second : tool_output(0);
  if (program != "kill") return answer;
  std::lock_guard table_lock(table_->mutex);
  if (ending.contains(key) || (answer && answer->status.code == 0 && table_->tools_end_processes)) {
    // The pid is the last argument of a kill, with or without "-9", so a scripted kill must end in
    // a number.
    const auto pid = static_cast<std::uint32_t>(std::stoul(args.back()));
    std::erase_if(table_->rows, [pid](const ProcessEntry& p) { return p.pid == pid; });
  }
  return answer;
}

anticheat::MonitorEnv FakeWorld::env() const {
  anticheat::MonitorEnv e;
  // Copied so that the lambda holds the table itself and not `this`; the environment may outlive
  // the `FakeWorld`.
  auto table_script = table;
  e.new_process_source = [table_script] { return std::make_unique<ScriptedSource>(table_script); };
  e.tools = tools;
  e.clock = clock;
  e.start_delay_ms = anticheat::kStartDelayMs;
  e.check_interval_ms = anticheat::kCheckIntervalMs;
  return e;
}

anticheat::AntiCheat monitor_with(const FakeWorld& world, anticheat::AntiCheatConfig config,
                                  anticheat::List server_patterns) {
  auto m = anticheat::AntiCheat::create(std::move(config), world.env());
  m.server_process_patterns->value = std::move(server_patterns);
  return m;
}

}  // namespace hml::testing
