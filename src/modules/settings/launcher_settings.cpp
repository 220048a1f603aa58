/*
 * Loads, repairs and saves the player's settings as JSON. A load finds the path, reads the text
 * and parses it; when the file is missing or unusable, the defaults are saved through the normal
 * save and returned. Reading and writing both rest on the record's field list, so a new field has
 * to be added there as well. A save builds the complete text first and only then replaces the
 * file.
 */
#include "modules/settings/launcher_settings.h"

#include <cstdio>
#include <system_error>

#include "build_config.h"
#include "main/log.h"
#include "platform/files.h"

namespace hml {
namespace {

namespace fs = std::filesystem;

// Before a broken file is replaced by the defaults it is moved aside, so the
// player's values survive the repair. Folders and other non-files stay where
// they are. Returns what to add to the error description.
std::string keep_broken_file(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, not its target, so a linked settings file has its link moved aside
  // and the target stays.
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !(fs::is_regular_file(st) || fs::is_symlink(st))) return {};
  fs::path kept = path;
  // Appends to the whole name, giving "launcher_settings.json.broken". The rename replaces an
  // earlier file of that name, so only the latest broken one is kept.
  kept += ".broken";
  fs::rename(path, kept, ec);
  if (ec) return " (could not keep the file as '" + kept.string() + "': " + platform::os_error_text(ec) + ")";
  return " (the file was kept as '" + kept.string() + "')";
}

// Saves the default record in place of a file that could not be used.
LauncherSettings repair(const std::shared_ptr<AppHandle>& app, std::string_view save_failure_prefix) {
  // A failed save is only logged. The caller still gets usable defaults, and the next load meets
  // the same situation again.
  LauncherSettings defaults = default_launcher_settings();
  if (auto saved = save_settings(app, copy_settings(defaults)); !saved) {
    launcher_log(LogLevel::ERROR, std::string(save_failure_prefix) + saved.error());
  }
  return defaults;
}

}  // namespace

// Starts from the zero record, so a field not set here stays empty, false, 0 or absent.
LauncherSettings default_launcher_settings() {
  LauncherSettings s = empty_launcher_settings();
  s.win10_mouse_fix = true;
  s.server_ip = default_server_ip();
  s.server_port = kDefaultServerPort;
  return s;
}

LauncherSettings empty_launcher_settings() { return LauncherSettings{}; }

LauncherSettings copy_settings(const LauncherSettings& settings) { return settings; }

std::string default_server_ip() { return std::string(build::default_server_ip); }

Result<LauncherSettings> parse_launcher_settings(std::string_view text) {
  return strict_json::parse_as<LauncherSettings>(text);
}

Result<std::string> settings_file_text(const LauncherSettings& settings) {
  try {
    // The writer throws on text that is not valid UTF-8; the exception is turned into an error
    // result here.
    return json(settings).dump(2);
  } catch (const json::exception& e) {
    // Without the library's "[json.exception.type_error.316] " tag.
    std::string what = e.what();
    // The tag ends at the first "] ", and the 2 removes the bracket and the space, so the text
    // starts at the actual message. A message without the tag stays whole.
    if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != std::string::npos) {
      what.erase(0, tag_end + 2);
    }
    return fail(what);
  }
}

std::string settings_text_form(const LauncherSettings& s) { return record::text_form(s); }

Result<fs::path> settings_file_path(const std::shared_ptr<AppHandle>& app) {
  // A null handle and a handle without a configuration folder give the same error.
  std::optional<fs::path> dir = app ? app->app_config_dir() : std::nullopt;
  if (!dir) return fail("Could not determine app config directory");
  std::error_code ec;
  // A folder that already exists is no error, so this may run on every load and save.
  fs::create_directories(*dir, ec);
  if (ec) return fail("Failed to create config directory '" + dir->string() + "': " + platform::os_error_text(ec));
  return *dir / kSettingsFileName;
}

Result<LauncherSettings> load_settings(std::shared_ptr<AppHandle> app) {
  launcher_log(LogLevel::INFO, "Loading launcher settings...");
  auto path = settings_file_path(app);
  if (!path) return std::move(path).take_error();

  std::error_code ec;
  (void)fs::status(*path, ec);
  // The status value is dropped because a path that does not exist sets the error code too.
  // Nothing is moved aside in this case.
  if (ec) {
    launcher_log(LogLevel::WARNING, "Settings file not found. Creating default settings.");
    return repair(app, "Failed to save default settings: ");
  }

  auto text = platform::read_utf8_file(*path);
  if (!text) {
    // The broken file has to be moved before the repair, which writes the defaults to the same
    // path.
    std::string e = text.error() + keep_broken_file(*path);
    launcher_log(LogLevel::ERROR, "Failed to read settings file: " + e + ". Using default settings.");
    return repair(app, "Failed to save default settings after read error: ");
  }

  auto parsed = parse_launcher_settings(*text);
  if (!parsed) {
    std::string e = parsed.error() + keep_broken_file(*path);
    launcher_log(LogLevel::ERROR, "Failed to parse settings file: " + e + ". Using default settings.");
    return repair(app, "Failed to save default settings after parse error: ");
  }

  launcher_log(LogLevel::INFO, "Settings loaded successfully.");
  LauncherSettings settings = std::move(parsed).value();
  // Supplied for the answer only; the file keeps lacking them.
  if (!settings.server_ip) {
    settings.server_ip = default_server_ip();
    launcher_log(LogLevel::WARNING, "Server IP not found in settings, applying default.");
  }
  if (!settings.server_port) {
    settings.server_port = kDefaultServerPort;
    launcher_log(LogLevel::WARNING, "Server Port not found in settings, applying default.");
  }
  return settings;
}

Result<void> save_settings(std::shared_ptr<AppHandle> app, LauncherSettings settings) {
  const std::string line = "Received settings to save: " + settings_text_form(settings) + "\n";
  // Written and flushed before any step that can fail, so the received values show up even when
  // the save does not succeed.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  launcher_log(LogLevel::INFO, "Saving launcher settings...");
  auto path = settings_file_path(app);
  if (!path) return std::move(path).take_error();

  // The text is complete before the file is touched, so a record that cannot be written as JSON
  // leaves the old file as it was.
  auto text = settings_file_text(settings);
  if (!text) {
    std::string e = "Failed to serialize settings: " + text.error();
    launcher_log(LogLevel::ERROR, e);
    return fail(e);
  }
  // Replaced whole, never written in place: a crash or a full disk midway
  // leaves the previous file untouched.
  if (auto written = platform::replace_file_atomically(*path, *text); !written) {
    std::string e = "Failed to write settings file to " + path->string() + ": " + written.error();
    launcher_log(LogLevel::ERROR, e);
    return fail(e);
  }
  launcher_log(LogLevel::SUCCESS, "Settings successfully saved to " + path->string());
  return {};
}

}  // namespace hml
