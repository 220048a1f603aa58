#include "updater/updater_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace hml::shell::updater {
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

// Whether a link at `parts` with `target` stays inside the folder, read lexically.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  long depth = static_cast<long>(parts.size()) - 1;  // the link's own folder
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    std::string_view piece = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece == "..") {
      if (--depth < 0) return false;
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

class Extractor {
 public:
  explicit Extractor(int root) : root_(root) {}

  // Opens (creating where missing) the folder holding the entry, never following a link.
  Result<Fd> open_parent(const std::vector<std::string>& parts) {
    Fd dir(::dup(root_));
    std::string path;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      path += (path.empty() ? "" : "/") + parts[i];
      if (::mkdirat(dir.get(), parts[i].c_str(), 0755) == 0) {
        folders_.push_back(path);
      } else if (errno != EEXIST) {
        return os_fail("cannot create " + path, errno);
      }
      Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.ok()) return os_fail("cannot open folder " + parts[i], errno);
      dir = std::move(next);
    }
    return dir;
  }

  Result<void> entry(archive* a, archive_entry* e) {
    const char* name = archive_entry_pathname(e);
    auto parts = entry_components(name ? name : "");
    if (!parts) return std::move(parts).take_error();
    if (parts->empty()) return {};  // the folder itself
    std::string joined;
    for (const auto& p : *parts) joined += (joined.empty() ? "" : "/") + p;

    if (const char* hard = archive_entry_hardlink(e)) {
      auto target = entry_components(hard);
      if (!target) return std::move(target).take_error();
      std::string t;
      for (const auto& p : *target) t += (t.empty() ? "" : "/") + p;
      auto dir = open_parent(*parts);
      if (!dir) return std::move(dir).take_error();
      if (::linkat(root_, t.c_str(), dir->get(), parts->back().c_str(), 0) != 0)
        return os_fail("cannot link " + joined, errno);
      return {};
    }

    auto dir = open_parent(*parts);
    if (!dir) return std::move(dir).take_error();
    const std::string& leaf = parts->back();
    mode_t mode = archive_entry_perm(e) & 0777;
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        if (::mkdirat(dir->get(), leaf.c_str(), mode | 0700) != 0 && errno != EEXIST)
          return os_fail("cannot create " + joined, errno);
        if (struct stat st{};
            ::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
          return fail("the release holds a folder over another entry: " + joined);
        // The owner keeps write access so the folder's later entries can be written.
        if (::fchmodat(dir->get(), leaf.c_str(), mode | 0700, 0) != 0)
          return os_fail("cannot set the mode of " + joined, errno);
        folders_.push_back(joined);
        return {};
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        if (!target || !link_stays_inside(*parts, target))
          return fail("the release holds a link pointing outside its folder: " + joined);
        if (::symlinkat(target, dir->get(), leaf.c_str()) != 0) return os_fail("cannot create " + joined, errno);
        return {};
      }
      case AE_IFREG:
        return write_file(a, dir->get(), leaf, joined, mode, archive_entry_size(e));
      default:
        return fail("the release holds an entry that is neither a file, a folder nor a link: " + joined);
    }
  }

  // Syncs every folder made, deepest last written first, then the root.
  Result<void> sync_folders() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      Fd d(::openat(root_, it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!d.ok() || ::fsync(d.get()) != 0) return os_fail("cannot sync " + *it, errno);
    }
    if (::fsync(root_) != 0) return os_fail("cannot sync the new folder", errno);
    return {};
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
    if (::fsync(out.get()) != 0) return os_fail("cannot sync " + joined, errno);
    return {};
  }

  int root_;
  std::vector<std::string> folders_;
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
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("cannot read the release: " + std::string(archive_error_string(a.get())));
    if (auto done = extractor.entry(a.get(), e); !done) return done;
  }
  return extractor.sync_folders();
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

Result<void> install_release(const fs::path& archive_path, const fs::path& install_dir) {
  struct stat installed {};
  if (::stat(install_dir.c_str(), &installed) != 0) return os_fail("cannot read " + install_dir.string(), errno);
  if (!S_ISDIR(installed.st_mode)) return fail(install_dir.string() + " is not a folder");
  fs::path parent = install_dir.parent_path();
  std::string pattern = (parent / ("." + install_dir.filename().string() + ".new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return os_fail("cannot create a folder beside " + install_dir.string(), errno);
  Staging staging{fs::path(pattern)};

  Fd root(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) return os_fail("cannot open the new folder", errno);
  if (auto r = extract(archive_path, root.get()); !r) return r;
  if (::fchmod(root.get(), installed.st_mode & 07777) != 0) return os_fail("cannot set the new folder's mode", errno);

  if (auto r = swap_folders(staging.path(), install_dir); !r) return r;
  Fd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.ok()) (void)::fsync(parent_fd.get());
  // The staging path now names the old version, which the guard removes.
  return {};
}

}  // namespace hml::shell::updater
