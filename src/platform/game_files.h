// File-system access for the game folder: metadata lookups relative to an open
// folder, for scans over a whole installation.
// A GameFolder belongs to one thread at a time; path_exists is callable from any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hml::platform {

// Whether the path names anything, links followed.
bool path_exists(const std::filesystem::path& path);

// Metadata of the files below a root folder, read relative to a handle of the
// entry's parent folder. Manifests list the files of one folder together, so
// the last parent's handle is kept: each lookup then resolves one name, not the
// whole path. Relative paths use '/' as separator.
class GameFolder {
 public:
  explicit GameFolder(const std::filesystem::path& root);
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  // The length the file system reports (links followed), or nothing when the
  // metadata cannot be read; last_error() then gives the error number. One
  // metadata call per lookup while the parent stays the same.
  std::optional<std::uint64_t> length(const std::string& relative);
  bool exists(const std::string& relative) { return length(relative).has_value(); }

  // The error number of the last failed lookup.
  int last_error() const { return last_error_; }

 private:
  int stat_relative(const std::string& relative, std::uint64_t& size);

  std::filesystem::path root_;
  int fd_;
  std::string parent_;
  int parent_fd_ = -1;
  int last_error_ = 0;
};

}  // namespace hml::platform
