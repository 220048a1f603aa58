#include "modules/settings/game_folder.h"

#include <filesystem>

#include "main/dialogs.h"
#include "main/log.h"
#include "main/utf8.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/game_files.h"

namespace hml {
namespace {

namespace fs = std::filesystem;

// The process's working folder at the time of the call.
fs::path working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

constexpr std::string_view kDefaultGameFolderName = "Orvanth 8.4";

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
  for (std::string_view program_folder : platform::kProgramFolders) {
    if (platform::is_folder(folder / program_folder)) {
      launcher_log(LogLevel::SUCCESS, "Valid installation path detected");
      return true;
    }
  }
  launcher_log(LogLevel::WARNING, "The path does not appear to be a valid ZEPH installation");
  return false;
}

Result<std::string> select_game_folder() {
  launcher_log(LogLevel::INFO, "Opening folder selection dialog...");
  std::optional<fs::path> chosen;
  // Without a dialog (a build without the shell) nothing can be chosen.
  if (auto picker = folder_picker())
    chosen = picker->pick_folder("Select ORVANTH installation folder", working_folder());
  if (!chosen) {
    launcher_log(LogLevel::WARNING, "Folder selection canceled by user");
    return fail("Selection canceled");
  }
  std::string text = to_utf8_lossy(chosen->string());
  launcher_log(LogLevel::SUCCESS, "Folder selected: " + text);
  return text;
}

}  // namespace hml
