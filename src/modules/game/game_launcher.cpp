/*
 * Starts the game client, or a given program, as a child process and reports the outcome.
 * launch_game_with_settings checks the folder and the executable, logs the details, starts the
 * client, records its process id and hands the child to the exit watcher. launch_game is the short
 * form: start, record, release, with no watcher and so no exit event. The other functions build
 * the argument list and the texts; the displayed command line is for reading and is not what gets
 * started.
 */
#include "modules/game/game_launcher.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "build_config.h"
#include "main/log.h"
#include "main/main_thread.h"
#include "modules/game/exit_watcher.h"
#include "platform/files.h"
#include "platform/game_files.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace hml {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRule = "======================";

// Gives the text as a JSON string, quotes included. Paths and system errors may hold bytes that
// are not UTF-8; `replace` substitutes them, where the default handler would throw in the middle
// of building an answer.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* enabled(bool on) { return on ? "Enabled" : "Disabled"; }

// The parent folder, or "." for an empty path, a bare root or a bare name.
fs::path working_folder_of(const fs::path& program) {
  // "/" has no relative part and gives ".", "zeph.bin" has an empty parent and gives "." too,
  // while "/opt/game/run" gives "/opt/game".
  if (program.empty() || program.relative_path().empty()) return ".";
  fs::path parent = program.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// Built on the first call and shared afterwards. An entry with a space, such as "g_chatlog 1",
// reaches the client as one argument, so it must not be split in two. The order and the repeated
// "-DEVMODE" are part of the list.
const std::vector<std::string>& game_launch_arguments() {
  static const std::vector<std::string> args{
      std::string("-ip:") + build::default_server_ip,
      "-port:2106",
      "-cc:1",
      "-lang:" + std::string(kClientLanguageCode),
      "-ingamebrowser",
      "-nokicks",
      "-ncg",
      "-noauthgg",
      "-charnamemenu",
      "-ingameshop",
      "-DEVMODE",
      "con_disable_console 0",
      "-DEVMODE",
      "g_chatlog 1",
      "-dist:97",
      "-DEVMODE",
      "g_auto_disconnect 0",
      "-win10-mouse-fix",
      "-vip",
      "-premium",
  };
  return args;
}

std::string_view program_folder_name(std::string_view architecture) {
  return architecture == "64" ? platform::kBin64 : platform::kBin32;
}

// Joins with single spaces and adds no quotes, so an argument that holds a space cannot be told
// from two. The process start takes the list itself.
std::string display_command_line(std::string_view folder, const std::vector<std::string>& args) {
  std::string line = "start " + std::string(folder) + "\\ZEPH.bin";
  for (const std::string& a : args) {
    line += ' ';
    line += a;
  }
  return line;
}

// The command holds a backslash, which json_string doubles: start Bin64\ZEPH.bin appears as start
// Bin64\\ZEPH.bin inside the JSON text.
std::string launch_success_text(std::string_view command_line, std::uint32_t pid) {
  return "{\"status\": \"success\", \"command\": " + json_string(command_line) + ", \"pid\": " + std::to_string(pid) +
         "}";
}

// The prefix is joined on before quoting, so that prefix and error form one JSON string.
std::string launch_error_text(std::string_view command_line, std::string_view error) {
  return "{\"status\": \"error\", \"command\": " + json_string(command_line) +
         ", \"error\": " + json_string("Error launching game: " + std::string(error)) + "}";
}

Result<std::string> launch_game_with_settings(std::shared_ptr<AppHandle> app, LauncherSettings settings) {
  const std::string& game_path = settings.game_path;
  launcher_log(LogLevel::INFO, "Launching game with custom settings from: " + game_path);

  if (!platform::is_folder(game_path)) {
    std::string text = "Invalid installation path: " + game_path;
    launcher_log(LogLevel::ERROR, text);
    return fail(text);
  }

  const std::string_view folder = program_folder_name(settings.architecture);
  const fs::path working_dir = fs::path(game_path) / folder;
  const fs::path exe = working_dir / kClientFileName;
  const std::string exe_text = exe.string();
  // Only existence counts here; whether it can run is the start's matter.
  if (!platform::path_exists(exe)) {
    std::string text = "Game executable not found in: " + exe_text;
    launcher_log(LogLevel::ERROR, text);
    return fail(text);
  }

  const std::vector<std::string>& args = game_launch_arguments();
  const std::string command_line = display_command_line(folder, args);

  launcher_log(LogLevel::INFO, "Launch details: ");
  launcher_log(LogLevel::INFO, kRule);
  launcher_log(LogLevel::INFO, "Installation folder: " + game_path);
  launcher_log(LogLevel::INFO, "Architecture: " + settings.architecture);
  launcher_log(LogLevel::INFO, "Binary folder: " + std::string(folder));
  launcher_log(LogLevel::INFO, "Executable: " + exe_text);
  // Language, developer mode and mouse fix are only logged here; the client gets the fixed
  // arguments whatever they say.
  launcher_log(LogLevel::INFO, "Configured language: " + settings.language +
                                   " (launch parameter: " + std::string(kClientLanguageCode) + ")");
  launcher_log(LogLevel::INFO, std::string("Developer mode: ") + enabled(settings.dev_mode));
  launcher_log(LogLevel::INFO, std::string("Windows 10 mouse fix: ") + enabled(settings.win10_mouse_fix));
  launcher_log(LogLevel::INFO, "Full command line: " + command_line);
  launcher_log(LogLevel::INFO, kRule);

  // A plain line beside the log: every call starts another client.
  std::printf("Warning: find_running_game_process is not implemented, assuming '%s' is not running.\n",
              std::string(kClientFileName).c_str());
  // Output to a pipe or a file is buffered in blocks, so without the flush the line could appear
  // much later.
  std::fflush(stdout);

  launcher_log(LogLevel::WARNING, "Version 84 requires administrator privileges for best performance");
  launcher_log(LogLevel::WARNING, "If you experience startup issues, please run the launcher as administrator");
  launcher_log(LogLevel::INFO, "Launching game process...");

  auto child = platform::spawn_process(exe, args, working_dir);
  if (!child) {
    launcher_log(LogLevel::ERROR, "Error launching game: " + child.error());
    launcher_log(LogLevel::ERROR, "Command that failed: " + command_line);
    // Unlike the two plain texts above, this failure carries JSON, so a caller has to expect both
    // forms.
    return fail(launch_error_text(command_line, child.error()));
  }

  // The id is read now because the child is moved into the watcher below.
  const auto pid = static_cast<std::uint32_t>(child->pid());
  // The client is the player's program: the anti-cheat table shows it.
  platform::note_game_process(pid);
  launcher_log(LogLevel::SUCCESS, "Game launched successfully (PID: " + std::to_string(pid) + ")");
  launcher_log(LogLevel::INFO, "Game launched successfully, anti-cheat will be managed separately");
  start_exit_watcher(std::move(child).value(), pid, std::move(app));
  return launch_success_text(command_line, pid);
}

Result<void> launch_game(std::string game_path, std::vector<std::string> args) {
  HML_ASSERT_MAIN_THREAD();
  const fs::path program(game_path);
  auto child = platform::spawn_process(program, args, working_folder_of(program));
  if (!child) return fail("Failed to launch game: " + child.error());
  platform::note_game_process(static_cast<std::uint32_t>(child->pid()));
  // Nobody waits for this program: the handle is given up once its id has been recorded.
  child->release();
  return {};
}

}  // namespace hml
