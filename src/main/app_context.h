// The compiled-in application context: product, version, identifier, the two
// windows, the page script interface, the updater settings and the embedded
// asset table. Read-only after start; readable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_asset_paths.h"
#include "main/result.h"
#include "main/semver.h"

namespace hml {

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;                                 // asset path the window loads
  std::optional<std::string_view> title = std::nullopt;  // none: the shell's default
  WindowSize inner_size;
  std::optional<WindowSize> min_inner_size = std::nullopt;
  std::optional<WindowSize> max_inner_size = std::nullopt;
  bool centered = true;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = true;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool file_drop = true;
  std::optional<std::string_view> theme = std::nullopt;       // none: follows the system
  std::optional<std::string_view> user_agent = std::nullopt;  // none: the web view's default
};

// One module of the page script interface. An operation is offered when it is
// in `allowed` (or `allowed` holds "*") and not in `refused`; `scopes` confine
// the module's paths or addresses where it has any.
struct ScriptModule {
  std::string_view name;
  std::vector<std::string_view> allowed;
  std::vector<std::string_view> refused;
  std::vector<std::string_view> scopes;
};

struct UpdaterSettings {
  bool active = true;
  bool builtin_dialog = true;
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string_view windows_install_mode = "passive";
  std::vector<std::string_view> installer_args;
};

// The embedded assets' paths come from the build's one list (cmake/assets.cmake).
inline constexpr std::size_t kEmbeddedAssetCount = build::embedded_asset_paths.size();

struct AppContext {
  std::string product_name;
  std::string version_text;
  std::string identifier;
  std::string_view icon_path;         // source path of the compiled-in icon
  std::vector<WindowConfig> windows;  // creation order: main, splash
  std::vector<ScriptModule> script_interface;
  UpdaterSettings updater;
  std::array<std::string_view, kEmbeddedAssetCount> asset_paths;
};

// Path of the shell's page-side command module, named by the main page's preload link.
inline constexpr std::string_view kCommandModuleAsset = build::command_module_asset;

const AppContext& app_context();

// The checks made when the application is built from the context (the
// version text among them); an error text describes the first failure.
Result<SemVer> validate_app_context(const AppContext& context);

const ScriptModule* find_script_module(const AppContext& context, std::string_view module);

// Whether the page may call `operation` of `module`.
bool script_operation_allowed(const ScriptModule& module, std::string_view operation);

}  // namespace hml
