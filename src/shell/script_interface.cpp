// The shell's own script interface: the operations of the modules App, Fs,
// Window, Shell, Event, Dialog, Notification and Http. Every call is checked
// against the context's allow and refuse lists before it runs. Handlers run on
// the main thread; file operations continue on the task pool.
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "main/task_pool.h"
#include "shell/dialogs_gtk.h"
#include "shell/http_fetch.h"
#include "shell/shell_app.h"

namespace hml::shell {

namespace {

namespace fs = std::filesystem;

struct ScriptCall {
  ShellApp& app;
  std::shared_ptr<ShellWindow> window;
  const json& args;
  std::shared_ptr<PendingReply> reply;

  std::string text(const char* key) const {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  bool flag(const char* key) const {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
  }
  bool has_text(const char* key) const {
    auto it = args.find(key);
    return it != args.end() && it->is_string();
  }
};

using Handler = void (*)(ScriptCall&);

// ----- App

void app_version(ScriptCall& c) { c.reply->resolve(c.app.context().version_text); }
void app_name(ScriptCall& c) { c.reply->resolve(c.app.context().product_name); }

// ----- Window (read-only queries of the calling window, or of `label`)

std::shared_ptr<ShellWindow> target_window(ScriptCall& c) {
  if (c.has_text("label")) return c.app.find_window(c.text("label"));
  return c.window && c.window->alive() ? c.window : nullptr;
}

json size_json(int w, int h) { return json{{"width", w}, {"height", h}}; }
json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", position_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale}};
}

void window_query(ScriptCall& c, const std::string& op) {
  auto w = target_window(c);
  if (!w || !w->gtk_window()) {
    c.reply->reject("window not found");
    return;
  }
  GtkWindow* gw = w->gtk_window();
  GtkWidget* widget = GTK_WIDGET(gw);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  GdkDisplay* display = gtk_widget_get_display(widget);
  auto inner_position = [&] {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return position_json(x * scale, y * scale);
  };
  auto frame = [&] {
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return r;
  };
  json v;
  if (op == "scaleFactor") {
    v = scale;
  } else if (op == "innerPosition") {
    v = inner_position();
  } else if (op == "outerPosition") {
    auto r = frame();
    v = position_json(r.x * scale, r.y * scale);
  } else if (op == "innerSize") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    v = size_json(width * scale, height * scale);
  } else if (op == "outerSize") {
    auto r = frame();
    v = size_json(r.width * scale, r.height * scale);
  } else if (op == "isFullscreen") {
    v = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  } else if (op == "isMinimized") {
    v = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (op == "isMaximized") {
    v = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  } else if (op == "isFocused") {
    v = static_cast<bool>(gtk_window_is_active(gw));
  } else if (op == "isDecorated") {
    v = static_cast<bool>(gtk_window_get_decorated(gw));
  } else if (op == "isResizable") {
    v = static_cast<bool>(gtk_window_get_resizable(gw));
  } else if (op == "isMaximizable") {
    v = w->config().maximizable;
  } else if (op == "isMinimizable") {
    v = w->config().minimizable;
  } else if (op == "isClosable") {
    v = static_cast<bool>(gtk_window_get_deletable(gw));
  } else if (op == "isVisible") {
    v = static_cast<bool>(gtk_widget_get_visible(widget));
  } else if (op == "title") {
    const char* t = gtk_window_get_title(gw);
    v = t ? t : "";
  } else if (op == "currentMonitor") {
    v = gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  } else if (op == "primaryMonitor") {
    v = monitor_json(gdk_display_get_primary_monitor(display));
  } else if (op == "availableMonitors") {
    v = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      v.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  } else if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    v = dark ? "dark" : "light";
  } else {
    c.reply->reject("`Window." + op + "` is not supported");
    return;
  }
  c.reply->resolve(std::move(v));
}

// ----- Fs (every path resolved and confined to the module's scopes)

Result<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot open " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return fail("cannot read " + p.string());
  return s.str();
}

Result<json> fs_operation(const std::string& op, const json& args, const FsRoots& roots, const ScriptModule& module) {
  auto text = [&](const char* key) -> std::string {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto path_arg = [&](const char* key) { return resolve_fs_path(text(key), roots, module); };
  auto recursive = args.contains("recursive") && args["recursive"].is_boolean() && args["recursive"].get<bool>();
  std::error_code ec;
  auto p = path_arg(op == "renameFile" ? "oldPath" : (op == "copyFile" ? "source" : "path"));
  if (!p) return std::move(p).take_error();
  if (op == "exists") return json(fs::exists(fs::symlink_status(*p, ec)));
  if (op == "readTextFile") {
    auto r = read_whole(*p);
    if (!r) return std::move(r).take_error();
    return json(std::move(r).value());
  }
  if (op == "readBinaryFile") {
    auto r = read_whole(*p);
    if (!r) return std::move(r).take_error();
    json bytes = json::array();
    for (unsigned char ch : *r) bytes.push_back(ch);
    return bytes;
  }
  if (op == "writeTextFile") {
    std::ofstream out(*p, std::ios::binary | std::ios::trunc);
    const std::string contents = text("contents");
    if (!out || !out.write(contents.data(), static_cast<std::streamsize>(contents.size()))) {
      return fail("cannot write " + p->string());
    }
    return json(nullptr);
  }
  if (op == "readDir") {
    json entries = json::array();
    for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(
          {{"name", it->path().filename().string()}, {"path", it->path().string()}, {"isDir", it->is_directory(ec)}});
    }
    if (ec) return fail("cannot read folder " + p->string() + ": " + ec.message());
    return entries;
  }
  if (op == "createDir") {
    if (recursive)
      fs::create_directories(*p, ec);
    else
      fs::create_directory(*p, ec);
    if (ec) return fail("cannot create folder " + p->string() + ": " + ec.message());
    return json(nullptr);
  }
  if (op == "removeFile" || op == "removeDir") {
    if (op == "removeFile" && fs::is_directory(fs::symlink_status(*p, ec))) return fail(p->string() + " is a folder");
    if (op == "removeDir" && recursive)
      fs::remove_all(*p, ec);
    else
      fs::remove(*p, ec);
    if (ec) return fail("cannot remove " + p->string() + ": " + ec.message());
    return json(nullptr);
  }
  if (op == "renameFile" || op == "copyFile") {
    auto to = path_arg(op == "renameFile" ? "newPath" : "destination");
    if (!to) return std::move(to).take_error();
    if (op == "renameFile")
      fs::rename(*p, *to, ec);
    else
      fs::copy_file(*p, *to, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return fail("cannot " + std::string(op == "renameFile" ? "rename " : "copy ") + p->string() + ": " +
                  ec.message());
    return json(nullptr);
  }
  return fail("`Fs." + op + "` is not supported");
}

void fs_call(ScriptCall& c, const std::string& op) {
  const ScriptModule* module = find_script_module(c.app.context(), "Fs");
  TaskPool::shared().spawn([op, args = c.args, roots = c.app.fs_roots(), module, reply = c.reply] {
    auto r = fs_operation(op, args, roots, *module);
    if (r)
      reply->resolve(std::move(r).value());
    else
      reply->reject(r.error());
  });
}

// ----- Shell

void shell_open(ScriptCall& c) {
  const std::string link = c.text("path");
  const ScriptModule* module = find_script_module(c.app.context(), "Shell");
  if (!module || !shell_open_allowed(*module, link)) {
    c.reply->reject("link `" + link + "` is not allowed to be opened");
    return;
  }
  auto r = open_with_desktop(link);
  if (r)
    c.reply->resolve(nullptr);
  else
    c.reply->reject(r.error());
}

// ----- Event

void event_listen(ScriptCall& c) { c.reply->resolve(nullptr); }

void event_emit(ScriptCall& c) {
  const std::string name = c.text("event");
  if (name.empty()) {
    c.reply->reject("an event needs a name");
    return;
  }
  const json payload = c.args.contains("payload") ? c.args["payload"] : json(nullptr);
  c.app.broadcast_event(name, payload);
  c.app.page_emitted(name, payload);
  c.reply->resolve(nullptr);
}

// ----- Dialog

GtkWindow* parent_of(ScriptCall& c) { return c.window ? c.window->gtk_window() : nullptr; }

void dialog_message(ScriptCall& c) {
  show_message_dialog(parent_of(c), c.text("title"), c.text("message"), c.text("kind"), false,
                      [reply = c.reply](bool) { reply->resolve(nullptr); });
}

void dialog_ask(ScriptCall& c) {
  show_message_dialog(parent_of(c), c.text("title"), c.text("message"), c.text("kind"), true,
                      [reply = c.reply](bool yes) { reply->resolve(yes); });
}

void dialog_file(ScriptCall& c, bool save) {
  FileDialogRequest request;
  request.save = save;
  request.directory = c.flag("directory");
  request.multiple = c.flag("multiple");
  request.title = c.text("title");
  request.default_path = c.text("defaultPath");
  show_file_dialog(parent_of(c), request, [reply = c.reply](std::vector<std::string> chosen, bool multiple) {
    if (chosen.empty())
      reply->resolve(nullptr);
    else if (multiple)
      reply->resolve(json(chosen));
    else
      reply->resolve(chosen.front());
  });
}

void dialog_open(ScriptCall& c) { dialog_file(c, false); }
void dialog_save(ScriptCall& c) { dialog_file(c, true); }

// ----- Notification: asking and querying only; showing is refused by the lists.

void notification_granted(ScriptCall& c) { c.reply->resolve(false); }
void notification_request(ScriptCall& c) { c.reply->resolve("denied"); }

// ----- Http

void http_fetch(ScriptCall& c) {
  const ScriptModule* module = find_script_module(c.app.context(), "Http");
  // Checked again for every address a redirect leads to.
  auto in_scope = [module](const std::string& url) -> Result<void> {
    if (!module) return fail("url `" + url + "` is outside the allowed scope");
    return check_http_url(*module, url);
  };
  http_request(page_http_session(), c.args, in_scope, [reply = c.reply](Result<json> r) {
    if (r)
      reply->resolve(std::move(r).value());
    else
      reply->reject(r.error());
  });
}

struct Operation {
  std::string_view module;
  std::string_view op;
  Handler handler;
};

constexpr std::array<Operation, 13> kOperations{{
    {"App", "getVersion", app_version},
    {"App", "getName", app_name},
    {"Shell", "open", shell_open},
    {"Event", "listen", event_listen},
    {"Event", "unlisten", event_listen},
    {"Event", "emit", event_emit},
    {"Dialog", "message", dialog_message},
    {"Dialog", "ask", dialog_ask},
    {"Dialog", "open", dialog_open},
    {"Dialog", "save", dialog_save},
    {"Notification", "isPermissionGranted", notification_granted},
    {"Notification", "requestPermission", notification_request},
    {"Http", "fetch", http_fetch},
}};

}  // namespace

void handle_module_call(ShellApp& app, const std::shared_ptr<ShellWindow>& window, const std::string& module,
                        const std::string& op, const json& args, std::shared_ptr<PendingReply> reply) {
  if (auto allowed = check_script_call(app.context(), module, op); !allowed) {
    reply->reject(allowed.error());
    return;
  }
  const json no_args = json::object();
  ScriptCall call{app, window, args.is_object() ? args : no_args, std::move(reply)};
  if (module == "Window") return window_query(call, op);
  if (module == "Fs") return fs_call(call, op);
  for (const Operation& o : kOperations) {
    if (o.module == module && o.op == op) return o.handler(call);
  }
  call.reply->reject("`" + module + "." + op + "` is not supported");
}

}  // namespace hml::shell
