// The process information facility of the anti-cheat monitor: a table of the
// player's running processes and the modules one of them has loaded.
//
// Threads: a source belongs to the thread that uses it (the monitor thread for
// its own table, a command task for a fresh one); different sources may be used
// on different threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/result.h"

namespace hml::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The program's file name as it was invoked (element 0 of the command line
  // after its last '/' or '\'); the kernel's short name when that is empty.
  std::string name;
  std::vector<std::string> cmd;  // element 0 is the program as invoked
  std::uint64_t memory = 0;      // resident set size in bytes
  float cpu_usage = 0;           // per cent of one core since the previous refresh
  // A program the system installed: its executable, as /proc/PID/exe names
  // it, lies under /usr (not /usr/local), /bin, /sbin or /lib*, element 0
  // names no Windows program, and the process sees the file system as the
  // launcher does (its mount namespace and root are the launcher's). The
  // checks match it only by its exact name; its modules are checked as any.
  // A process run by the dynamic loader shows the program the loader runs:
  // its name, its command line from that program on, and that program's folder.
  bool system_program = false;
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Reads the whole table anew. CPU use is measured against this source's
  // previous refresh (0 on its first).
  virtual void refresh() = 0;
  // The table of the latest refresh, in the source's own order.
  virtual const std::vector<ProcessEntry>& processes() const = 0;
  // The modules of `pid`: its files mapped for execution, less the system's
  // libraries (those under /usr, not /usr/local, or /lib* once links are
  // resolved inside the process's own root, /proc/PID/root); or
  // "Failed to open process: {e}" (ESRCH's text for a process that has ended).
  virtual Result<std::vector<std::string>> process_modules(std::uint32_t pid) = 0;
};

using ProcessSourceFactory = std::function<std::unique_ptr<ProcessSource>()>;

// A new source over the system's processes, refreshed once. The table holds
// only processes of the launcher's real user, never pid 1, kernel threads,
// zombies, the launcher, its ancestors or its descendants that no game start
// started (the web view's helpers), nor processes that have ended (see
// has_ended).
std::unique_ptr<ProcessSource> make_system_process_source();

// Records that a game start started `pid`: it and its descendants are the
// player's programs and belong in the table although the launcher started them.
void note_game_process(std::uint32_t pid);

// The distinct files of a /proc/PID/maps text that are mapped for execution, in
// order of first appearance; more than 1024 give none.
std::vector<std::string> file_mappings(std::string_view maps);

// The name rule above over a command line and the kernel's short name.
std::string process_name(const std::vector<std::string>& cmd, const std::string& short_name);

// Whether a process has ended, though it may still be listed: a zombie, one
// that is exiting, or one with a fatal signal pending (the kernel marks every
// fatal signal as a pending SIGKILL at once, before the process next runs;
// `pending` is the SigPnd mask in hex). A loaded machine may let the process
// run its exit only later; the ending itself cannot be stopped any more.
bool has_ended(char state, unsigned long flags, std::string_view pending);

// Whether a module file, its links resolved, is one of the system's libraries.
bool is_system_library(std::string_view path);

// The system-program rule above over the executable's path and element 0.
bool is_system_program(const std::string& exe, const std::vector<std::string>& cmd);

// Whether an executable is the dynamic loader (ld-linux-x86-64.so.2, ld.so,
// ld64.so.2, ld-musl-*.so.1), which runs the program its command line names.
bool is_dynamic_loader(std::string_view exe);

// The index of the program in the dynamic loader's command line, past the
// loader's own options; nothing when it names none.
std::optional<std::size_t> loader_program(const std::vector<std::string>& cmd);

// `path` as a process whose root is the folder `root` (/proc/PID/root) sees
// it, every link resolved inside that root; nothing when it names no file
// there (one that is gone, or " (deleted)").
std::optional<std::string> resolve_in_root(const std::string& root, std::string_view path);

}  // namespace hml::platform
