// The updater's work files beside the program folder: the download
// ".{name}.download-*" and the staging folder ".{name}.new-*" (after the swap
// the old version, until it is removed). Each is locked by its process for as
// long as it is in use, so that a later start can tell what a killed attempt
// left from what a running one still needs.
// Callable from any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace hml::updater {

// mkstemp and mkdtemp patterns beside `install_dir`.
std::filesystem::path download_pattern(const std::filesystem::path& install_dir);
std::filesystem::path staging_pattern(const std::filesystem::path& install_dir);

// Locks the open work file or folder until the descriptor is closed. A file
// made but not locked yet may be taken for a leftover, and its attempt fails.
void lock_work_file(int fd);

// Removes the work files beside `install_dir` that no process holds (the
// lock ends with its process) and answers what it removed.
std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& install_dir);

}  // namespace hml::updater
