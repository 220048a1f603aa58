// The launcher update manifest: the newest release offered for a launcher
// version, published by the operator on the service host. Read by the own
// check of this module and by the shell's updater, strictly: exact keys,
// duplicates and missing required keys refused, records also readable as
// arrays of their values, nothing but whitespace after the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/result.h"
#include "main/strict_json.h"

namespace hml {

// This build's platform: its key in the manifest and in the update address.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

struct UpdatePlatform {
  std::string signature;  // Base64 of the release's minisign signature file
  std::string url;        // address of the release archive
};

struct UpdatePlatforms {
  std::optional<UpdatePlatform> linux_x86_64;  // absent and null both mean none
};

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  UpdatePlatforms platforms;
};

Result<UpdateManifest> parse_update_manifest(std::string_view text);

namespace strict_json {
template <>
struct Reader<UpdatePlatform> {
  static Result<UpdatePlatform> read(const Node& n);
};
template <>
struct Reader<UpdatePlatforms> {
  static Result<UpdatePlatforms> read(const Node& n);
};
template <>
struct Reader<UpdateManifest> {
  static Result<UpdateManifest> read(const Node& n);
};
}  // namespace strict_json

}  // namespace hml
