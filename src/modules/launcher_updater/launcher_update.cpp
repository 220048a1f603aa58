/*
 * Finds out whether the server offers a newer launcher than the running one. The check builds the
 * address from the running version, fetches the update manifest and compares the two versions
 * number by number. Whatever goes wrong on the way is logged as a warning and answered as "no
 * update", so callers of the check get no error from it.
 */
#include "modules/launcher_updater/launcher_update.h"

#include <charconv>

#include "main/log.h"
#include "modules/launcher_updater/update_manifest.h"

namespace hml {
namespace {

// Accepts digits with at most one leading '+': "+5" gives 5, while "", "+" and "3b" give nothing.
// The sign is removed by hand because `from_chars` does not take a plus.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // 4294967296 no longer fits 32 bits and gives nothing instead of a wrapped number.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

LauncherUpdateInfo not_available(const std::string& version) { return LauncherUpdateInfo{false, version, {}, {}, {}}; }

// Steps 4 to 8 of the check: the answer, or the error text to log.
Result<LauncherUpdateInfo> fetch_update_info(const http::Site& site, const std::string& version,
                                             const std::string& url) {
  auto client = http::make_client(
      {std::nullopt, "Orvanth-Launcher/1.0", site.trust, http::launcher_headers({{"Accept", "application/json"}})});
  if (!client) return fail("Failed to create HTTP client: " + client.error());
  http::Fetched f = http::fetch(**client, {url, {}}, http::BodyAs::Bytes);
  using Failure = http::Fetched::Failure;
  if (f.failure == Failure::Send) return fail("Failed to send update request: " + f.error);
  if (f.failure == Failure::Status) return fail("Update check failed with status: " + f.error);
  if (f.failure == Failure::Read) return fail("Failed to parse update manifest: " + f.error);
  // A 204 answer has no body, so it must be caught before the parser would reject the empty text.
  if (f.status == 204) {
    launcher_log(LogLevel::INFO, "Server reports no update available (204 No Content)");
    return not_available(version);
  }
  auto manifest = parse_update_manifest(f.body);
  if (!manifest) return fail("Failed to parse update manifest: " + manifest.error());
  return LauncherUpdateInfo{is_newer_version(manifest->version, version), version, manifest->version, manifest->notes,
                            manifest->pub_date};
}

}  // namespace

std::vector<std::uint32_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint32_t> parts;
  while (true) {
    auto dot = text.find('.');
    // A piece that is no number is dropped and the later ones move up: "1.x.3" gives {1, 3}.
    if (auto n = version_piece(text.substr(0, dot))) parts.push_back(*n);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool is_newer_version(std::string_view offered, std::string_view current) {
  const auto a = parse_version_parts(offered);
  const auto b = parse_version_parts(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and neither is
    // newer. The first difference decides, by number and not by text: "1.10" is newer than "1.9".
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string launcher_update_url(const http::Site& site, std::string_view version) {
  return site.origin + "/8.4/launcher-updates/" + std::string(kUpdatePlatformKey) + "/" + std::string(version) +
         "/update.json";
}

// `app` must not be null, as the version is read from it without a test.
Result<LauncherUpdateInfo> check_launcher_update(std::shared_ptr<AppHandle> app, const http::Site& site) {
  launcher_log(LogLevel::INFO, "Checking for launcher updates...");
  const std::string version = app->package_version();
  launcher_log(LogLevel::INFO, "Current launcher version: " + version);
  const std::string url = launcher_update_url(site, version);
  launcher_log(LogLevel::INFO, "Checking update URL: " + url);
  auto info = fetch_update_info(site, version, url);
  if (!info) {
    launcher_log(LogLevel::WARNING, "Failed to check for launcher updates: " + info.error());
    return not_available(version);
  }
  if (info->available) {
    // `latest_version` may be dereferenced here, because `available` is true only in the answer
    // built from a parsed manifest, which sets both.
    launcher_log(LogLevel::INFO, "Launcher update available: " + version + " -> " + *info->latest_version);
  } else {
    launcher_log(LogLevel::INFO, "Launcher is up to date");
  }
  return info;
}

Result<std::string> get_launcher_version(std::shared_ptr<AppHandle> app) {
  std::string version = app->package_version();
  launcher_log(LogLevel::INFO, "Current launcher version: " + version);
  return version;
}

Result<void> log_launcher_update_status(const std::string& message, const std::string& level) {
  // Levels match only in lower case; any other word is logged as INFO, and the call succeeds
  // regardless.
  LogLevel l = LogLevel::INFO;
  if (level == "error")
    l = LogLevel::ERROR;
  else if (level == "success")
    l = LogLevel::SUCCESS;
  else if (level == "warning")
    l = LogLevel::WARNING;
  launcher_log(l, "[LAUNCHER UPDATE] " + message);
  return {};
}

}  // namespace hml
