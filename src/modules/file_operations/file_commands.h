// Small file commands of the pages. read_text_file runs on the main thread
// (a synchronous row); the others run on the command task pool and block their
// worker during the file work. Only download_file logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "main/clock.h"
#include "main/record.h"
#include "main/result.h"

namespace hml::file_operations {

// Not the installer's record of the same name: this one describes one local
// file for the pages.
struct FileInfo {
  std::string path;  // the parent folder of the given path, empty when it has none
  std::string name;  // the last component of the given path
  std::uint64_t size = 0;
  std::string hash;             // SHA-256 of the content, standard Base64 with padding
  std::uint64_t timestamp = 0;  // the time of the call, Unix seconds

  bool operator==(const FileInfo&) const = default;
};

}  // namespace hml::file_operations

template <>
struct hml::record::Fields<hml::file_operations::FileInfo> {
  using FileInfo = file_operations::FileInfo;
  static constexpr std::string_view name = "FileInfo";
  static constexpr std::tuple list{member("path", &FileInfo::path), member("name", &FileInfo::name),
                                   member("size", &FileInfo::size), member("hash", &FileInfo::hash),
                                   member("timestamp", &FileInfo::timestamp)};
};

namespace hml::file_operations {

inline constexpr std::size_t kHashChunkSize = 1024 * 1024;

// The timestamp is `clock`'s wall time.
Result<FileInfo> get_file_info(std::string path, Clock& clock = system_clock());

// Streams the file through one kHashChunkSize buffer.
Result<std::string> hash_file_base64(const std::filesystem::path& path);

// True when the path's metadata can be read (files and folders alike).
Result<bool> check_file_exists(std::string path);

// The whole file as UTF-8 text, or "Error reading file {path}: {e}".
Result<std::string> read_text_file(std::string path);

// Creates `destination` (and its folders) holding a fixed text; `url` is only
// logged, nothing is fetched.
Result<void> download_file(std::string url, std::string destination);

inline constexpr std::string_view kSimulatedDownload = "This is a simulated downloaded file.";

// The parent and last component of `path` as a path is split into components
// (repeated separators and "." components ignored); no last component for
// "", "/", "." or a path ending in "..".
struct PathParts {
  std::optional<std::string> parent;
  std::optional<std::string> name;
};
PathParts split_path(std::string_view path);

}  // namespace hml::file_operations
