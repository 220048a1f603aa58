#include "modules/file_operations/file_commands.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <vector>

#include "main/log.h"
#include "main/utf8.h"
#include "platform/files.h"

namespace hml::file_operations {
namespace {

namespace fs = std::filesystem;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Drops trailing separators and "." components; a leading "." of a relative
// path is a component of its own and stays.
std::string_view trim_right(std::string_view s, std::size_t body_start) {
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

void to_json(json& j, const FileInfo& info) {
  j = json::object();
  j["path"] = info.path;
  j["name"] = info.name;
  j["size"] = info.size;
  j["hash"] = info.hash;
  j["timestamp"] = info.timestamp;
}

PathParts split_path(std::string_view path) {
  const std::size_t body_start = !path.empty() && path.front() == '/' ? 1 : 0;
  std::string_view s = trim_right(path, body_start);
  if (s.size() <= body_start) return {};  // "" or the root: no components
  std::size_t slash = s.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  if (start < body_start) start = body_start;
  std::string_view last = s.substr(start);
  PathParts parts;
  parts.parent = std::string(trim_right(s.substr(0, start), body_start));
  if (last != "." && last != "..") parts.name = std::string(last);
  return parts;
}

Result<std::string> hash_file_base64(const fs::path& path) {
  // A pipe or a device is refused, not waited on.
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) return fail("Failed to open file for hashing: " + file.error());

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Error reading file for hashing: SHA-256 digest unavailable");
  }
  std::vector<unsigned char> buffer(kHashChunkSize);
  for (;;) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return fail("Error reading file for hashing: " + n.error());
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), *n) != 1) {
      return fail("Error reading file for hashing: SHA-256 digest failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return fail("Error reading file for hashing: SHA-256 digest failed");
  }
  return base64(digest, length);
}

Result<FileInfo> get_file_info(std::string path) {
  if (!platform::file_metadata(path)) return fail("File not found: " + path);
  auto meta = platform::file_metadata(path);
  if (!meta) return fail("Failed to get metadata: " + meta.error());

  PathParts parts = split_path(path);
  if (!parts.name) return fail("Invalid file path");

  FileInfo info;
  info.path = to_utf8_lossy(parts.parent.value_or(""));
  info.name = to_utf8_lossy(*parts.name);
  info.size = meta->size;
  auto hash = hash_file_base64(path);
  if (!hash) return std::move(hash).take_error();
  info.hash = std::move(hash).value();

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("Time error: second time provided was later than self");
  info.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return info;
}

Result<bool> check_file_exists(std::string path) { return platform::file_metadata(path).ok(); }

Result<std::string> read_text_file(std::string path) {
  auto text = platform::read_utf8_file(path);
  if (!text) return fail("Error reading file " + path + ": " + text.error());
  return text;
}

Result<void> download_file(std::string url, std::string destination) {
  launcher_log(LogLevel::INFO, "Downloading " + url + " to " + destination);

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
