#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/game_files.h"

namespace hml::platform {

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

GameFolder::GameFolder(const std::filesystem::path& root)
    : root_(root), fd_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

GameFolder::~GameFolder() {
  if (parent_fd_ >= 0) ::close(parent_fd_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> GameFolder::length(const std::string& relative) {
  std::uint64_t size = 0;
  if (stat_relative(relative, size) != 0) {
    last_error_ = errno;
    return std::nullopt;
  }
  return size;
}

int GameFolder::stat_relative(const std::string& relative, std::uint64_t& size) {
  struct stat st {};
  auto done = [&](int rc) {
    if (rc == 0) size = static_cast<std::uint64_t>(st.st_size);
    return rc;
  };
  if (fd_ < 0) return done(::stat((root_ / relative).c_str(), &st));
  const auto slash = relative.rfind('/');
  if (slash == std::string::npos) return done(::fstatat(fd_, relative.empty() ? "." : relative.c_str(), &st, 0));
  const std::string_view parent(relative.data(), slash);
  if (parent != parent_) {
    if (parent_fd_ >= 0) ::close(parent_fd_);
    parent_ = parent;
    parent_fd_ = ::openat(fd_, parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  // Without the parent's handle the whole path gives the right error.
  if (parent_fd_ < 0) return done(::fstatat(fd_, relative.c_str(), &st, 0));
  const char* name = relative.c_str() + slash + 1;
  return done(::fstatat(parent_fd_, *name ? name : ".", &st, 0));
}

}  // namespace hml::platform
