// Installing a launcher release: a compressed tar archive (zstd, gzip or
// bzip2) whose entries lie under one top folder, the program folder as the
// release script makes it, with kFileList naming every entry. A folder is a
// program folder of the launcher's own only when it holds that list; no
// other folder is replaced.
//
// The top folder's contents are extracted into a new folder beside the
// installed one (locked while in use, see updater_leftovers.h); every link of
// the finished tree is then checked by the kernel to stay inside it. What the
// installed folder holds that its list does not name, the player's, is moved
// into the new folder (or the install is refused, naming it, when the release
// holds the same name); the new folder is made durable in one pass and the
// two folders are swapped atomically, the old one removed only after the
// swap. Any failure before the swap puts the player's entries back, removes
// the new folder and leaves the installed one untouched. The extraction stops
// before the file system's free space falls below a reserve.
//
// Nothing is created, opened or linked through a link of the release. Refused
// entries: absolute paths, paths holding "..", entries outside the top folder,
// entries below a link, links whose target leaves the folder, hard links to
// anything but a file the release made before, entry kinds other than files,
// folders and links, and releases beyond the limits below. Nothing installed
// is writable by group or others, and no setuid, setgid or sticky bit is kept.
// Called on a task-pool thread; blocks on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "main/result.h"

namespace hml::updater {

// In the program folder: the release's entries, one relative path a line.
inline constexpr std::string_view kFileList = "hmlauncher.files";

inline constexpr std::size_t kMaxDepth = 64;        // folders below the top folder
inline constexpr std::size_t kMaxNameBytes = 255;   // one name of a path
inline constexpr std::size_t kMaxPathBytes = 1024;  // a path below the top folder, or a link's target
inline constexpr std::size_t kMaxEntries = 250'000;

// Fails, telling the player what to do, unless `install_dir` is a program folder of the launcher's own.
Result<void> check_program_folder(const std::filesystem::path& install_dir);

// Fails unless this process may write the program folder itself. Swapping
// needs only the folder that holds it, but removing the old version after the
// swap needs the folder's own write access: without it the old version would
// stay behind beside the new one, so such a folder is not replaced.
Result<void> check_replaceable(const std::filesystem::path& install_dir);

// `archive_fd`: the open release, read from its start. `swapped` runs right
// after the swap, before the old version is removed.
Result<void> install_release(int archive_fd, const std::filesystem::path& install_dir,
                             const std::function<void()>& swapped = {});
Result<void> install_release(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                             const std::function<void()>& swapped = {});

}  // namespace hml::updater
