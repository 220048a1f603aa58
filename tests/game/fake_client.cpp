/*
 * Builds the shell script that plays the game client, and reads back what it left behind. The
 * script writes its record, may wait at a FIFO, then ends by signal or exit code; wait_for_record
 * and open_gate are the test's side of those two steps. The log helpers search captured output
 * without knowing its timestamps.
 */
#include "fake_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/wait_for.h"

namespace hml::testing {
namespace fs = std::filesystem;

namespace {

// Keeps blanks and double quotes literal for the shell; the path itself must hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::string fake_client_script(const ClientPlan& plan) {
  // Lies beside the record, so mv is a plain rename and a reader never finds a half-written
  // record.
  const fs::path tmp = plan.record.string() + ".tmp";
  std::string s = "#!/bin/sh\n";
  // Line one is the pid, line two the folder with symlinks resolved, then one line per argument;
  // an empty argument leaves an empty line.
  s += "{ echo $$; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + quoted(tmp) + " && mv " +
       quoted(tmp) + " " + quoted(plan.record) + "\n";
  if (plan.gate) s += "read line < " + quoted(*plan.gate) + "\n";
  if (plan.kill_self_with != 0) s += "kill -" + std::to_string(plan.kill_self_with) + " $$\n";
  s += "exit " + std::to_string(plan.exit_code) + "\n";
  return s;
}

void write_fake_client(const fs::path& path, const ClientPlan& plan) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream, so the script is complete before anyone can run it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fake_client_script(plan);
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  if (plan.gate && !fs::exists(*plan.gate)) ::mkfifo(plan.gate->c_str(), 0600);
}

std::optional<ClientRecord> wait_for_record(const fs::path& record, std::chrono::milliseconds timeout) {
  if (!wait_for([&] { return fs::exists(record); }, timeout)) return std::nullopt;
  std::ifstream in(record);
  ClientRecord r;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  r.pid = static_cast<pid_t>(std::stol(line));
  if (!std::getline(in, line)) return std::nullopt;
  r.cwd = line;
  while (std::getline(in, line)) r.args.push_back(line);
  return r;
}

bool open_gate(const fs::path& gate, std::chrono::milliseconds timeout) {
  int fd = -1;
  // Opening a FIFO without blocking fails until its reader has it open.
  wait_for(
      [&] {
        // O_CLOEXEC keeps clients started meanwhile from inheriting the write end.
        fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
      },
      timeout);
  if (fd < 0) return false;
  bool ok = ::write(fd, "go\n", 3) == 3;
  ::close(fd);
  return ok;
}

std::string log_tail(LogLevel level, std::string_view text) {
  const std::string line = format_log_line(level, text, "T");
  return line.substr(line.find("[T]") + 2);
}

std::size_t find_log(std::string_view captured, LogLevel level, std::string_view text, std::size_t from) {
  return captured.find(log_tail(level, text), from);
}

std::size_t count_log(std::string_view captured, LogLevel level, std::string_view text) {
  const std::string tail = log_tail(level, text);
  std::size_t n = 0;
  for (std::size_t p = captured.find(tail); p != std::string_view::npos; p = captured.find(tail, p + 1)) ++n;
  return n;
}

}  // namespace hml::testing
