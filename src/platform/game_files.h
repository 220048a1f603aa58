// File-system access for the game folder. Every lookup, opening, folder and
// file creation resolves beneath the folder's root: nothing outside it is ever
// read, created or written, whatever links stand inside. A link that stays
// inside is followed; one that leads outside makes the name count as missing.
// A GameFolder belongs to one thread at a time, except where a member says it
// may be called from any.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.h"
#include "platform/files.h"

namespace hml::platform {

// The game folder's program folders, holding the 32-bit and the 64-bit client.
inline constexpr std::string_view kBin32 = "Bin32";
inline constexpr std::string_view kBin64 = "Bin64";
inline constexpr std::array<std::string_view, 2> kProgramFolders{kBin32, kBin64};

class FileReplacement;

// Names below a root folder, read relative to a handle of the entry's parent
// folder. Manifests list the files of one folder together, so the last
// parent's handle is kept: each lookup then resolves one name, not the whole
// path. Relative paths use '/' as separator.
class GameFolder {
 public:
  explicit GameFolder(const std::filesystem::path& root);
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  // The length the file system reports, or nothing when the metadata cannot be
  // read; last_error() then gives the error number (EXDEV for a name that
  // leads outside the root). One metadata call per lookup while the parent
  // stays the same.
  std::optional<std::uint64_t> length(const std::string& relative);
  bool exists(const std::string& relative) { return length(relative).has_value(); }

  // The error number of the last failed lookup.
  int last_error() const { return last_error_; }

  // Opens a regular file below the root to stream through it once; as
  // ReadOnlyFile::open_regular, and "{name} leads outside the game folder" for
  // a name that would leave it. Callable from any thread.
  Result<ReadOnlyFile> open_regular(const std::string& relative) const;

  // Creates the folder and every missing ancestor below the root. A folder on
  // the way that leads outside fails with "{folder} leads outside the game
  // folder", {folder} being its relative name. Callable from any thread.
  Result<void> create_folders(const std::string& relative) const;

  // Starts replacing the file `relative`: a temporary file beside it takes the
  // new content and only commit() puts it in the file's place. Whatever stands
  // at the name (a file, a link, a pipe) is replaced, never written through; a
  // folder there fails with os_error_text of EISDIR. The parent folder must
  // exist below the root. Callable from any thread.
  Result<FileReplacement> begin_replacement(const std::string& relative, bool executable) const;

 private:
  int stat_relative(const std::string& relative, std::uint64_t& size);
  // The descriptor of `relative`'s parent folder, or -1 with errno.
  int open_parent(const std::string& relative, std::string& name) const;

  std::filesystem::path root_;
  int fd_;
  int root_error_ = 0;  // why the root could not be opened
  std::string parent_;
  int parent_fd_ = -1;
  int last_error_ = 0;
};

// The new content of one file, written to a temporary file in the same folder.
// Dropped without commit(), the temporary file is removed and the file keeps
// its old content. Belongs to one thread.
class FileReplacement {
 public:
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  Result<void> write_all(std::string_view bytes);
  // A second, read-only opening of the new content, which sees every write.
  Result<ReadOnlyFile> open_for_reading() const;
  // Renames the new content over the file. Once only.
  Result<void> commit();

 private:
  friend class GameFolder;
  FileReplacement(int parent_fd, std::string temp_name, std::string name, WritableFile file);
  void abandon();

  int parent_fd_ = -1;
  std::string temp_name_;
  std::string name_;
  std::optional<WritableFile> file_;
};

}  // namespace hml::platform
