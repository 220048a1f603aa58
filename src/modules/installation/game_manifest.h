// What the installer's commands share: the manifest entry and its reader, the
// addresses on the content host, the request profiles of each caller and the
// SHA-256 of a local file. Nothing here logs. The functions keep no state and
// may be called from any thread; a FollowingDigest runs a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "main/record.h"
#include "main/result.h"
#include "platform/files.h"
#include "platform/game_files.h"

namespace hml::installation {

struct GameFile {
  std::string path;  // relative to the game folder; "/" or "\" separate components
  std::uint64_t size = 0;
  std::string hash;  // 64 lower-case hex digits

  bool operator==(const GameFile&) const = default;
};

}  // namespace hml::installation

template <>
struct hml::record::Fields<hml::installation::GameFile> {
  using GameFile = installation::GameFile;
  static constexpr std::string_view name = "GameFile";
  static constexpr std::tuple list{member("path", &GameFile::path), member("size", &GameFile::size),
                                   member("hash", &GameFile::hash)};
};

namespace hml::installation {

inline constexpr std::string_view kManifestPath = "/Game-Launcher/Full-Client/ORVANTH/manifest.json";
inline constexpr std::string_view kDownloadFolder = "/Game-Launcher/Full-Client/ORVANTH/";
inline constexpr std::string_view kUserAgent = "Halvmoor-Launcher/1.0";

// The entries in document order. Refuses a manifest whose paths would leave
// the game folder (absolute, rooted, with a drive, or with a ".." component).
Result<std::vector<GameFile>> parse_game_manifest(std::string_view text);

// Empty when `path` stays inside the game folder, else why it does not.
std::string confinement_error(std::string_view path);

std::string manifest_url(std::string_view origin);

// A manifest path with each "\" turned into "/": both separate components,
// as on the operator's own platform.
std::string with_forward_slashes(std::string_view path);

// The download folder address followed by the path with_forward_slashes.
std::string game_file_url(std::string_view origin, std::string_view path);

// The request profiles of the three callers, the launcher's request header in
// each; the update check and the probe also name their user agent and Accept.
http::ClientProfile install_profile(const http::TrustSettings& trust);
http::ClientProfile update_check_profile(const http::TrustSettings& trust);
http::ClientProfile probe_profile(const http::TrustSettings& trust);

// SHA-256 of the file as 64 lower-case hex digits, read through one 8192-byte
// buffer. Errors: "Failed to open file: {e}", "Failed to read file: {e}".
Result<std::string> hash_file_hex(const std::filesystem::path& file);
// The same for a file below the game folder, resolved beneath it (a name that
// leads outside fails to open). Callable from any thread.
Result<std::string> hash_file_hex(const platform::GameFolder& folder, const std::string& relative);
// The same for a file opened already; a failed opening gives "Failed to open
// file: {e}".
Result<std::string> hash_file_hex(Result<platform::ReadOnlyFile> opened);

// The digest of a file while another opening writes it: a thread of its own
// reads the file through a read-only opening as the writer reports progress,
// so reading back overlaps writing. finish(), after the last write, reads on
// to the end of the file and gives what hash_file_hex would give then (same
// texts). Dropping it unfinished stops the thread. Called from the writer's
// thread only.
class FollowingDigest {
 public:
  explicit FollowingDigest(std::filesystem::path file);
  // Reads through `file`, an opening of its own; an opening that failed gives
  // "Failed to open file: {e}" from finish().
  explicit FollowingDigest(Result<platform::ReadOnlyFile> file);
  ~FollowingDigest();
  FollowingDigest(const FollowingDigest&) = delete;
  FollowingDigest& operator=(const FollowingDigest&) = delete;

  // `total` bytes have been written from the start of the file.
  void written(std::uint64_t total);
  Result<std::string> finish();

 private:
  void run(Result<platform::ReadOnlyFile> file);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::optional<Result<std::string>> result_;  // set by the thread before it ends
  std::thread thread_;                         // last: starts once the rest exists
};

}  // namespace hml::installation
