// The two module checks and the critical-file check. All run on the monitor
// thread with process_table held; `monitor` is the thread's own copy.
#pragma once

#include <filesystem>
#include <optional>

#include "anticheat/monitor.h"
#include "main/app_handle.h"

namespace hml::anticheat {

inline constexpr std::size_t kDllCheckLimit = 50;
inline constexpr std::size_t kDeepCheckLimit = 30;

// The module name of a module path: its file-name part, lower-cased.
std::string module_name(std::string_view path);

void check_dll_injection(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app,
                         const MonitorEnv& env);
void check_deep_injection_threats(const AntiCheat& monitor, platform::ProcessSource& table, AppHandle& app,
                                  const MonitorEnv& env);
// Reports the files written after last_check, or after `first_stamp` while
// last_check is still 0 (no cycle has ended yet).
void check_critical_files(const List& critical_files, const SharedStatus& status, AppHandle& app, Clock& clock,
                          std::uint64_t first_stamp);

// The file a configured critical path names on this system: the path itself
// when it exists, else its game-folder suffix resolved one component at a time
// without regard to case. Nothing when neither exists.
std::optional<std::filesystem::path> resolve_critical_file(const std::string& configured);

}  // namespace hml::anticheat
