// Where the launcher keeps per-user files on this platform. Callable from any
// thread; reads the environment and the password database only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hml::platform {

// What the user's folders are derived from.
struct ConfigDirSources {
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
  std::optional<std::string> home;             // $HOME
  std::optional<std::string> passwd_home;      // the user's home in the password database
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
};

// $XDG_CONFIG_HOME when it is an absolute path, else {home}/.config with home
// taken from $HOME when that is absolute, else from the password database.
std::optional<std::filesystem::path> config_dir_from(const ConfigDirSources& sources);

// $HOME when it is absolute, else the home of the password database.
std::optional<std::filesystem::path> home_dir_from(const ConfigDirSources& sources);

// $XDG_DATA_HOME when it is an absolute path, else {home}/.local/share.
std::optional<std::filesystem::path> data_dir_from(const ConfigDirSources& sources);

// The sources of the running process.
ConfigDirSources current_config_dir_sources();

// The user's configuration folder joined with `identifier` (the application
// context's identifier); nothing when no configuration folder is known.
std::optional<std::filesystem::path> app_config_dir(std::string_view identifier);

// The user's home and data folders; nothing when no home is known.
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> data_dir();

}  // namespace hml::platform
