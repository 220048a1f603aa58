// The player's settings record and its file launcher_settings.json in the
// application's configuration folder. Nothing is cached: every load reads the
// file anew and every save rewrites it whole. Load and save are called from the
// command tasks and from the start-up thread; no lock orders them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_handle.h"
#include "main/record.h"
#include "main/result.h"

namespace hml {

struct LauncherSettings {
  std::string game_path;
  bool auto_update = false;
  std::string language;
  std::uint64_t last_check = 0;
  std::optional<std::string> username;
  std::string architecture;
  bool win10_mouse_fix = false;
  bool dev_mode = false;
  std::string background_preference;
  std::optional<std::string> server_ip;
  std::optional<std::uint16_t> server_port;

  bool operator==(const LauncherSettings&) const = default;
};

}  // namespace hml

// The file's keys, in the order the file writes them.
template <>
struct hml::record::Fields<hml::LauncherSettings> {
  static constexpr std::string_view name = "LauncherSettings";
  static constexpr std::tuple list{member("game_path", &LauncherSettings::game_path),
                                   member("auto_update", &LauncherSettings::auto_update),
                                   member("language", &LauncherSettings::language),
                                   member("last_check", &LauncherSettings::last_check),
                                   member("username", &LauncherSettings::username),
                                   member("architecture", &LauncherSettings::architecture),
                                   member("win10_mouse_fix", &LauncherSettings::win10_mouse_fix),
                                   member("dev_mode", &LauncherSettings::dev_mode),
                                   member("background_preference", &LauncherSettings::background_preference),
                                   member("server_ip", &LauncherSettings::server_ip),
                                   member("server_port", &LauncherSettings::server_port)};
};

namespace hml {

inline constexpr std::uint16_t kDefaultServerPort = 2106;
inline constexpr std::string_view kSettingsFileName = "launcher_settings.json";

// The record written for a missing or broken file.
LauncherSettings default_launcher_settings();
// The zero value: every text empty, every flag false, the optionals absent.
LauncherSettings empty_launcher_settings();
// The login server address of the build, as a fresh text.
std::string default_server_ip();
// A field-by-field copy, for handing one record to the save and keeping another.
LauncherSettings copy_settings(const LauncherSettings& settings);

// The full path of the settings file; creates the configuration folder first.
// Errors: "Could not determine app config directory",
// "Failed to create config directory '{dir}': {e}".
Result<std::filesystem::path> settings_file_path(const std::shared_ptr<AppHandle>& app);

// Loads the file; a missing, unreadable or unparsable file is replaced by the
// default record, which is answered. Fails only when the path lookup fails.
Result<LauncherSettings> load_settings(std::shared_ptr<AppHandle> app);

// Writes the record over the file.
Result<void> save_settings(std::shared_ptr<AppHandle> app, LauncherSettings settings);

// The text by the file's reading rules (object or eleven-element array).
Result<LauncherSettings> parse_launcher_settings(std::string_view text);

// The file's bytes: two-blank indent, all eleven keys, no final line feed.
// Fails with the JSON writer's message (a text that is not UTF-8).
Result<std::string> settings_file_text(const LauncherSettings& settings);

// "LauncherSettings { game_path: \"\", ..., server_port: Some(2106) }"
std::string settings_text_form(const LauncherSettings& settings);

}  // namespace hml
