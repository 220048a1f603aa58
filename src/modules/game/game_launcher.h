// Starting the game client from the player's settings, and a plain program
// start. launch_game_with_settings runs on a task-pool worker; launch_game on
// the main thread (it is a synchronous command).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_handle.h"
#include "main/result.h"
#include "modules/settings/launcher_settings.h"

namespace hml {

inline constexpr std::string_view kClientFileName = "zeph.bin";
inline constexpr std::string_view kClientLanguageCode = "enu";

// The client's fixed command line, one entry per argument.
const std::vector<std::string>& game_launch_arguments();

// "Bin64" for exactly "64", "Bin32" for everything else.
std::string_view program_folder_name(std::string_view architecture);

// "start Bin64\ZEPH.bin -ip:..." : shown in the log and the result texts only.
std::string display_command_line(std::string_view folder, const std::vector<std::string>& args);

// {"status": "success", "command": "...", "pid": N}
std::string launch_success_text(std::string_view command_line, std::uint32_t pid);
// {"status": "error", "command": "...", "error": "Error launching game: ..."}
std::string launch_error_text(std::string_view command_line, std::string_view error);

// Checks the game folder, starts the client with the fixed arguments in its
// program folder, logs the launch and leaves the client to an exit watcher.
// Answers the success text; fails with a plain text for a bad folder or a
// missing client, with the error text when the start itself fails.
Result<std::string> launch_game_with_settings(std::shared_ptr<AppHandle> app, LauncherSettings settings);

// Starts `game_path` with `args` in its parent folder and lets it go.
Result<void> launch_game(std::string game_path, std::vector<std::string> args);

}  // namespace hml
