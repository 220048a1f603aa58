#include "updater/updater_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/beneath.h"
#include "platform/os_error.h"
#include "updater/updater_leftovers.h"
#include "updater/updater_space.h"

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

// A path for an error text: a hostile one may be long.
std::string shown(std::string_view path) {
  std::string text(path.substr(0, 200));
  if (path.size() > 200) text += "...";
  return text;
}

// The entry's path as components: "./" pieces and empty pieces dropped.
// Fails for an absolute path or one holding "..".
Result<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.starts_with('/')) return fail("the release holds an absolute path: " + shown(path));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece == "..") return fail("the release holds a path with \"..\": " + shown(path));
    if (!piece.empty() && piece != ".") parts.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joined_path(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string path;
  for (std::size_t i = from; i < to; ++i) path += (i == from ? "" : "/") + parts[i];
  return path;
}

std::string joined_path(const std::vector<std::string>& parts, std::size_t count) {
  return joined_path(parts, 0, count);
}

// The limits on a path below the top folder, checked before anything of its entry is written.
Result<void> within_limits(const std::vector<std::string>& parts, const char* name) {
  if (parts.size() > kMaxDepth + 1)
    return fail("the release holds a path deeper than " + std::to_string(kMaxDepth) + " folders: " + shown(name));
  std::size_t bytes = 0;
  for (const auto& p : parts) {
    if (p.size() > kMaxNameBytes)
      return fail("the release holds a name longer than " + std::to_string(kMaxNameBytes) + " bytes: " + shown(name));
    if (p.find('\n') != std::string::npos) return fail("the release holds a name with a line break: " + shown(name));
    bytes += p.size() + 1;
  }
  if (bytes > kMaxPathBytes + 1)
    return fail("the release holds a path longer than " + std::to_string(kMaxPathBytes) + " bytes: " + shown(name));
  return {};
}

// Extracts entry by entry into a fresh folder, nothing ever created, opened or
// linked through a link of the release: every parent is opened beneath the
// folder without following links, a link's target is resolved against the
// entries made so far, and a hard link may only name a file made before. The
// top folder is left out: its contents are the new folder's.
class Extractor {
 public:
  explicit Extractor(int root) : root_(root), space_("extracting") { made_.emplace("", Kind::Folder); }

  Result<void> start() { return space_.start(root_); }

  Result<void> entry(archive* a, archive_entry* e) {
    const char* name = archive_entry_pathname(e);
    if (!name) name = "";
    if (std::string_view(name).size() > kMaxPathBytes + kMaxNameBytes + 2)
      return fail("the release holds a path longer than " + std::to_string(kMaxPathBytes) + " bytes: " + shown(name));
    if (++entries_ > kMaxEntries)
      return fail("the release holds more than " + std::to_string(kMaxEntries) + " entries");
    auto all = entry_components(name);
    if (!all) return std::move(all).take_error();
    if (all->empty()) return {};  // "./"
    if (auto top = below_top(*all, name, archive_entry_filetype(e) == AE_IFDIR && !archive_entry_hardlink(e)); !top)
      return top;
    if (all->size() == 1) return {};  // the top folder itself
    std::vector<std::string> parts(all->begin() + 1, all->end());
    if (auto limits = within_limits(parts, name); !limits) return limits;
    if (parts.size() == 1 && parts[0] == kCarriedList)
      return fail("the release holds a name the updater keeps for itself: " + shown(name));
    // Every entry takes at least a block of the file system for its inode and name.
    if (auto room = space_.take(root_, kEntryCost); !room) return room;
    const std::string joined = joined_path(parts, parts.size());

    auto dir = open_parent(parts, joined);
    if (!dir) return std::move(dir).take_error();
    const std::string& leaf = parts.back();

    if (const char* hard = archive_entry_hardlink(e)) return hard_link(hard, *dir, leaf, joined);

    // Nothing is writable by group or others; no setuid, setgid or sticky bit.
    const mode_t mode = archive_entry_perm(e) & 0755;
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
        if (target && std::string_view(target).size() > kMaxPathBytes)
          return fail("the release holds a link target longer than " + std::to_string(kMaxPathBytes) +
                      " bytes: " + joined);
        std::vector<std::string> at(parts.begin(), parts.end() - 1);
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

  Result<void> finish() const {
    if (top_.empty()) return fail("the release is empty");
    return {};
  }

  // Every path made, the new folder itself left out.
  std::unordered_set<std::string> made_paths() const {
    std::unordered_set<std::string> out;
    for (const auto& [path, kind] : made_)
      if (!path.empty()) out.insert(path);
    return out;
  }
  const std::unordered_map<std::string, std::string>& links() const { return links_; }

 private:
  // The first name of every entry is the one top folder.
  Result<void> below_top(const std::vector<std::string>& all, const char* name, bool folder) {
    if (top_.empty() && (all.size() > 1 || folder)) top_ = all[0];
    if (all[0] != top_ || (all.size() == 1 && !folder))
      return fail("the release does not lie in one top folder: " + shown(name));
    return {};
  }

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
    std::string path;  // grows by one name a step: a deep path costs its length, not its square
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i > 0) path += '/';
      path += parts[i];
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
  // through is taken for a folder and may not become a link later. The kernel
  // checks the finished tree again (check_links).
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
      if (at.size() > kMaxDepth + 1) return false;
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
    auto all = entry_components(hard);
    if (!all) return std::move(all).take_error();
    if (all->size() < 2 || (*all)[0] != top_)
      return fail("the release holds a hard link to something other than a file it holds: " + joined);
    const std::vector<std::string> target(all->begin() + 1, all->end());
    const std::string t = joined_path(target, target.size());
    auto it = made_.find(t);
    if (it == made_.end() || it->second != Kind::File)
      return fail("the release holds a hard link to something other than a file it holds: " + joined);
    // The target's folders were all made here, so none of them is a link.
    const std::string target_parent = joined_path(target, target.size() - 1);
    Fd from(platform::open_beneath_no_links(root_, target_parent, O_RDONLY | O_DIRECTORY));
    if (!from.ok()) return os_fail("cannot open folder " + target_parent, errno);
    if (::linkat(from.get(), target.back().c_str(), dir, leaf.c_str(), 0) != 0)
      return os_fail("cannot link " + joined, errno);
    made(joined, Kind::File);
    return {};
  }

  int root_;
  SpaceReserve space_;
  std::string top_;
  std::size_t entries_ = 0;
  std::unordered_map<std::string, Kind> made_;
  std::unordered_map<std::string, std::string> links_;
  std::unordered_set<std::string> passed_through_;
  std::string parent_path_;
  Fd parent_fd_;
};

// Removes the folder unless kept: whatever a failed install left behind, or
// the old version after the swap.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!path_.empty()) (void)remove_tree(AT_FDCWD, path_.string());
  }
  const fs::path& path() const { return path_; }
  // Left for the next start, which puts the player's entries back.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Reads a list of relative paths (one a line, or NUL-ended) of at most 64 MiB.
Result<std::unordered_set<std::string>> read_list(int dir, std::string_view name) {
  Fd fd(platform::open_beneath_no_links(dir, name, O_RDONLY | O_NONBLOCK));
  if (!fd.ok()) return os_fail("cannot open " + std::string(name), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20))
    return fail(std::string(name) + " is no list of files");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_fail("cannot read " + std::string(name), n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  std::unordered_set<std::string> paths;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    while (line.starts_with("./")) line.remove_prefix(2);
    while (line.ends_with('/')) line.remove_suffix(1);
    if (!line.empty() && line != ".") paths.emplace(line);
  }
  return paths;
}

std::string not_own_folder(const fs::path& install_dir) {
  return "the launcher is not in a folder of its own: " + install_dir.string() + " holds no " + std::string(kFileList) +
         ", the list of the files a release installed there, so an update could cost the files beside it. Unpack a "
         "launcher release where you keep programs; it makes a folder of its own. Then start the launcher in that "
         "folder";
}

// The release's list names exactly what it holds.
Result<void> check_file_list(int root, const std::unordered_set<std::string>& made) {
  if (!made.contains(std::string(kFileList))) return fail("the release holds no " + std::string(kFileList));
  auto listed = read_list(root, kFileList);
  if (!listed) return std::move(listed).take_error();
  for (const auto& path : made)
    if (!listed->contains(path)) return fail("the release's file list does not match its entries: " + shown(path));
  for (const auto& path : *listed)
    if (!made.contains(path)) return fail("the release's file list does not match its entries: " + shown(path));
  return {};
}

// The kernel follows every link of the finished tree from its own folder; one
// that leaves the new folder refuses the release, whatever order the entries
// came in and however the file system compares names.
Result<void> check_links(int root, const std::unordered_map<std::string, std::string>& links) {
  for (const auto& [path, target] : links) {
    const int err = platform::resolve_beneath(root, path);
    if (err == 0 || err == ENOENT) continue;  // a dangling link was judged by its text already
    if (err == EXDEV || err == ELOOP)
      return fail("the release holds a link pointing outside its folder: " + shown(path));
    return os_fail("cannot check the link " + shown(path), err);
  }
  return {};
}

// The entries of the installed folder that its list does not name: the
// player's. A folder that is not listed is one entry; listed folders are looked into.
Result<std::vector<std::string>> unknown_entries(int installed, const std::unordered_set<std::string>& listed) {
  std::vector<std::string> unknown;
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    Fd fd(folder.empty() ? ::dup(installed)
                         : platform::open_beneath_no_links(installed, folder, O_RDONLY | O_DIRECTORY));
    if (!fd.ok()) return os_fail("cannot read the program folder's " + folder, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(::dup(fd.get())), ::closedir);
    if (!dir) return os_fail("cannot read the program folder", errno);
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      // Left by an install killed right after its swap: the updater's own.
      if (folder.empty() && name == kCarriedList) continue;
      const std::string path = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
      if (!listed.contains(path)) {
        unknown.push_back(path);
        continue;
      }
      struct stat st {};
      if (::fstatat(fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
    }
  }
  std::sort(unknown.begin(), unknown.end());
  return unknown;
}

// The player's entries, moved from the installed folder into the new one at
// the same paths, and moved back unless the swap succeeded.
class Carried {
 public:
  Carried(int installed, int root, fs::path install_dir)
      : installed_(installed), root_(root), install_dir_(std::move(install_dir)) {}
  Carried(const Carried&) = delete;
  Carried& operator=(const Carried&) = delete;
  ~Carried() {
    if (!committed_) (void)put_back();
  }

  // Makes room for each path in the new folder (its folders, where the release
  // has none), records the paths, then moves them.
  Result<void> carry(const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    for (const auto& path : paths)
      if (auto r = make_room(path); !r) return r;
    std::string record;
    for (const auto& path : paths) record += path + '\0';
    Fd list(
        ::openat(root_, std::string(kCarriedList).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!list.ok()) return os_fail("cannot record the files to keep", errno);
    if (::write(list.get(), record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fsync(list.get()) != 0)
      return os_fail("cannot record the files to keep", errno);
    for (const auto& path : paths) {
      if (auto r = move(installed_, root_, path); !r) return r;
      moved_.push_back(path);
    }
    return {};
  }

  void commit() {
    committed_ = true;
    (void)::unlinkat(root_, std::string(kCarriedList).c_str(), 0);
  }
  // Whether the player's entries are all back, after a failure.
  bool back() { return put_back(); }

 private:
  Result<void> make_room(const std::string& path) {
    auto parts = entry_components(path);
    if (!parts || parts->empty()) return fail("cannot keep " + shown(path));
    std::string prefix;
    for (std::size_t i = 0; i < parts->size(); ++i) {
      if (i > 0) prefix += '/';
      prefix += (*parts)[i];
      struct stat st {};
      const bool exists = ::fstatat(root_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      const bool last = i + 1 == parts->size();
      if (exists && (last || !S_ISDIR(st.st_mode)))
        return fail("the update would replace " + (install_dir_ / path).string() +
                    ", which the installed release did not install: move it out of " + install_dir_.string() +
                    " and update again");
      if (!exists && !last && ::mkdirat(root_, prefix.c_str(), 0755) != 0)
        return os_fail("cannot create " + prefix, errno);
    }
    return {};
  }

  static Result<void> move(int from_root, int to_root, const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    Fd from(platform::open_beneath_no_links(from_root, parent, O_RDONLY | O_DIRECTORY));
    Fd to(platform::open_beneath_no_links(to_root, parent, O_RDONLY | O_DIRECTORY));
    if (!from.ok() || !to.ok()) return os_fail("cannot keep " + path, errno);
    if (::renameat2(from.get(), leaf.c_str(), to.get(), leaf.c_str(), RENAME_NOREPLACE) != 0)
      return os_fail("cannot keep " + path, errno);
    return {};
  }

  // Those that cannot move back stay listed, and so does the record, for the next start.
  bool put_back() {
    std::vector<std::string> left;
    for (const auto& path : moved_)
      if (!move(root_, installed_, path)) left.push_back(path);
    moved_ = std::move(left);
    if (moved_.empty()) (void)::unlinkat(root_, std::string(kCarriedList).c_str(), 0);
    return moved_.empty();
  }

  int installed_;
  int root_;
  fs::path install_dir_;
  std::vector<std::string> moved_;
  bool committed_ = false;
};

Result<void> extract(int archive_fd, Extractor& extractor) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_filter_zstd(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_format_tar(a.get());
  if (::lseek(archive_fd, 0, SEEK_SET) != 0 && errno != ESPIPE) return os_fail("cannot read the release", errno);
  if (archive_read_open_fd(a.get(), archive_fd, 1 << 20) != ARCHIVE_OK)
    return fail("cannot open the release: " + std::string(archive_error_string(a.get())));
  if (auto r = extractor.start(); !r) return r;
  while (true) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("cannot read the release: " + std::string(archive_error_string(a.get())));
    if (auto done = extractor.entry(a.get(), e); !done) return done;
  }
  return extractor.finish();
}

// Swaps the two folders in one step where the file system can; otherwise moves
// the installed one aside and the new one in, putting the old one back when
// the second move fails. Afterwards `staged` names the old folder. The
// installed folder is locked by the caller, so that no start takes it, moved
// aside, for a leftover.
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

Result<void> check_program_folder(const fs::path& install_dir) {
  Fd dir(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return os_fail("cannot read " + install_dir.string(), errno);
  struct stat st {};
  if (::fstatat(dir.get(), std::string(kFileList).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return fail(not_own_folder(install_dir));
  return {};
}

Result<void> check_replaceable(const fs::path& install_dir) {
  if (::faccessat(AT_FDCWD, install_dir.c_str(), W_OK, AT_EACCESS) != 0)
    return os_fail("cannot write the program folder " + install_dir.string(), errno);
  return {};
}

Result<void> install_release(const fs::path& archive_path, const fs::path& install_dir,
                             const std::function<void()>& swapped) {
  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return os_fail("cannot open the release", errno);
  return install_release(fd.get(), install_dir, swapped);
}

Result<void> install_release(int archive_fd, const fs::path& install_dir, const std::function<void()>& swapped) {
  // Declared before the guard: the locks are held until it has removed the folder.
  Fd installed(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!installed.ok()) return os_fail("cannot read " + install_dir.string(), errno);
  struct stat installed_st {};
  if (::fstat(installed.get(), &installed_st) != 0) return os_fail("cannot read " + install_dir.string(), errno);
  if (auto own = check_program_folder(install_dir); !own) return own;
  if (auto r = check_replaceable(install_dir); !r) return r;
  auto old_list = read_list(installed.get(), kFileList);
  if (!old_list) return std::move(old_list).take_error();

  const fs::path parent = install_dir.parent_path();
  Fd root;
  std::string pattern = staging_pattern(install_dir).string();
  if (!::mkdtemp(pattern.data())) return os_fail("cannot create a folder beside " + install_dir.string(), errno);
  Staging staging{fs::path(pattern)};
  root = Fd(::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return os_fail("cannot open the new folder", errno);
  lock_work_file(root.get());

  Extractor extractor(root.get());
  if (auto r = extract(archive_fd, extractor); !r) return r;
  if (auto r = check_file_list(root.get(), extractor.made_paths()); !r) return r;
  if (auto r = check_links(root.get(), extractor.links()); !r) return r;

  auto unknown = unknown_entries(installed.get(), *old_list);
  if (!unknown) return std::move(unknown).take_error();
  Carried carried(installed.get(), root.get(), install_dir);
  auto fail_keeping = [&](Error e) -> Result<void> {
    if (!carried.back()) staging.keep();
    return e;
  };
  if (auto r = carried.carry(*unknown); !r) return fail_keeping(std::move(r).take_error());
  // Durable in one pass before the swap: the data and names of every file, on
  // the one file system that holds the new folder.
  if (::syncfs(root.get()) != 0) return fail_keeping(os_fail("cannot write the new folder to disk", errno));
  if (::fchmod(root.get(), installed_st.st_mode & 0777) != 0)
    return fail_keeping(os_fail("cannot set the new folder's mode", errno));

  // Locked before the first rename: the old version becomes a work folder by it.
  lock_work_file(installed.get());
  if (auto r = swap_folders(staging.path(), install_dir); !r) return fail_keeping(std::move(r).take_error());
  carried.commit();
  Fd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.ok()) (void)::fsync(parent_fd.get());
  if (swapped) swapped();
  return {};
}

}  // namespace hml::updater
