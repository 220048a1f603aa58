// Scripted stand-ins for the monitor's outside world: a process table, the
// tools, the clock.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "anticheat/monitor.h"
#include "main/clock.h"

namespace hml::testing {

using platform::ProcessEntry;

ProcessEntry proc(std::uint32_t pid, std::string name, std::vector<std::string> cmd = {}, std::uint64_t memory = 0,
                  float cpu = 0);

// A table the test writes; every source made from it shows its current rows.
struct ProcessScript {
  std::mutex mutex;
  std::vector<ProcessEntry> rows;
  std::map<std::uint32_t, std::vector<std::string>> modules;  // absent: open fails
  std::set<std::uint32_t> throwing_modules;                   // listing these throws
  std::vector<std::uint32_t> module_calls;
  int refreshes = 0;
  // A pid leaves the table once a tool has ended it (when set).
  bool tools_end_processes = true;
};

class ScriptedSource : public platform::ProcessSource {
 public:
  explicit ScriptedSource(std::shared_ptr<ProcessScript> script) : script_(std::move(script)) { refresh(); }
  void refresh() override;
  const std::vector<ProcessEntry>& processes() const override { return rows_; }
  Result<std::vector<std::string>> process_modules(std::uint32_t pid) override;

 private:
  std::shared_ptr<ProcessScript> script_;
  std::vector<ProcessEntry> rows_;
};

struct ToolCall {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ToolCall&) const = default;
};

// Answers each tool call by its program and first argument ("kill", "kill -9",
// "ps"; exit code 0 otherwise) and records every call. A successful kill takes
// the pid out of the table when the table says so.
class ToolScript : public platform::ToolRunner {
 public:
  explicit ToolScript(std::shared_ptr<ProcessScript> table) : table_(std::move(table)) {}
  Result<platform::ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override;

  std::mutex mutex;
  std::vector<ToolCall> calls;
  std::map<std::string, Result<platform::ToolOutput>> answers;
  // Answer keys after which the pid leaves the table whatever the exit code
  // (a process that ends while the tool runs).
  std::set<std::string> ending;

 private:
  std::shared_ptr<ProcessScript> table_;
};

Result<platform::ToolOutput> tool_output(std::uint32_t code, std::string out = "", std::string err = "");

// Wall time the test sets; each pause waits until the test releases it, so a
// monitor thread stays where the test wants it.
class GatedClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override;
  void set_now(std::uint64_t s);
  // Lets the next `n` pauses (begun or to come) end.
  void release(int n = 1);
  // The pauses begun so far.
  std::vector<std::chrono::milliseconds> pauses() const;
  bool wait_for_pauses(std::size_t n) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::uint64_t now_ = 1700000000;
  std::vector<std::chrono::milliseconds> pauses_;
  int released_ = 0;
};

struct FakeWorld {
  std::shared_ptr<ProcessScript> table = std::make_shared<ProcessScript>();
  std::shared_ptr<ToolScript> tools = std::make_shared<ToolScript>(table);
  std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
  anticheat::MonitorEnv env() const;
};

// A monitor object over the built-in lists with the given changes.
anticheat::AntiCheat monitor_with(const FakeWorld& world, anticheat::AntiCheatConfig config,
                                  anticheat::List server_patterns = {});

}  // namespace hml::testing
