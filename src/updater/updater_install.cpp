#include "updater/updater_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/beneath.h"
#include "platform/os_error.h"
#include "updater/updater_leftovers.h"

namespace hml::updater {
namespace fs = std::filesystem;
namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

Error os_fail(std::string_view what, int err) { return fail(std::string(what) + ": " + platform::os_error_text(err)); }

// The entry's path as components: "./" pieces and empty pieces dropped.
// Fails for an absolute path or one holding "..".
Result<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.starts_with('/')) return fail("the release holds an absolute path: " + std::string(path));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece == "..") return fail("the release holds a path with \"..\": " + std::string(path));
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joined_path(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

// Stops the extraction before the free space of the new folder's file system
// falls below a reserve (5 % of it, at most 1 GiB), so that a release that is
// too large, or a bomb, cannot fill the disk the player's other programs and
// the launcher's settings share. The free space is read again whenever the
// bytes written since the last reading could have used up the headroom.
class SpaceReserve {
 public:
  Result<void> start(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return os_fail("cannot read the free space of the new folder", errno);
    reserve_ = std::min<std::uint64_t>(std::uint64_t{st.f_blocks} * st.f_frsize / 20, std::uint64_t{1} << 30);
    return read_again(fd, 0);
  }

  // Before `bytes` more are written.
  Result<void> take(int fd, std::uint64_t bytes) {
    if (bytes <= headroom_) {
      headroom_ -= bytes;
      return {};
    }
    return read_again(fd, bytes);
  }

 private:
  Result<void> read_again(int fd, std::uint64_t bytes) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return os_fail("cannot read the free space of the new folder", errno);
    const std::uint64_t free = std::uint64_t{st.f_bavail} * st.f_frsize;
    if (free < reserve_ || free - reserve_ < bytes)
      return fail("not enough free space for the release: extracting stopped before the free space fell below " +
                  size_text(reserve_));
    headroom_ = free - reserve_ - bytes;
    return {};
  }

  static std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
  }

  std::uint64_t reserve_ = 0;
  std::uint64_t headroom_ = 0;
};

// Extracts entry by entry into a fresh folder, nothing ever created, opened or
// linked through a link of the release: every parent is opened beneath the
// folder without following links, a link's target is resolved against the
// entries made so far, and a hard link may only name a file made before.
class Extractor {
 public:
  explicit Extractor(int root) : root_(root) { made_.emplace("", Kind::Folder); }

  Result<void> start() { return space_.start(root_); }

  Result<void> entry(archive* a, archive_entry* e) {
    const char* name = archive_entry_pathname(e);
    auto parts = entry_components(name ? name : "");
    if (!parts) return std::move(parts).take_error();
    if (parts->empty()) return {};  // the folder itself
    // Every entry takes at least a block of the file system for its inode and name.
    if (auto room = space_.take(root_, kEntryCost); !room) return room;
    const std::string joined = joined_path(*parts, parts->size());

    auto dir = open_parent(*parts, joined);
    if (!dir) return std::move(dir).take_error();
    const std::string& leaf = parts->back();

    if (const char* hard = archive_entry_hardlink(e)) return hard_link(hard, *dir, leaf, joined);

    mode_t mode = archive_entry_perm(e) & 0777;
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        if (::mkdirat(*dir, leaf.c_str(), mode | 0700) != 0 && errno != EEXIST)
          return os_fail("cannot create " + joined, errno);
        if (struct stat st{}; ::fstatat(*dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
          return fail("the release holds a folder over another entry: " + joined);
        // The owner keeps write access so the folder's later entries can be written.
        if (::fchmodat(*dir, leaf.c_str(), mode | 0700, 0) != 0)
          return os_fail("cannot set the mode of " + joined, errno);
        made(joined, Kind::Folder);
        return {};
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        if (passed_through_.contains(joined))
          return fail("the release holds a link where an earlier link expects a folder: " + joined);
        std::vector<std::string> at(parts->begin(), parts->end() - 1);
        int budget = kMaxLinkHops;
        if (!target || !resolve(at, target, budget))
          return fail("the release holds a link pointing outside its folder: " + joined);
        if (::symlinkat(target, *dir, leaf.c_str()) != 0) return os_fail("cannot create " + joined, errno);
        made(joined, Kind::Link);
        links_.emplace(joined, target);
        return {};
      }
      case AE_IFREG:
        if (auto r = write_file(a, *dir, leaf, joined, mode, archive_entry_size(e)); !r) return r;
        made(joined, Kind::File);
        return {};
      default:
        return fail("the release holds an entry that is neither a file, a folder nor a link: " + joined);
    }
  }

 private:
  Result<void> write_file(archive* a, int dir, const std::string& leaf, const std::string& joined, mode_t mode,
                          la_int64_t size_in_archive) {
    Fd out(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return os_fail("cannot create " + joined, errno);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail("cannot read the release: " + std::string(archive_error_string(a)));
      const char* p = static_cast<const char*>(block);
      while (size > 0) {
        if (auto room = space_.take(root_, size); !room) return room;
        ssize_t n = ::pwrite(out.get(), p, size, offset);
        if (n < 0) {
          if (errno == EINTR) continue;
          return os_fail("cannot write " + joined, errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
      }
    }
    // A sparse file may end in a hole that no block covers.
    if (size_in_archive > 0 && ::ftruncate(out.get(), size_in_archive) != 0)
      return os_fail("cannot write " + joined, errno);
    if (::fchmod(out.get(), mode) != 0) return os_fail("cannot set the mode of " + joined, errno);
    return {};
  }

  enum class Kind { Folder, File, Link };
  static constexpr std::uint64_t kEntryCost = 4096;
  static constexpr int kMaxLinkHops = 40;  // the kernel's own limit

  void made(const std::string& path, Kind kind) { made_.insert_or_assign(path, kind); }

  // The folder holding the entry, opened beneath the new folder without
  // following any link; missing folders are created on the way. Borrowed: valid
  // until the next call.
  Result<int> open_parent(const std::vector<std::string>& parts, const std::string& joined) {
    const std::string parent = joined_path(parts, parts.size() - 1);
    if (parent_fd_.ok() && parent == parent_path_) return parent_fd_.get();
    parent_fd_ = Fd();
    Fd dir(::dup(root_));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string path = joined_path(parts, i + 1);
      auto it = made_.find(path);
      if (it == made_.end()) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0) return os_fail("cannot create " + path, errno);
        made(path, Kind::Folder);
      } else if (it->second != Kind::Folder) {
        return fail("the release holds an entry below a link or a file: " + joined);
      }
      Fd next(platform::open_beneath_no_links(dir.get(), parts[i], O_RDONLY | O_DIRECTORY));
      if (!next.ok()) return os_fail("cannot open folder " + path, errno);
      dir = std::move(next);
    }
    parent_path_ = parent;
    parent_fd_ = std::move(dir);
    return parent_fd_.get();
  }

  // Follows `target` from the folder `at` through the links made so far; false
  // when it leaves the new folder. A name not made yet that the walk passes
  // through is taken for a folder and may not become a link later.
  bool resolve(std::vector<std::string>& at, std::string_view target, int& budget) {
    if (target.empty() || target.starts_with('/')) return false;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= target.size();) {
      auto slash = target.find('/', start);
      if (slash == std::string_view::npos) slash = target.size();
      std::string_view piece = target.substr(start, slash - start);
      if (!piece.empty() && piece != ".") pieces.push_back(piece);
      start = slash + 1;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      if (pieces[i] == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.emplace_back(pieces[i]);
      const std::string path = joined_path(at, at.size());
      auto it = made_.find(path);
      if (it == made_.end()) {
        if (!last) passed_through_.insert(path);
        continue;
      }
      if (it->second == Kind::File && !last) return false;
      if (it->second != Kind::Link) continue;
      if (--budget < 0) return false;
      at.pop_back();
      if (!resolve(at, links_.at(path), budget)) return false;
    }
    return true;
  }

  Result<void> hard_link(std::string_view hard, int dir, const std::string& leaf, const std::string& joined) {
    auto target = entry_components(hard);
    if (!target) return std::move(target).take_error();
    const std::string t = target->empty() ? std::string() : joined_path(*target, target->size());
    auto it = made_.find(t);
    if (it == made_.end() || it->second != Kind::File)
      return fail("the release holds a hard link to something other than a file it holds: " + joined);
    // The target's folders were all made here, so none of them is a link.
    const std::string target_parent = joined_path(*target, target->size() - 1);
    Fd from(platform::open_beneath_no_links(root_, target_parent, O_RDONLY | O_DIRECTORY));
    if (!from.ok()) return os_fail("cannot open folder " + target_parent, errno);
    if (::linkat(from.get(), target->back().c_str(), dir, leaf.c_str(), 0) != 0)
      return os_fail("cannot link " + joined, errno);
    made(joined, Kind::File);
    return {};
  }

  int root_;
  SpaceReserve space_;
  std::unordered_map<std::string, Kind> made_;
  std::unordered_map<std::string, std::string> links_;
  std::unordered_set<std::string> passed_through_;
  std::string parent_path_;
  Fd parent_fd_;
};

// Removes the folder unless released: whatever a failed install left behind.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<void> extract(const fs::path& archive_path, int root) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_filter_zstd(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail("cannot open the release: " + std::string(archive_error_string(a.get())));
  Extractor extractor(root);
  if (auto r = extractor.start(); !r) return r;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("cannot read the release: " + std::string(archive_error_string(a.get())));
    if (auto done = extractor.entry(a.get(), e); !done) return done;
  }
  // Durable in one pass before the swap: the data and names of every file, on
  // the one file system that holds the new folder.
  if (::syncfs(root) != 0) return os_fail("cannot write the new folder to disk", errno);
  return {};
}

// Swaps the two folders in one step where the file system can; otherwise moves
// the installed one aside and the new one in, putting the old one back when
// the second move fails. Afterwards `staged` names the old folder.
Result<void> swap_folders(const fs::path& staged, const fs::path& installed) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return os_fail("cannot swap in the new version", errno);
  fs::path aside = staged;
  aside += ".old";
  if (::rename(installed.c_str(), aside.c_str()) != 0) return os_fail("cannot move the installed version", errno);
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    int err = errno;
    (void)::rename(aside.c_str(), installed.c_str());
    return os_fail("cannot move the new version in place", err);
  }
  if (::rename(aside.c_str(), staged.c_str()) != 0) return os_fail("cannot move the old version aside", errno);
  return {};
}

}  // namespace

Result<void> check_replaceable(const fs::path& install_dir) {
  if (::faccessat(AT_FDCWD, install_dir.c_str(), W_OK, AT_EACCESS) != 0)
    return os_fail("cannot write the program folder " + install_dir.string(), errno);
  return {};
}

Result<void> install_release(const fs::path& archive_path, const fs::path& install_dir,
                             const std::function<void()>& swapped) {
  struct stat installed {};
  if (::stat(install_dir.c_str(), &installed) != 0) return os_fail("cannot read " + install_dir.string(), errno);
  if (!S_ISDIR(installed.st_mode)) return fail(install_dir.string() + " is not a folder");
  if (auto r = check_replaceable(install_dir); !r) return r;
  fs::path parent = install_dir.parent_path();
  // Declared before the guard: the locks are held until it has removed the folder.
  Fd root, old;
  std::string pattern = staging_pattern(install_dir).string();
  if (!::mkdtemp(pattern.data())) return os_fail("cannot create a folder beside " + install_dir.string(), errno);
  Staging staging{fs::path(pattern)};

  root = Fd(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return os_fail("cannot open the new folder", errno);
  lock_work_file(root.get());
  if (auto r = extract(archive_path, root.get()); !r) return r;
  if (::fchmod(root.get(), installed.st_mode & 07777) != 0) return os_fail("cannot set the new folder's mode", errno);

  if (auto r = swap_folders(staging.path(), install_dir); !r) return r;
  // The staging path now names the old version: locked until the guard has removed it.
  old = Fd(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (old.ok()) lock_work_file(old.get());
  Fd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.ok()) (void)::fsync(parent_fd.get());
  if (swapped) swapped();
  return {};
}

}  // namespace hml::updater
