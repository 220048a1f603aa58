// Two read-only commands over the game manifest: the update check, which
// compares a game folder with the manifest by presence and digest, and the
// probe, which reports the manifest response. Both run on a task of the
// command layer, block it while they work and send no events.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "main/record.h"
#include "main/result.h"

namespace hml::installation {

// One file that needs an update; the installer's own record, unrelated to the
// file commands' FileInfo.
struct FileInfo {
  std::string name;  // the last component of `path`
  std::string path;
  std::uint64_t size = 0;
  std::string hash;
  std::optional<std::string> version;  // always absent
  std::uint64_t timestamp = 0;         // always 0

  bool operator==(const FileInfo&) const = default;
};

struct UpdateCheckResult {
  bool needs_update = false;
  std::vector<FileInfo> files_to_update;
  std::uint64_t total_update_size = 0;
  std::map<std::string, std::string> reasons;  // manifest path -> "missing", "unreadable" or "hash_mismatch"

  bool operator==(const UpdateCheckResult&) const = default;
};

}  // namespace hml::installation

template <>
struct hml::record::Fields<hml::installation::FileInfo> {
  using FileInfo = installation::FileInfo;
  static constexpr std::string_view name = "FileInfo";
  static constexpr std::tuple list{member("name", &FileInfo::name),       member("path", &FileInfo::path),
                                   member("size", &FileInfo::size),       member("hash", &FileInfo::hash),
                                   member("version", &FileInfo::version), member("timestamp", &FileInfo::timestamp)};
};

template <>
struct hml::record::Fields<hml::installation::UpdateCheckResult> {
  using UpdateCheckResult = installation::UpdateCheckResult;
  static constexpr std::string_view name = "UpdateCheckResult";
  static constexpr std::tuple list{member("needs_update", &UpdateCheckResult::needs_update),
                                   member("files_to_update", &UpdateCheckResult::files_to_update),
                                   member("total_update_size", &UpdateCheckResult::total_update_size),
                                   member("reasons", &UpdateCheckResult::reasons)};
};

namespace hml::installation {

// The last component of a manifest path ("/" and "\" both separate); the whole
// path when it has none.
std::string manifest_file_name(const std::string& path);

Result<UpdateCheckResult> check_manifest_for_updates(const std::string& game_path, const http::Site& site);

// "Status: ...", "Headers: {...}" and "Body (first 500 chars): ..." on three lines.
Result<std::string> test_manifest_access(const http::Site& site);

// The header map in its debug form: {"name": "value", ...}, names in lower
// case in the order of first arrival, the values of one name together.
std::string debug_headers(const http::Headers& headers);

}  // namespace hml::installation
