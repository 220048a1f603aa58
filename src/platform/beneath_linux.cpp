#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/beneath.h"

namespace hml::platform {
namespace {

// Kernels before 5.6 lack openat2; found out once per process.
std::atomic<bool> openat2_missing{false};

int openat_retrying(int dir, const char* name, int flags, unsigned mode) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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
  const std::string name(relative.empty() ? std::string_view(".") : relative);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  // EAGAIN: a rename raced the check of the name; the kernel asks for a retry.
  for (int tries = 0; tries < 16; ++tries) {
    long fd = ::syscall(SYS_openat2, root_fd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS) return -1;
    openat2_missing.store(true, std::memory_order_relaxed);
    return -2;
  }
  return -1;
}

}  // namespace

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
    if (part == "..") return fail_with(EXDEV);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return openat_retrying(root_fd, ".", flags, mode);

  int dir = root_fd;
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
