/*
 * Splits paths as plain text and builds small file commands on that and on platform calls.
 * get_file_info takes the parent and name from split_path, then adds size, content hash and wall
 * time; download_file uses only the parent, to create folders before the file. No state is kept
 * between calls, and a failing step ends its command with a prefixed error.
 */
#include "modules/file_operations/file_commands.h"

#include <chrono>

#include "main/log.h"
#include "main/main_thread.h"
#include "main/utf8.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace hml::file_operations {
namespace {

namespace fs = std::filesystem;

// Drops trailing separators and "." components; a leading "." of a relative
// path is a component of its own and stays.
std::string_view trim_right(std::string_view s, std::size_t body_start) {
  // Each pass removes one trailing separator or "." component, never cutting into the leading "/"
  // that body_start protects.
  while (s.size() > body_start) {
    std::size_t slash = s.rfind('/');
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (start < body_start) start = body_start;
    std::string_view comp = s.substr(start);
    if (comp.empty()) {
      s.remove_suffix(1);
    } else if (comp == "." && !(start == 0 && body_start == 0)) {
      s = s.substr(0, start);
    } else {
      break;
    }
  }
  return s;
}

}  // namespace

PathParts split_path(std::string_view path) {
  const std::size_t body_start = !path.empty() && path.front() == '/' ? 1 : 0;
  std::string_view s = trim_right(path, body_start);
  if (s.size() <= body_start) return {};  // "" or the root: no components
  std::size_t slash = s.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  if (start < body_start) start = body_start;
  std::string_view last = s.substr(start);
  PathParts parts;
  // The cut leaves separators behind, so the parent is trimmed again: "/a/./b//" gives the name
  // "b", and "/a/./" shrinks to "/a".
  parts.parent = std::string(trim_right(s.substr(0, start), body_start));
  if (last != "." && last != "..") parts.name = std::string(last);
  return parts;
}

Result<std::string> hash_file_base64(const fs::path& path) {
  // A pipe or a device is refused, not waited on.
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) return fail("Failed to open file for hashing: " + file.error());
  auto digest = platform::Sha256Reader(std::move(file).value(), kHashChunkSize).finish();
  if (!digest) return fail("Error reading file for hashing: " + digest.error());
  return platform::to_base64(*digest);
}

Result<FileInfo> get_file_info(std::string path, Clock& clock) {
  if (!platform::file_metadata(path)) return fail("File not found: " + path);
  auto meta = platform::file_metadata(path);
  if (!meta) return fail("Failed to get metadata: " + meta.error());

  // Splitting comes before hashing, so a path without a usable name, such as "a/..", fails without
  // its content being read.
  PathParts parts = split_path(path);
  if (!parts.name) return fail("Invalid file path");

  FileInfo info;
  // Only the reported strings are made valid UTF-8; the hash below still opens the original bytes
  // of the path.
  info.path = to_utf8_lossy(parts.parent.value_or(""));
  info.name = to_utf8_lossy(*parts.name);
  info.size = meta->size;
  auto hash = hash_file_base64(path);
  if (!hash) return std::move(hash).take_error();
  info.hash = std::move(hash).value();

  auto since_epoch = clock.now().time_since_epoch();
  // A clock set before 1970 must be refused here, since the unsigned cast below would turn a
  // negative count into a huge one. Fractions are dropped: 1.9 s becomes 1.
  if (since_epoch.count() < 0) return fail("Time error: second time provided was later than self");
  info.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return info;
}

// A metadata failure becomes false, not an error, so false does not prove that nothing is there.
Result<bool> check_file_exists(std::string path) { return platform::file_metadata(path).ok(); }

Result<std::string> read_text_file(std::string path) {
  HML_ASSERT_MAIN_THREAD();
  auto text = platform::read_utf8_file(path);
  if (!text) return fail("Error reading file " + path + ": " + text.error());
  return text;
}

Result<void> download_file(std::string url, std::string destination) {
  launcher_log(LogLevel::INFO, "Downloading " + url + " to " + destination);

  // A bare name such as "a.txt" has an empty parent and needs no folder.
  if (std::string parent = split_path(destination).parent.value_or(""); !parent.empty()) {
    launcher_log(LogLevel::INFO, "Creating directories: " + parent);
    if (auto made = platform::create_folders(parent); !made) {
      std::string e = "Failed to create directories: " + made.error();
      launcher_log(LogLevel::ERROR, e);
      return fail(e);
    }
  }

  launcher_log(LogLevel::INFO, "Creating file: " + destination);
  auto file = platform::WritableFile::create(destination);
  if (!file) {
    std::string e = "Failed to create file: " + file.error();
    launcher_log(LogLevel::ERROR, e);
    return fail(e);
  }

  launcher_log(LogLevel::INFO, "Simulating download...");
  if (auto written = file->write_all(kSimulatedDownload); !written) {
    std::string e = "Failed to write to file: " + written.error();
    launcher_log(LogLevel::ERROR, e);
    return fail(e);
  }
  launcher_log(LogLevel::SUCCESS, "File successfully downloaded: " + destination);
  return {};
}

}  // namespace hml::file_operations
