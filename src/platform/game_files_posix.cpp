/*
 * Implements lookups, openings, folder creation and file replacement under one root handle, fd_,
 * opened in the constructor; if that fails, later calls report root_error_. Folders and links are
 * resolved by open_beneath, starting from fd_. length() keeps the last parent's handle in
 * parent_fd_ and so changes the object, while the const members use descriptors of their own and
 * share only the atomic temp_counter. A replacement runs through begin_replacement(), write_all()
 * and commit(); dropping it before the commit removes its temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/beneath.h"
#include "platform/game_files.h"
#include "platform/os_error.h"

namespace hml::platform {
namespace {

// Atomic because replacements may begin on several threads at once, and each needs its own number.
std::atomic<unsigned> temp_counter{0};

std::string outside_text(std::string_view relative) { return std::string(relative) + " leads outside the game folder"; }

// The error text of a failed opening of `relative` below the root.
std::string open_error_text(int error_number, std::string_view relative) {
  return error_number == EXDEV ? outside_text(relative) : os_error_text(error_number);
}

// System calls stop at the first NUL, so a name such as "a\0b" would act on "a" instead.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

// The root itself is the player's choice and may be a link; what lies below it
// is resolved beneath it. A root that cannot be opened holds nothing.
GameFolder::GameFolder(const std::filesystem::path& root) : root_(root), fd_(-1) {
  if (has_nul(root.native())) {
    root_error_ = ENOENT;
    return;
  }
  // O_PATH asks for no read permission on the folder and still gives a base for the *at calls.
  fd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) root_error_ = errno;
}

GameFolder::~GameFolder() {
  if (parent_fd_ >= 0) ::close(parent_fd_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> GameFolder::length(const std::string& relative) {
  std::uint64_t size = 0;
  if (stat_relative(relative, size) != 0) {
    // errno is taken at once, before another call can change it.
    last_error_ = errno;
    return std::nullopt;
  }
  return size;
}

// Returns 0 with `size` set, or -1 with errno set, which length() reads.
int GameFolder::stat_relative(const std::string& relative, std::uint64_t& size) {
  if (fd_ < 0) {
    errno = root_error_;
    return -1;
  }
  // The whole name resolved beneath the root: the answer for links and for a
  // parent that could not be opened.
  auto resolved = [&] {
    int fd = open_beneath(fd_, relative, O_PATH);
    if (fd < 0) return -1;
    struct stat st {};
    int rc = ::fstat(fd, &st);
    // close() may change errno, so the error of fstat is saved across it.
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      errno = err;
      return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  };
  // One call on the usual path: the name's own metadata in its kept parent.
  auto at = [&](int dir, const char* name) {
    struct stat st {};
    // An empty name means the folder itself: "Bin64/" leaves nothing after the slash, so "." is
    // asked in Bin64.
    if (::fstatat(dir, *name ? name : ".", &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    // Unfollowed metadata gives the link's own length, so a link is resolved again in full to
    // reach its target's.
    if (S_ISLNK(st.st_mode)) return resolved();
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  };
  const auto slash = relative.rfind('/');
  if (slash == std::string::npos) return at(fd_, relative.c_str());
  const std::string_view parent(relative.data(), slash);
  // After "Data/a.bin", a lookup of "Data/b.bin" finds the same parent and skips this block. The
  // view is compared before parent_ is assigned, so an unchanged parent costs no copy.
  if (parent != parent_) {
    if (parent_fd_ >= 0) ::close(parent_fd_);
    parent_ = parent;
    parent_fd_ = open_beneath(fd_, parent_, O_PATH | O_DIRECTORY);
  }
  // A failed parent stays remembered as -1, yet each lookup beneath it resolves the whole name
  // anew, so a folder created later is found and errno belongs to this lookup.
  if (parent_fd_ < 0) return resolved();
  return at(parent_fd_, relative.c_str() + slash + 1);
}

Result<ReadOnlyFile> GameFolder::open_regular(const std::string& relative) const {
  if (fd_ < 0) return fail(os_error_text(root_error_));
  if (has_nul(relative)) return fail("file name contained an unexpected NUL byte");
  // O_NONBLOCK keeps the opening of a pipe without a writer from hanging.
  int fd = open_beneath(fd_, relative, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail(open_error_text(errno, relative));
  return ReadOnlyFile::adopt_regular(fd);
}

Result<void> GameFolder::create_folders(const std::string& relative) const {
  if (fd_ < 0) return fail(os_error_text(root_error_));
  if (has_nul(relative)) return fail("file name contained an unexpected NUL byte");
  // Each prefix is resolved from the root, so a link inside that points
  // elsewhere inside is followed and one that leads out is named.
  int parent = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (parent < 0) return fail(os_error_text(errno));
  // For "a/b" the prefixes are "a" and "a/b". `parent` holds the folder reached so far, in which
  // the next missing name is created.
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    // Advanced before the `continue` below, so empty and "." parts, as in "a//./b", cannot stall
    // the loop.
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const std::string prefix = relative.substr(0, end);
    int dir = open_beneath(fd_, prefix, O_PATH | O_DIRECTORY);
    if (dir < 0 && errno == ENOENT) {
      // EEXIST is no failure: another thread or process may have created the folder since the
      // opening above. The second opening decides whether a usable folder stands there.
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        int err = errno;
        ::close(parent);
        return fail(os_error_text(err));
      }
      dir = open_beneath(fd_, prefix, O_PATH | O_DIRECTORY);
    }
    if (dir < 0) {
      int err = errno;
      ::close(parent);
      return fail(open_error_text(err, prefix));
    }
    ::close(parent);
    // The new handle takes over only after the old one is closed, so one descriptor is held
    // between rounds.
    parent = dir;
  }
  ::close(parent);
  return {};
}

// Splits at the last slash: "Data/a.bin" gives the parent "Data" and the name "a.bin"; a name
// without a slash has the empty parent, meaning the root.
int GameFolder::open_parent(const std::string& relative, std::string& name) const {
  const auto slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  return open_beneath(fd_, parent, O_PATH | O_DIRECTORY);
}

Result<FileReplacement> GameFolder::begin_replacement(const std::string& relative, bool executable) const {
  if (fd_ < 0) return fail(os_error_text(root_error_));
  if (has_nul(relative)) return fail("file name contained an unexpected NUL byte");
  std::string name;
  int parent = open_parent(relative, name);
  if (parent < 0) {
    const auto slash = relative.rfind('/');
    // The error names the parent folder, since that is what could not be opened.
    return fail(open_error_text(errno, relative.substr(0, slash == std::string::npos ? 0 : slash)));
  }
  // For failures while this function still owns `parent`; once a FileReplacement holds the
  // descriptor, its destructor closes it.
  auto failed = [&](std::string text) -> Error {
    ::close(parent);
    return fail(std::move(text));
  };
  if (name.empty() || name == "." || name == "..") return failed(os_error_text(EISDIR));
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return failed(os_error_text(EISDIR));
  }
  // For "a.bin" in process 1234 the first temporary name is ".a.bin.part-1234-0". The process id
  // keeps two processes apart, the counter two calls in one process.
  const std::string stem = "." + name + ".part-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    std::string temp = stem + std::to_string(temp_counter.fetch_add(1));
    // O_EXCL makes the call fail on a name that exists, so a leftover file or link is never
    // opened.
    int fd = ::openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      // A taken name moves on to the next counter value, for up to 100 retries; an interrupted
      // call is repeated without a limit.
      if (errno == EINTR || (errno == EEXIST && attempt < 100)) continue;
      return failed(os_error_text(errno));
    }
    // From here the replacement owns `parent` and the temporary file, so the plain return below
    // cleans up both.
    FileReplacement replacement(parent, std::move(temp), std::move(name), WritableFile(fd));
    // Linux runs only files marked executable.
    if (executable && ::fchmod(fd, 0755) != 0) return fail(os_error_text(errno));
    return replacement;
  }
}

FileReplacement::FileReplacement(int parent_fd, std::string temp_name, std::string name, WritableFile file)
    : parent_fd_(parent_fd), temp_name_(std::move(temp_name)), name_(std::move(name)), file_(std::move(file)) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : parent_fd_(other.parent_fd_),
      temp_name_(std::move(other.temp_name_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)) {
  // Marks the source as empty, so its destructor neither removes the temporary file nor closes the
  // handle now owned here.
  other.parent_fd_ = -1;
  // A moved-from optional still holds a value; reset() makes the source's write_all() fail with
  // EBADF.
  other.file_.reset();
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    // The target's own unfinished replacement is dropped first, or its temporary file and handle
    // would leak.
    abandon();
    parent_fd_ = other.parent_fd_;
    temp_name_ = std::move(other.temp_name_);
    name_ = std::move(other.name_);
    file_ = std::move(other.file_);
    other.parent_fd_ = -1;
    other.file_.reset();
  }
  return *this;
}

FileReplacement::~FileReplacement() { abandon(); }

// Safe to repeat, as parent_fd_ becomes -1. The parent handle is closed last because unlinkat
// needs it.
void FileReplacement::abandon() {
  file_.reset();
  if (parent_fd_ < 0) return;
  if (!temp_name_.empty()) ::unlinkat(parent_fd_, temp_name_.c_str(), 0);
  ::close(parent_fd_);
  parent_fd_ = -1;
}

Result<void> FileReplacement::write_all(std::string_view bytes) {
  if (!file_) return fail(os_error_text(EBADF));
  return file_->write_all(bytes);
}

Result<ReadOnlyFile> FileReplacement::open_for_reading() const {
  if (parent_fd_ < 0 || temp_name_.empty()) return fail(os_error_text(EBADF));
  // Opens the temporary name, so it works only before a successful commit(), which clears that
  // name.
  int fd = ::openat(parent_fd_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return ReadOnlyFile::adopt_regular(fd);
}

// Not synced to disk: a power loss can at worst leave a short file in the
// file's place, which the next run's length test finds.
Result<void> FileReplacement::commit() {
  if (parent_fd_ < 0 || temp_name_.empty()) return fail(os_error_text(EBADF));
  // The writer is closed before the rename, so write_all() fails from here on, even when the
  // rename does.
  file_.reset();
  if (::renameat(parent_fd_, temp_name_.c_str(), parent_fd_, name_.c_str()) != 0) return fail(os_error_text(errno));
  // An empty name tells abandon() that nothing is left to remove. After a failed rename the name
  // stays, and the destructor deletes the temporary file.
  temp_name_.clear();
  return {};
}

}  // namespace hml::platform
