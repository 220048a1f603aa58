// Installing a launcher release: a compressed tar archive (zstd, gzip or
// bzip2) of the installed program folder, its entries relative to that folder.
// The archive is extracted into a new folder beside the installed one (locked
// while in use, see updater_leftovers.h), made durable in one pass once every
// file is written, and the two folders are swapped atomically; the old one is
// removed only after the swap. Any failure before the swap removes the new
// folder and leaves the installed one untouched. The extraction stops before
// the file system's free space falls below a reserve.
//
// Nothing is created, opened or linked through a link of the release. Refused
// entries: absolute paths, paths holding "..", entries below a link, links
// whose target (followed through the links made before) leaves the folder,
// hard links to anything but a file the release made before, and entry kinds
// other than files, folders and links.
// Called on a task-pool thread; blocks on the disk.
#pragma once

#include <filesystem>
#include <functional>

#include "main/result.h"

namespace hml::updater {

// Fails unless this process may write the program folder itself. Swapping
// needs only the folder that holds it, but removing the old version after the
// swap needs the folder's own write access: without it the old version would
// stay behind beside the new one, so such a folder is not replaced.
Result<void> check_replaceable(const std::filesystem::path& install_dir);

// `swapped` runs right after the swap, before the old version is removed.
Result<void> install_release(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                             const std::function<void()>& swapped = {});

}  // namespace hml::updater
