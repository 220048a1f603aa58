// Plain file and folder access with the operating system's own error
// descriptions: whole-file reads, an atomic whole-file replace, a chunked
// reader, and the folder operations the pages' file module offers.
// Every function is callable from any thread; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "main/result.h"
#include "platform/os_error.h"

namespace hml::platform {

// Paths come from the pages as JSON texts, which may hold a NUL character; the
// system would silently cut such a path short, so the functions here refuse
// it with "file name contained an unexpected NUL byte" unless they say otherwise.
Result<void> check_path(const std::filesystem::path& path);

// Creates the folder and its missing parents.
Result<void> create_folders(const std::filesystem::path& path);

// Creates one folder; its parent must exist. A folder already there is no error.
Result<void> create_folder(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;
  bool is_folder = false;  // links followed; a link that leads nowhere is no folder
};

// The folder's entries in the order the system lists them, without "." and "..".
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

// Removes a file, a link or an empty folder. A path that names nothing is no
// error: what the caller wanted gone is gone.
Result<void> remove_entry(const std::filesystem::path& path);

// Removes the path and, for a folder, everything below it; links inside are
// removed, never followed. A path that names nothing is no error.
Result<void> remove_tree(const std::filesystem::path& path);

// Renames within one file system, replacing a file at `to`.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` to `to`, replacing a regular file there; any
// other kind of file on either side is refused.
Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_directory = false;
};

// The metadata of the path, links followed.
Result<FileMetadata> file_metadata(const std::filesystem::path& path);

// Whether the path names anything, or a folder, links followed. A path holding
// a NUL names nothing.
bool path_exists(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

// Reads the whole regular file, never more than the length it has when opened
// (a file that grows meanwhile is cut there). The open does not block, and
// anything but a regular file is refused as ReadOnlyFile::open_regular refuses
// it, so a pipe or a device cannot hold the caller or fill its memory. Errors
// are os_error_text of the failing call.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Reads the whole file and checks that it is UTF-8; otherwise fails with
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes` so that the path shows either the
// old content or the new one, never a mix: a temporary file in the same folder
// is written, flushed to disk and renamed over the path. An existing file's
// permission bits are kept; a symbolic link to a regular file is followed and
// its target replaced, any other link is replaced itself. Each temporary file
// is locked while it is written; unlocked ones of the same path, left by a
// writer that was killed, are removed first.
//
// The temporary files are named "." + the file name + ".tmp-{pid}-{n}".
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// A file opened for reading, read in caller-sized chunks. Opening a folder
// fails (EISDIR), as it does on the systems where a folder cannot be opened.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  // Opens a file to stream through it once, from start to end. The open does
  // not block, so a named pipe in the file's place cannot hold the caller;
  // anything but a regular file is refused: a folder with os_error_text of
  // EISDIR, pipes and devices with "not a regular file". The path is passed to
  // the system as it is.
  static Result<ReadOnlyFile> open_regular(const std::filesystem::path& path);
  // The same checks for a descriptor opened O_NONBLOCK elsewhere in this
  // layer; takes it over, also when it fails.
  static Result<ReadOnlyFile> adopt_regular(int fd);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(unsigned char* buffer, std::size_t size);
  // The rest of the file, at most as many bytes as the file holds now (a file
  // that grows meanwhile is cut there).
  Result<std::string> read_to_end();
  // The file's length now.
  Result<std::uint64_t> size() const;

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file created (or truncated) for writing.
class WritableFile {
 public:
  // Creates a file or truncates an existing regular one. The open does not
  // block, and anything but a regular file in the path's place is refused
  // with "not a regular file" before it is changed: a pipe without a reader
  // cannot hold the caller, a device is never written.
  static Result<WritableFile> create(const std::filesystem::path& path);
  // Creates (or truncates) a file, a new one with permission bits 0644 less the
  // umask; when `executable` the bits become 0755, on a file that existed too.
  // The open does not
  // block, so a named pipe in the file's place fails instead of waiting for a
  // reader. The path is passed to the system as it is.
  static Result<WritableFile> create_nonblocking(const std::filesystem::path& path, bool executable);
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Writes all of `bytes`, retrying short writes.
  Result<void> write_all(std::string_view bytes);

 private:
  friend class GameFolder;
  explicit WritableFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace hml::platform
