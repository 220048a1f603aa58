// Starting programs, waiting for them and running tools to completion.
// Every function here may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/result.h"

namespace hml::platform {

// How a process ended: a normal exit with its code, or a signal.
struct ExitStatus {
  bool signaled = false;
  std::uint32_t code = 0;  // the exit code when !signaled
  int signal = 0;          // the signal number when signaled
};

// "exit code: 0"; a code that is negative as a signed 32-bit number shows as
// "exit code: 0x" and lower-case hex. A signal shows as "signal: 9 (SIGKILL)".
std::string exit_status_text(const ExitStatus& status);

// A started child process. Whoever owns it either waits for it or lets it go;
// a child that nobody waited for is reaped in the background, so it never
// stays behind as a zombie.
class ChildProcess {
 public:
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // Blocks without a time limit until the child ends. Only one wait per child.
  Result<ExitStatus> wait();

  // Gives the child up: it keeps running and is reaped in the background.
  void release();

 private:
  int pid_ = -1;
};

// Starts `program` (a path, no search) with `args` as its arguments (argv[0]
// is the program path), in `working_dir` when given, with the launcher's
// standard input, output and error. No other descriptor is passed on.
Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& working_dir);

struct ToolOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// The ids of this process's direct children, zombies included.
std::vector<int> child_process_ids();

// Ends every direct child of this process and reaps it: SIGTERM, then SIGKILL
// for one still there after `grace`. Called right before the process replaces
// itself with exec, after which nobody would reap them. Returns how many ended.
std::size_t end_child_processes(std::chrono::milliseconds grace);

// Runs `program` (searched in PATH like a shell does) with `args` to its end:
// standard input empty, standard output and error captured.
Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args);

// Runs a tool to completion: the seam through which modules run system tools,
// so tests can pass a recording fake. Called from any thread.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual Result<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The runner over run_tool; one for the process, never destroyed.
ToolRunner& system_tool_runner();

}  // namespace hml::platform
