#include "updater/updater_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace hml::updater {
namespace fs = std::filesystem;
namespace {

std::string download_stem(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".download-"; }
std::string staging_stem(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".new-"; }

}  // namespace

fs::path download_pattern(const fs::path& install_dir) {
  return install_dir.parent_path() / (download_stem(install_dir) + "XXXXXX");
}

fs::path staging_pattern(const fs::path& install_dir) {
  return install_dir.parent_path() / (staging_stem(install_dir) + "XXXXXX");
}

void lock_work_file(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

std::vector<fs::path> remove_leftovers(const fs::path& install_dir) {
  std::vector<fs::path> removed;
  const fs::path folder = install_dir.parent_path().empty() ? fs::path(".") : install_dir.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return removed;
  const int dir_fd = ::dirfd(dir.get());
  const std::string download = download_stem(install_dir), staging = staging_stem(install_dir);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(download) && !name.starts_with(staging)) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Removed while locked, so that no other start takes it meanwhile.
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      const fs::path path = folder / entry->d_name;
      if (fs::remove_all(path, ec) > 0 && !ec) removed.push_back(path);
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace hml::updater
