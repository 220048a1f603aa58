// The launcher's only log facility: one coloured, time-stamped line per call on
// standard output. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hml {

enum class LogLevel : std::uint8_t { INFO = 0, SUCCESS = 1, WARNING = 2, ERROR = 3, DEBUG = 4 };

std::string_view log_level_name(LogLevel level);

// The whole line for `text` at `local_time` ("%Y-%m-%d %H:%M:%S"), line feed included.
std::string format_log_line(LogLevel level, std::string_view text, std::string_view local_time);

// Writes one line under the standard output's lock and flushes it. Never fails
// towards the caller.
void launcher_log(LogLevel level, std::string_view text);

}  // namespace hml
