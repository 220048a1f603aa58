// The launcher update manifest: the newest release offered for a launcher
// version, published by the operator on the service host. Read by the own
// check of this module and by the shell's updater, strictly: exact keys,
// duplicates and missing required keys refused, records also readable as
// arrays of their values, nothing but whitespace after the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/record.h"
#include "main/result.h"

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

}  // namespace hml

template <>
struct hml::record::Fields<hml::UpdatePlatform> {
  static constexpr std::string_view name = "UpdatePlatform";
  static constexpr std::tuple list{member("signature", &UpdatePlatform::signature),
                                   member("url", &UpdatePlatform::url)};
};

template <>
struct hml::record::Fields<hml::UpdatePlatforms> {
  static constexpr std::string_view name = "UpdatePlatforms";
  static constexpr std::tuple list{member(kUpdatePlatformKey, &UpdatePlatforms::linux_x86_64)};
};

template <>
struct hml::record::Fields<hml::UpdateManifest> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr std::tuple list{member("version", &UpdateManifest::version), member("notes", &UpdateManifest::notes),
                                   member("pub_date", &UpdateManifest::pub_date),
                                   member("platforms", &UpdateManifest::platforms)};
};
