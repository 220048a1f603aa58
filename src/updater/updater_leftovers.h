// The updater's work files beside the program folder: the download
// ".{name}.download-*" and the staging folder ".{name}.new-*" (after the swap
// the old version, until it is removed). Each is locked by its process for as
// long as it is in use, so that a later start can tell what a killed attempt
// left from what a running one still needs. Before the swap, a staging folder
// may hold the player's own files carried over from the program folder; it
// then lists them in kCarriedList, written before the first of them moves.
// Callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hml::updater {

// In a staging folder: the player's entries carried into it from the program
// folder, relative paths each ended by a NUL byte. No release may hold the name.
inline constexpr std::string_view kCarriedList = ".hmlauncher-carried";

// mkstemp and mkdtemp patterns beside `install_dir`.
std::filesystem::path download_pattern(const std::filesystem::path& install_dir);
std::filesystem::path staging_pattern(const std::filesystem::path& install_dir);

// Locks the open work file or folder until the descriptor is closed. A file
// made but not locked yet may be taken for a leftover, and its attempt fails.
void lock_work_file(int fd);

// Removes `name` below the folder `dir_fd` with everything in it, links not
// followed. Holds one descriptor at a time however deep the tree is. False
// when something could not be removed.
bool remove_tree(int dir_fd, const std::string& name);

struct Leftovers {
  std::vector<std::filesystem::path> removed;
  // The player's entries put back into the program folder from a staging folder.
  std::vector<std::filesystem::path> restored;
  // Staging folders left in place because they still hold the player's entries.
  std::vector<std::filesystem::path> kept;
};

// Removes the work files beside `install_dir` that no process holds (the lock
// ends with its process). The player's entries a killed attempt had carried
// into its staging folder go back into the program folder first; a staging
// folder that still holds any of them is kept.
Leftovers remove_leftovers(const std::filesystem::path& install_dir);

}  // namespace hml::updater
