// The launcher's own read-only update check and the two small commands beside
// it. Each runs as a task on the command layer's pool; calls may overlap and
// share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_client.h"
#include "main/app_handle.h"
#include "main/record.h"
#include "main/result.h"

namespace hml {

struct LauncherUpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> body;
  std::optional<std::string> date;
};

// One number per dot-separated piece that is an optional '+' and decimal
// digits within 32 bits; every other piece is dropped and holds no place.
std::vector<std::uint32_t> parse_version_parts(std::string_view text);

// Whether `offered` is greater than `current`, missing places counting as 0.
bool is_newer_version(std::string_view offered, std::string_view current);

// The address of the manifest for `version` on `site`.
std::string launcher_update_url(const http::Site& site, std::string_view version);

// Reads the manifest for the launcher's version; never fails: every failure
// is logged and answered as "not available".
Result<LauncherUpdateInfo> check_launcher_update(std::shared_ptr<AppHandle> app, const http::Site& site);

Result<std::string> get_launcher_version(std::shared_ptr<AppHandle> app);

// Logs "[LAUNCHER UPDATE] {message}" at the level named exactly by `level`
// ("error", "success", "warning"; anything else is INFO).
Result<void> log_launcher_update_status(const std::string& message, const std::string& level);

}  // namespace hml

template <>
struct hml::record::Fields<hml::LauncherUpdateInfo> {
  static constexpr std::string_view name = "LauncherUpdateInfo";
  static constexpr std::tuple list{member("available", &LauncherUpdateInfo::available),
                                   member("current_version", &LauncherUpdateInfo::current_version),
                                   member("latest_version", &LauncherUpdateInfo::latest_version),
                                   member("body", &LauncherUpdateInfo::body),
                                   member("date", &LauncherUpdateInfo::date)};
};
