/*
 * Opens or checks names below a folder descriptor, asking the kernel's openat2 first and walking
 * the path by hand when that call is unavailable. The entry points share one helper, whose -2
 * result sends them to a fallback: the opening calls to a component walk that refuses links, the
 * check to a walk that follows them. A process-wide flag remembers that openat2 is unavailable, so
 * later calls go straight to the fallback. Failures leave their cause in errno, except that the
 * check returns it as its value.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/beneath.h"

namespace hml::platform {
namespace {

// Kernels before 5.6 lack openat2, and a sandbox's system-call filter may
// answer EPERM for it; found out once per process.
std::atomic<bool> openat2_missing{false};

long call_openat2(int dir, const char* name, const open_how& how) {
  return ::syscall(SYS_openat2, dir, name, &how, sizeof how);
}

// Whether an EPERM came from a filter: the same call on the working folder,
// which no permission can refuse, fails too.
bool openat2_filtered() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  long fd = call_openat2(AT_FDCWD, ".", how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return false;
  }
  return errno == EPERM || errno == ENOSYS;
}

int openat_retrying(int dir, const char* name, int flags, unsigned mode) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Lets the walk tell a link from a plain file, since both give ENOTDIR when opened with
// O_DIRECTORY and O_NOFOLLOW.
bool is_link(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int fail_with(int error_number) {
  errno = error_number;
  return -1;
}

// openat2 with `resolve`; -2 when the kernel lacks it.
int openat2_beneath(int root_fd, std::string_view relative, int flags, unsigned mode, std::uint64_t resolve) {
  if (openat2_missing.load(std::memory_order_relaxed)) return -2;
  // An empty name means the folder itself, and the copy supplies the terminating NUL that a
  // string_view lacks.
  const std::string name(relative.empty() ? std::string_view(".") : relative);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode with EINVAL unless a file may be created, where openat would
  // ignore it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  // EAGAIN: a rename raced the check of the name; the kernel asks for a retry.
  for (int tries = 0; tries < 16; ++tries) {
    long fd = call_openat2(root_fd, name.c_str(), how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // A genuine refusal must not disable openat2 for the whole process; errno is set again because
    // the probe may have changed it.
    if (errno == EPERM && !openat2_filtered()) {
      errno = EPERM;
      return -1;
    }
    if (errno != ENOSYS && errno != EPERM) return -1;
    // Relaxed order is enough: a thread that misses the store merely repeats the failing call.
    openat2_missing.store(true, std::memory_order_relaxed);
    return -2;
  }
  // After 16 interrupted or raced tries the caller gets the last errno, EINTR or EAGAIN.
  return -1;
}

// Splits on slashes and drops empty and "." parts but keeps "..": "a//./../b" gives a, .., b.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The kernel's rule by hand, over the tree as it is: every link read from the
// disk and followed, ".." above the folder or an absolute target is EXDEV.
int resolve_walk(int root_fd, std::string_view relative) {
  constexpr int kMaxHops = 40;  // the kernel's own limit
  // Holds no links, so ".." can drop the last name and the no-link walk can reopen the folder.
  std::vector<std::string> at;  // real folders from the root
  std::vector<std::string> todo = components(relative);
  // Reversed so that the next component is taken from the back, where a link's target can also be
  // pushed.
  std::reverse(todo.begin(), todo.end());
  int hops = 0;
  while (!todo.empty()) {
    const std::string piece = std::move(todo.back());
    todo.pop_back();
    if (piece == "..") {
      if (at.empty()) return EXDEV;
      at.pop_back();
      continue;
    }
    // dup gives a descriptor of our own, so the close below never touches the caller's.
    const int dir = at.empty() ? ::dup(root_fd) : open_beneath_walk(root_fd, joined(at), O_PATH | O_DIRECTORY);
    if (dir < 0) return errno;
    struct stat st {};
    int err = ::fstatat(dir, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    std::string target;
    if (err == 0 && S_ISLNK(st.st_mode)) {
      target.resize(4096);
      ssize_t n = ::readlinkat(dir, piece.c_str(), target.data(), target.size());
      if (n < 0) err = errno;
      target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    ::close(dir);
    if (err != 0) return err;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxHops) return ELOOP;
      if (target.empty() || target.front() == '/') return EXDEV;
      // The target replaces the link in the work list: with a/l pointing to ../c, at is [a], then
      // ".." empties it and c is looked up in the root folder.
      auto more = components(target);
      for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !todo.empty()) return ENOTDIR;
    at.push_back(piece);
  }
  return 0;
}

}  // namespace

int resolve_beneath(int root_fd, std::string_view relative) {
  int fd = openat2_beneath(root_fd, relative, O_PATH, 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd == -2) return resolve_walk(root_fd, relative);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int open_beneath(int root_fd, std::string_view relative, int flags, unsigned mode) {
  int fd = openat2_beneath(root_fd, relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  return fd == -2 ? open_beneath_walk(root_fd, relative, flags, mode) : fd;
}

int open_beneath_no_links(int root_fd, std::string_view relative, int flags, unsigned mode) {
  int fd = openat2_beneath(root_fd, relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  return fd == -2 ? open_beneath_walk(root_fd, relative, flags, mode) : fd;
}

int open_beneath_walk(int root_fd, std::string_view relative, int flags, unsigned mode) {
  if (!relative.empty() && relative.front() == '/') return fail_with(EXDEV);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    // Refused even where it would stay inside, as in a/../b.
    if (part == "..") return fail_with(EXDEV);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return openat_retrying(root_fd, ".", flags, mode);

  int dir = root_fd;
  // root_fd belongs to the caller, so only folders opened by the walk are closed.
  auto close_dir = [&] {
    if (dir != root_fd) ::close(dir);
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat_retrying(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (next < 0) {
      int err = errno == ENOTDIR && is_link(dir, parts[i].c_str()) ? EXDEV : errno;
      close_dir();
      return fail_with(err);
    }
    close_dir();
    dir = next;
  }
  const char* last = parts.back().c_str();
  int fd = openat_retrying(dir, last, flags | O_NOFOLLOW, mode);
  // Saved before is_link and the closing calls can overwrite it.
  int err = errno;
  if (fd < 0 && (err == ELOOP || (err == ENOTDIR && is_link(dir, last)))) err = EXDEV;
  if (fd >= 0 && (flags & O_PATH)) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      fd = -1;
      err = EXDEV;
    }
  }
  close_dir();
  if (fd < 0) return fail_with(err);
  return fd;
}

}  // namespace hml::platform
