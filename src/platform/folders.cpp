/*
 * Turns environment variables and the password database into the user's home, configuration and
 * data folders. The *_from functions look only at the sources they are handed, while
 * current_config_dir_sources() does the reading. The functions without sources take a fresh
 * reading on each call, so a changed variable shows at the next one. Nothing is created or looked
 * up on disk.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace hml::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// An unset, empty or relative value counts as absent: HOME=work falls through to the next source.
bool absolute(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == '/'; }

std::optional<std::string> passwd_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes then serve.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an entry gives return value 0 and a null `found`, so both are tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into buf, so the text is copied before buf goes away.
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir_from(const ConfigDirSources& s) {
  if (absolute(s.home)) return std::filesystem::path(*s.home);
  if (absolute(s.passwd_home)) return std::filesystem::path(*s.passwd_home);
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir_from(const ConfigDirSources& s) {
  if (absolute(s.xdg_config_home)) return std::filesystem::path(*s.xdg_config_home);
  if (auto home = home_dir_from(s)) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir_from(const ConfigDirSources& s) {
  if (absolute(s.xdg_data_home)) return std::filesystem::path(*s.xdg_data_home);
  if (auto home = home_dir_from(s)) return *home / ".local" / "share";
  return std::nullopt;
}

ConfigDirSources current_config_dir_sources() {
  ConfigDirSources s{env("XDG_CONFIG_HOME"), env("HOME"), std::nullopt, env("XDG_DATA_HOME")};
  // The database is asked only when the environment names no home.
  if (!absolute(s.home)) s.passwd_home = passwd_home();
  return s;
}

std::optional<std::filesystem::path> home_dir() { return home_dir_from(current_config_dir_sources()); }

std::optional<std::filesystem::path> data_dir() { return data_dir_from(current_config_dir_sources()); }

std::optional<std::filesystem::path> app_config_dir(std::string_view identifier) {
  auto base = config_dir_from(current_config_dir_sources());
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace hml::platform
