/*
 * Clears what earlier update attempts left beside the program folder, after moving the player's
 * entries back out of staging folders. remove_leftovers first gathers the names in the parent
 * folder that start with either stem, then opens and locks each one and skips those locked
 * elsewhere. A staging folder's carried entries are renamed back, and only when none stays behind
 * does the folder go to remove_tree, which deletes what is still in it. The pattern functions
 * build on the same stems, so a name made from them is found again here.
 */
#include "updater/updater_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/beneath.h"

namespace hml::updater {
namespace fs = std::filesystem;
namespace {

// For `/opt/game` the stem is `.game.download-`; mkstemp replaces only the X's after it, so a
// prefix match finds the file later.
std::string download_stem(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".download-"; }
std::string staging_stem(const fs::path& install_dir) { return "." + install_dir.filename().string() + ".new-"; }

struct Folder {
  std::string name;  // in its parent
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subfolders;  // not visited yet
};

// Removes every entry of the open folder but its subfolders, which it answers.
bool empty_but_folders(int fd, std::vector<std::string>& subfolders) {
  // closedir closes the descriptor it reads from, so the listing runs on a duplicate and the
  // caller's `fd` stays open.
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
  if (!dir) {
    ::close(copy);
    return false;
  }
  bool all = true;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // Trying the removal instead of asking for the type first handles files and links in one call;
    // EISDIR is Linux's answer for a folder, and ENOENT means the entry is gone already.
    if (::unlinkat(fd, e->d_name, 0) == 0) continue;
    if (errno == EISDIR)
      subfolders.emplace_back(name);
    else if (errno != ENOENT)
      all = false;
  }
  return all;
}

// The carried list of a staging folder; nothing when it has none.
std::vector<std::string> carried_list(int staging) {
  std::vector<std::string> paths;
  const int fd = platform::open_beneath_no_links(staging, kCarriedList, O_RDONLY);
  if (fd < 0) return paths;
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t start = 0; start < text.size();) {
    // `a\0b/c\0d` gives `a` and `b/c`; the unterminated `d` is dropped.
    auto end = text.find('\0', start);
    if (end == std::string::npos) break;  // cut short: its last name was not moved yet
    paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// Moves the carried entries of `staging` back into `install`; false when one
// stays behind.
bool put_back(int staging, int install, const std::vector<std::string>& paths, const fs::path& install_dir,
              std::vector<fs::path>& restored) {
  bool all = true;
  for (const auto& path : paths) {
    struct stat st {};
    if (::fstatat(staging, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // not moved yet, or back already
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const int from = platform::open_beneath_no_links(staging, parent, O_RDONLY | O_DIRECTORY);
    const int to = platform::open_beneath_no_links(install, parent, O_RDONLY | O_DIRECTORY);
    // RENAME_NOREPLACE fails when the program folder already has the name, so neither copy is
    // lost: the entry stays in staging and the result turns false. A parent folder that does not
    // open ends the same way.
    const bool moved = from >= 0 && to >= 0 && ::renameat2(from, leaf.c_str(), to, leaf.c_str(), RENAME_NOREPLACE) == 0;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (moved)
      restored.push_back(install_dir / path);
    else
      all = false;
  }
  return all;
}

}  // namespace

fs::path download_pattern(const fs::path& install_dir) {
  return install_dir.parent_path() / (download_stem(install_dir) + "XXXXXX");
}

fs::path staging_pattern(const fs::path& install_dir) {
  return install_dir.parent_path() / (staging_stem(install_dir) + "XXXXXX");
}

void lock_work_file(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

bool remove_tree(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR) return false;
  // Down by name and up by "..", checked against the folder's identity on the
  // way down, so that only names are kept per level.
  std::vector<Folder> path;
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool all = true;
  auto enter = [&](std::string folder_name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    path.push_back({std::move(folder_name), st.st_dev, st.st_ino, {}});
    // The call stands before `&& all` so that it runs even after an earlier failure; the other way
    // round, one failure would leave later folders unemptied.
    all = empty_but_folders(fd, path.back().subfolders) && all;
    return true;
  };
  if (fd < 0 || !enter(name)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // At the top of each turn `fd` is the open folder of path.back(). For a{f, b{g}}: entering a
  // deletes f, entering b deletes g, then b is removed from a and a from `dir_fd`.
  while (!path.empty()) {
    Folder& here = path.back();
    if (!here.subfolders.empty()) {
      // Taken off the list before it is opened, so a folder that fails to open is not tried again.
      // `here` must not be used after enter(), which grows `path` and may move its elements.
      std::string sub = std::move(here.subfolders.back());
      here.subfolders.pop_back();
      const int next = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        all = false;
        continue;
      }
      ::close(fd);
      fd = next;
      if (!enter(std::move(sub))) break;
      continue;
    }
    const std::string leaving = std::move(here.name);
    path.pop_back();
    if (path.empty()) {
      ::close(fd);
      fd = -1;
      return ::unlinkat(dir_fd, leaving.c_str(), AT_REMOVEDIR) == 0 && all;
    }
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    ::close(fd);
    fd = up;
    // Moved meanwhile: ".." is no longer the folder this walk came down from.
    if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != path.back().dev || st.st_ino != path.back().ino) break;
    if (::unlinkat(fd, leaving.c_str(), AT_REMOVEDIR) != 0) all = false;
  }
  if (fd >= 0) ::close(fd);
  return false;
}

Leftovers remove_leftovers(const fs::path& install_dir) {
  Leftovers out;
  // A bare name such as `game` has an empty parent path, which opendir would not accept.
  const fs::path folder = install_dir.parent_path().empty() ? fs::path(".") : install_dir.parent_path();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  const int dir_fd = ::dirfd(dir.get());
  const std::string download = download_stem(install_dir), staging = staging_stem(install_dir);
  // Listed in full before the first removal, since deleting entries while readdir walks the folder
  // can change what it still returns.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(download) || name.starts_with(staging)) names.emplace_back(name);
  }
  for (const auto& name : names) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with such a name, and O_NOFOLLOW makes a
    // link fail here and be passed over.
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Removed while locked, so that no other start takes it meanwhile.
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const fs::path path = folder / name;
      bool removable = true;
      if (S_ISDIR(st.st_mode)) {
        const auto carried = carried_list(fd);
        if (!carried.empty()) {
          const int install = ::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          removable = install >= 0 && put_back(fd, install, carried, install_dir, out.restored);
          if (install >= 0) ::close(install);
        }
      }
      if (!removable)
        out.kept.push_back(path);
      else if (remove_tree(dir_fd, name))
        out.removed.push_back(path);
    }
    ::close(fd);
  }
  return out;
}

}  // namespace hml::updater
