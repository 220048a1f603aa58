/*
 * Picks, checks and names the game folder. The dialog's start folder is worked out from the saved
 * settings with several fallbacks, so a failed lookup never keeps the dialog from opening. A
 * picked folder is returned as text without being checked or saved; the check is a separate
 * command.
 */
#include "modules/settings/game_folder.h"

#include <filesystem>

#include "main/dialogs.h"
#include "main/log.h"
#include "main/utf8.h"
#include "modules/settings/launcher_settings.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/game_files.h"

namespace hml {
namespace {

namespace fs = std::filesystem;

// The process's working folder at the time of the call.
fs::path working_folder() {
  // The working folder may have been deleted; the error code form avoids an exception and "."
  // stands in.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

constexpr std::string_view kDefaultGameFolderName = "Orvanth 8.4";

// The game folder of the settings file, read quietly: opening the dialog is no
// settings load and repairs nothing.
std::string saved_game_path(const std::shared_ptr<AppHandle>& app) {
  // Each failure gives an empty text, which the caller treats like a path never chosen.
  if (!app) return {};
  auto path = settings_file_path(app);
  if (!path) return {};
  auto text = platform::read_utf8_file(*path);
  if (!text) return {};
  auto settings = parse_launcher_settings(*text);
  return settings ? settings->game_path : std::string();
}

fs::path dialog_start_folder(const std::shared_ptr<AppHandle>& app) {
  std::string game_path = saved_game_path(app);
  // The default is tried only when no path is saved. A saved path that is no longer a folder leads
  // on to the home folder instead.
  if (game_path.empty()) {
    if (auto fallback = default_game_path()) game_path = *fallback;
  }
  if (!game_path.empty() && platform::is_folder(game_path)) return fs::path(game_path);
  if (auto home = platform::home_dir()) return *home;
  return working_folder();
}

}  // namespace

Result<std::string> default_game_path() {
  auto data = platform::data_dir();
  if (!data) return fail("Could not determine the user's data folder");
  return to_utf8_lossy((*data / kDefaultGameFolderName).string());
}

Result<bool> verify_game_path(std::string path) {
  launcher_log(LogLevel::INFO, "Verifying installation path: " + path);
  const fs::path folder(path);
  if (!platform::is_folder(folder)) {
    launcher_log(LogLevel::WARNING, "The specified path does not exist or is not a folder");
    return false;
  }
  // One program folder is enough; the files inside are not looked at.
  for (std::string_view program_folder : platform::kProgramFolders) {
    if (platform::is_folder(folder / program_folder)) {
      launcher_log(LogLevel::SUCCESS, "Valid installation path detected");
      return true;
    }
  }
  launcher_log(LogLevel::WARNING, "The path does not appear to be a valid ZEPH installation");
  return false;
}

Result<std::string> select_game_folder(std::shared_ptr<AppHandle> app) {
  launcher_log(LogLevel::INFO, "Opening folder selection dialog...");
  std::optional<fs::path> chosen;
  // Without a dialog (a build without the shell) nothing can be chosen.
  if (auto picker = folder_picker())
    chosen = picker->pick_folder("Select ORVANTH installation folder", dialog_start_folder(app));
  // A missing dialog and a canceled one both leave `chosen` empty and end here.
  if (!chosen) {
    launcher_log(LogLevel::WARNING, "Folder selection canceled by user");
    return fail("Selection canceled");
  }
  std::string text = to_utf8_lossy(chosen->string());
  launcher_log(LogLevel::SUCCESS, "Folder selected: " + text);
  return text;
}

}  // namespace hml
