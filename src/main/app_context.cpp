/*
 * Builds the application's fixed settings once and answers questions about them. The first call to
 * app_context() assembles the window list, script table and updater settings into one constant
 * object, and later calls return that same object. A script call is checked in two steps:
 * find_script_module() turns a module name into its table entry, then script_operation_allowed()
 * decides on the operation. The version stays plain text until validate_app_context() parses it.
 */
#include "main/app_context.h"

#include <algorithm>

#include "build_config.h"

namespace hml {
namespace {

// build_context() copies this vector, which is itself filled during static initialisation, so
// app_context() must not be called from another source file's static initialiser. The main window
// starts hidden while the splash window starts visible.
const std::vector<WindowConfig> kWindows = {
    WindowConfig{.label = "main",
                 .page = "index.html",
                 .title = "HMLauncher 8.4",
                 .inner_size = {1280, 800},
                 .min_inner_size = WindowSize{800, 600},
                 .visible = false,
                 .decorations = true},
    WindowConfig{.label = "splash",
                 .page = "src/splash.html",
                 .title = std::nullopt,
                 .inner_size = {600, 800},
                 .visible = true,
                 .decorations = false},
};

// Entries are positional: name, allowed, refused, scopes. Swapping the middle two lists would
// still compile but reverse the permissions.
std::vector<ScriptModule> script_interface() {
  return {
      {"App", {"getVersion", "getName"}, {}, {}},
      {"Fs", {"*"}, {}, {"$APPDATA/*", "$LOCALDATA/*"}},
      {"Window",
       {"scaleFactor",  "innerPosition",  "outerPosition",  "innerSize",         "outerSize",
        "isFullscreen", "isMinimized",    "isMaximized",    "isFocused",         "isDecorated",
        "isResizable",  "isMaximizable",  "isMinimizable",  "isClosable",        "isVisible",
        "title",        "currentMonitor", "primaryMonitor", "availableMonitors", "theme"},
       {"requestUserAttention",
        "setResizable",
        "setTitle",
        "maximize",
        "unmaximize",
        "toggleMaximize",
        "minimize",
        "unminimize",
        "show",
        "hide",
        "close",
        "setDecorations",
        "setAlwaysOnTop",
        "setContentProtected",
        "setSize",
        "setMinSize",
        "setMaxSize",
        "setPosition",
        "setFullscreen",
        "setIcon",
        "setSkipTaskbar",
        "setCursorGrab",
        "setCursorVisible",
        "setCursorIcon",
        "setCursorPosition",
        "setIgnoreCursorEvents",
        "startDragging",
        "print"},
       {}},
      {"Shell", {"open"}, {"execute", "spawn", "sidecar"}, {"^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"}},
      {"Event", {"listen", "unlisten", "emit"}, {}, {}},
      {"Dialog", {"open", "save", "message", "ask"}, {"confirm"}, {}},
      {"Notification", {"requestPermission", "isPermissionGranted"}, {"sendNotification"}, {}},
      {"Http", {"fetch"}, {}, {"https://*/"}},
  };
}

AppContext build_context() {
  AppContext c;
  c.product_name = "HMLauncher 8.4";
  c.version_text = build::version_text;
  c.identifier = "com.orvanth.app.84";
  c.icon_path = "icons/drav-icon.ico";
  c.windows = kWindows;
  c.script_interface = script_interface();
  // The braces are percent-encoded: %7B%7Btarget%7D%7D decodes to {{target}}. Nothing is
  // substituted here.
  c.updater.endpoints = {
      std::string(build::service_host) +
      "/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json"};
  c.updater.public_key = build::updater_pubkey;
  c.asset_paths = build::embedded_asset_paths;
  return c;
}

}  // namespace

const AppContext& app_context() {
  // Initialising a local static is thread-safe, so concurrent first callers wait for a single
  // build.
  static const AppContext context = build_context();
  return context;
}

Result<SemVer> validate_app_context(const AppContext& context) {
  auto v = parse_semver(context.version_text);
  if (!v) return fail("invalid version '" + context.version_text + "': " + v.error());
  return v;
}

// Names match exactly, including case. An unknown module gives nullptr, which callers must test
// before dereferencing; a found pointer is valid only while the context lives.
const ScriptModule* find_script_module(const AppContext& context, std::string_view module) {
  for (const ScriptModule& m : context.script_interface) {
    if (m.name == module) return &m;
  }
  return nullptr;
}

bool script_operation_allowed(const ScriptModule& module, std::string_view operation) {
  auto has = [&](const std::vector<std::string_view>& list, std::string_view op) {
    return std::find(list.begin(), list.end(), op) != list.end();
  };
  // Refusal is tested first so that it also overrides "*". For Shell, "execute" stops here, "open"
  // passes below, and a name in neither list is denied. Scopes are not consulted.
  if (has(module.refused, operation)) return false;
  return has(module.allowed, "*") || has(module.allowed, operation);
}

}  // namespace hml
