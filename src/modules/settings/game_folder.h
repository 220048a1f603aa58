// The game folder commands: pick a folder with the shell's dialog, check
// whether a folder looks like a game installation, and name the default one. Both run on the command
// task pool; neither touches the settings file.
#pragma once

#include <memory>
#include <string>

#include "main/app_handle.h"
#include "main/result.h"

namespace hml {

// True when `path` is a folder holding a Bin32 or a Bin64 folder. Never fails.
Result<bool> verify_game_path(std::string path);

// The game folder while the player has chosen none: "Orvanth 8.4" in the
// user's data folder. Fails with "Could not determine the user's data folder".
Result<std::string> default_game_path();

// Blocks its worker until the player answers the folder dialog, which opens at
// the game folder of the settings (or the default one) when that exists, else
// at the home folder. Fails with "Selection canceled" when the player cancels.
Result<std::string> select_game_folder(std::shared_ptr<AppHandle> app);

}  // namespace hml
