// The rules of the page script interface, checked on the native side for
// every call: which modules and operations exist, and the scopes that confine
// file paths, links and web requests. Pure: callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_context.h"
#include "main/result.h"

namespace hml::shell {

// Whether `module`.`operation` may be called; the error text says why not.
Result<void> check_script_call(const AppContext& context, std::string_view module, std::string_view operation);

// The folders behind the path variables of the Fs scopes.
struct FsRoots {
  std::optional<std::filesystem::path> appdata;    // the application's own roaming data folder
  std::optional<std::filesystem::path> localdata;  // the user's local application-data folder
};

// Turns a page's path (absolute, or starting with "$APPDATA" or "$LOCALDATA")
// into the real path it names, or refuses it: relative paths, ".." parts and
// paths that leave every scope (symbolic links included) are refused.
Result<std::filesystem::path> resolve_fs_path(std::string_view requested, const FsRoots& roots,
                                              const ScriptModule& fs_module);

// Whether a link may be opened with the desktop's handler (Shell.open's pattern).
bool shell_open_allowed(const ScriptModule& shell_module, std::string_view link);

// Whether a web request to `url` lies inside the Http module's scopes.
bool http_url_allowed(const ScriptModule& http_module, std::string_view url);
// The same, failing with the scope's error: the answer of a refused request.
Result<void> check_http_url(const ScriptModule& http_module, std::string_view url);

}  // namespace hml::shell
