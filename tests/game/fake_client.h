// Small stand-ins for the game client (shell scripts named zeph.bin) and
// helpers to read what they recorded and what the launcher logged.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/log.h"

namespace hml::testing {

// What a recording client saw of its start.
struct ClientRecord {
  pid_t pid = 0;
  std::filesystem::path cwd;
  std::vector<std::string> args;
};

// How a fake client ends once it has recorded its start.
struct ClientPlan {
  std::filesystem::path record;               // where it writes its ClientRecord
  std::optional<std::filesystem::path> gate;  // a FIFO it waits on for one line first
  int exit_code = 0;
  int kill_self_with = 0;  // a signal it sends itself instead of exiting

  static ClientPlan recording(std::filesystem::path record, int exit_code = 0) {
    return {std::move(record), std::nullopt, exit_code, 0};
  }
  static ClientPlan gated(std::filesystem::path record, std::filesystem::path gate, int exit_code = 0) {
    return {std::move(record), std::move(gate), exit_code, 0};
  }
  static ClientPlan killed(std::filesystem::path record, int signal) {
    return {std::move(record), std::nullopt, 0, signal};
  }
};

// The script text for `plan`.
std::string fake_client_script(const ClientPlan& plan);
// Writes an executable script; creates the FIFO of plan.gate.
void write_fake_client(const std::filesystem::path& path, const ClientPlan& plan);

// Waits until the client wrote its record (written whole, then renamed).
std::optional<ClientRecord> wait_for_record(const std::filesystem::path& record,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Lets a client waiting on `gate` go on; false when no client opened it in time.
bool open_gate(const std::filesystem::path& gate, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The end of the log line for `text` at `level`, unique to log lines of that level.
std::string log_tail(LogLevel level, std::string_view text);
std::size_t count_log(std::string_view captured, LogLevel level, std::string_view text);
// Position of the log line in `captured` at or after `from`, or npos.
std::size_t find_log(std::string_view captured, LogLevel level, std::string_view text, std::size_t from = 0);

}  // namespace hml::testing
