// The shell's own script interface: the operations of the modules App, Fs,
// Window, Shell, Event, Dialog, Notification and Http. Every call is checked
// against the context's allow and refuse lists before it runs. Handlers run on
// the main thread; file operations continue on the task pool.
#include <array>

#include "main/main_thread.h"
#include "main/task_pool.h"
#include "shell/dialogs_gtk.h"
#include "shell/http_fetch.h"
#include "shell/script_args.h"
#include "shell/script_fs.h"
#include "shell/shell_app.h"
#include "shell/shell_window.h"

namespace hml::shell {

namespace {

// What one call hands to its handler. `app` and `args` are references that handle_module_call
// supplies, so a handler that finishes later must copy the arguments it needs and share `reply`,
// as fs_row does, and not keep the ScriptCall.
struct ScriptCall {
  ShellApp& app;
  std::shared_ptr<ShellWindow> window;
  const json& args;
  std::shared_ptr<PendingReply> reply;

  std::string text(const char* key) const { return text_arg(args, key); }
  bool flag(const char* key) const { return flag_arg(args, key); }
};

using Handler = void (*)(ScriptCall&);

// Answers the value, or refuses with the error text.
void settle(PendingReply& reply, Result<json> r) {
  if (r)
    reply.resolve(std::move(r).value());
  else
    reply.reject(r.error());
}

// ----- App

void app_version(ScriptCall& c) { c.reply->resolve(c.app.context().version_text); }
void app_name(ScriptCall& c) { c.reply->resolve(c.app.context().product_name); }

// ----- Window (read-only queries of the calling window, or of `label`)

std::shared_ptr<ShellWindow> target_window(ScriptCall& c) {
  // A given label is decisive: if it names no window, the calling window is not used in its place.
  if (has_text_arg(c.args, "label")) return c.app.find_window(c.text("label"));
  return c.window && c.window->alive() ? c.window : nullptr;
}

json size_json(int w, int h) { return json{{"width", w}, {"height", h}}; }
json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
  // GDK may know no primary monitor or none for a window; the page then gets null.
  if (!monitor) return nullptr;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  // GDK gives the geometry in logical pixels, while the page gets device pixels: 1920 x 1080 at
  // scale 2 is reported as 3840 x 2160.
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", position_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale}};
}

// What every query reads of one live window.
struct WindowView {
  // window_row fills this in for a single query, so the pointers are borrowed and need to hold
  // only for that call.
  const ShellWindow& shell;
  GtkWindow* gtk;
  GtkWidget* widget;
  GdkWindow* gdk;  // null until the window is realised
  int scale;
  // Without a GdkWindow no flag is set, so the state queries answer false.
  GdkWindowState state;
  GdkDisplay* display;
};

// An unrealised window gives an all-zero rectangle, so the outer position and size both read as 0.
GdkRectangle frame_of(const WindowView& w) {
  GdkRectangle r{0, 0, 0, 0};
  if (w.gdk) gdk_window_get_frame_extents(w.gdk, &r);
  return r;
}

json window_scale_factor(const WindowView& w) { return w.scale; }

json window_inner_position(const WindowView& w) {
  int x = 0, y = 0;
  if (w.gdk) gdk_window_get_origin(w.gdk, &x, &y);
  return position_json(x * w.scale, y * w.scale);
}

json window_outer_position(const WindowView& w) {
  auto r = frame_of(w);
  return position_json(r.x * w.scale, r.y * w.scale);
}

json window_inner_size(const WindowView& w) {
  int width = 0, height = 0;
  // Asks the GtkWindow and not the GdkWindow, so there is a size even before the window is
  // realised.
  gtk_window_get_size(w.gtk, &width, &height);
  return size_json(width * w.scale, height * w.scale);
}

json window_outer_size(const WindowView& w) {
  auto r = frame_of(w);
  return size_json(r.width * w.scale, r.height * w.scale);
}

json window_is_fullscreen(const WindowView& w) { return (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
json window_is_minimized(const WindowView& w) { return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
json window_is_maximized(const WindowView& w) { return (w.state & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
// gboolean is an int; without the cast the page would get the number 1 in place of true.
json window_is_focused(const WindowView& w) { return static_cast<bool>(gtk_window_is_active(w.gtk)); }
json window_is_decorated(const WindowView& w) { return static_cast<bool>(gtk_window_get_decorated(w.gtk)); }
json window_is_resizable(const WindowView& w) { return static_cast<bool>(gtk_window_get_resizable(w.gtk)); }
// GTK has no getter for this or for minimizable, so both answer from the window's configuration.
json window_is_maximizable(const WindowView& w) { return w.shell.config().maximizable; }
json window_is_minimizable(const WindowView& w) { return w.shell.config().minimizable; }
json window_is_closable(const WindowView& w) { return static_cast<bool>(gtk_window_get_deletable(w.gtk)); }
json window_is_visible(const WindowView& w) { return static_cast<bool>(gtk_widget_get_visible(w.widget)); }

json window_title(const WindowView& w) {
  const char* t = gtk_window_get_title(w.gtk);
  // An untitled window has a null title, from which no JSON string can be built.
  return t ? t : "";
}

json window_current_monitor(const WindowView& w) {
  // The lookup needs a GdkWindow, so an unrealised window has no current monitor.
  return w.gdk ? monitor_json(gdk_display_get_monitor_at_window(w.display, w.gdk)) : json(nullptr);
}

json window_primary_monitor(const WindowView& w) { return monitor_json(gdk_display_get_primary_monitor(w.display)); }

json window_available_monitors(const WindowView& w) {
  json monitors = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(w.display); ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(w.display, i)));
  return monitors;
}

json window_theme(const WindowView&) {
  // g_object_get writes a whole gboolean through the pointer, so a C++ bool would be too small.
  // The setting is application-wide, which is why the view isn't used.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

using WindowQuery = json (*)(const WindowView&);

// The row of one query: answers it for the target window on the main thread.
template <WindowQuery query>
void window_row(ScriptCall& c) {
  auto w = target_window(c);
  // A window can be found and yet have no GtkWindow; both cases read as not found.
  if (!w || !w->gtk_window()) {
    c.reply->reject("window not found");
    return;
  }
  GtkWindow* gw = w->gtk_window();
  GtkWidget* widget = GTK_WIDGET(gw);
  // Null before realisation. The view is still built, and the queries that need it test for null.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const WindowView view{*w,
                        gw,
                        widget,
                        gdk,
                        gtk_widget_get_scale_factor(widget),
                        gdk ? gdk_window_get_state(gdk) : GdkWindowState{},
                        gtk_widget_get_display(widget)};
  // The query is a template argument, so every instance is a plain function that fits the Handler
  // type, and the window checks above are written once.
  c.reply->resolve(query(view));
}

// ----- Fs (bodies in script_fs.cpp; they run on the task pool)

// The row of one Fs operation: checks and runs it on the task pool, with the
// scopes as they are when the call arrives.
template <FsOperation operation>
void fs_row(ScriptCall& c) {
  const ScriptModule* module = find_script_module(c.app.context(), "Fs");
  // The task runs after this handler has returned, so it owns copies of the arguments and scopes;
  // FsRequest merely refers to those copies while the operation runs. `module` stays a pointer
  // into the application's context. The reply is settled from the task itself.
  TaskPool::shared().spawn([args = c.args, roots = c.app.fs_roots(), module, reply = c.reply] {
    settle(*reply, operation(FsRequest{args, roots, *module}));
  });
}

// ----- Shell

void shell_open(ScriptCall& c) {
  const std::string link = c.text("path");
  const ScriptModule* module = find_script_module(c.app.context(), "Shell");
  // Without a Shell entry in the context every link is refused.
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
  // A missing or non-string name reads as empty, so it is refused here as well.
  if (name.empty()) {
    c.reply->reject("an event needs a name");
    return;
  }
  // The test comes first because operator[] on a const JSON object must not be given a missing
  // key.
  const json payload = c.args.contains("payload") ? c.args["payload"] : json(nullptr);
  // The event is broadcast first, then handed to the application, and the emitting page gets its
  // reply last.
  c.app.broadcast_event(name, payload);
  c.app.page_emitted(name, payload);
  c.reply->resolve(nullptr);
}

// ----- Dialog

void dialog_message(ScriptCall& c) {
  // The callback shares ownership of the reply, which keeps it alive until the dialog is closed.
  // There is nothing to choose, so the flag is ignored.
  show_message_dialog(c.text("title"), c.text("message"), c.text("kind"), false,
                      [reply = c.reply](bool) { reply->resolve(nullptr); });
}

void dialog_ask(ScriptCall& c) {
  show_message_dialog(c.text("title"), c.text("message"), c.text("kind"), true,
                      [reply = c.reply](bool yes) { reply->resolve(yes); });
}

// Opening and saving differ only in `save`; the other options are read from the call in the same
// way for both.
void dialog_file(ScriptCall& c, bool save) {
  FileDialogRequest request;
  request.save = save;
  request.directory = c.flag("directory");
  request.multiple = c.flag("multiple");
  request.title = c.text("title");
  request.default_path = c.text("defaultPath");
  show_file_dialog(request, [reply = c.reply](std::vector<std::string> chosen, bool multiple) {
    // Cancelling gives null. When several were allowed the answer is an array even for one path,
    // ["/a/b"]; otherwise it is the plain string "/a/b".
    if (chosen.empty())
      reply->resolve(nullptr);
    else if (multiple)
      reply->resolve(json(chosen));
    else
      reply->resolve(chosen.front());
  });
}

// The table needs functions that take just the call, so this and the next one fix the `save`
// argument.
void dialog_open(ScriptCall& c) { dialog_file(c, false); }
void dialog_save(ScriptCall& c) { dialog_file(c, true); }

// ----- Notification: asking and querying only; showing is refused by the lists.

void notification_granted(ScriptCall& c) { c.reply->resolve(false); }
// A fixed answer without a prompt, in line with the false that isPermissionGranted gives.
void notification_request(ScriptCall& c) { c.reply->resolve("denied"); }

// ----- Http

void http_fetch(ScriptCall& c) {
  const ScriptModule* module = find_script_module(c.app.context(), "Http");
  // Checked again for every address a redirect leads to.
  auto in_scope = [module](const std::string& url) -> Result<void> {
    // Without an Http entry in the context no address is in scope. The pointer is captured by
    // value because the check runs again on later hops, after this handler has returned.
    if (!module) return fail("url `" + url + "` is outside the allowed scope");
    return check_http_url(*module, url);
  };
  // http_request copies what it needs from the arguments before it returns, so only the reply has
  // to be kept for the callback.
  http_request(page_http_session(), c.args, in_scope,
               [reply = c.reply](Result<json> r) { settle(*reply, std::move(r)); });
}

// The names are views of string literals, which last as long as the program, so the table can be a
// compile-time constant.
struct Operation {
  std::string_view module;
  std::string_view op;
  Handler handler;
};

// The one place that ties a module and operation name to code: a new operation needs a row here,
// or handle_module_call rejects it as not supported. "listen" and "unlisten" share a handler that
// only acknowledges the call.
constexpr auto kOperations = std::to_array<Operation>({
    {"App", "getVersion", app_version},
    {"App", "getName", app_name},
    {"Window", "scaleFactor", window_row<window_scale_factor>},
    {"Window", "innerPosition", window_row<window_inner_position>},
    {"Window", "outerPosition", window_row<window_outer_position>},
    {"Window", "innerSize", window_row<window_inner_size>},
    {"Window", "outerSize", window_row<window_outer_size>},
    {"Window", "isFullscreen", window_row<window_is_fullscreen>},
    {"Window", "isMinimized", window_row<window_is_minimized>},
    {"Window", "isMaximized", window_row<window_is_maximized>},
    {"Window", "isFocused", window_row<window_is_focused>},
    {"Window", "isDecorated", window_row<window_is_decorated>},
    {"Window", "isResizable", window_row<window_is_resizable>},
    {"Window", "isMaximizable", window_row<window_is_maximizable>},
    {"Window", "isMinimizable", window_row<window_is_minimizable>},
    {"Window", "isClosable", window_row<window_is_closable>},
    {"Window", "isVisible", window_row<window_is_visible>},
    {"Window", "title", window_row<window_title>},
    {"Window", "currentMonitor", window_row<window_current_monitor>},
    {"Window", "primaryMonitor", window_row<window_primary_monitor>},
    {"Window", "availableMonitors", window_row<window_available_monitors>},
    {"Window", "theme", window_row<window_theme>},
    {"Fs", "exists", fs_row<fs_exists>},
    {"Fs", "readTextFile", fs_row<fs_read_text_file>},
    {"Fs", "readBinaryFile", fs_row<fs_read_binary_file>},
    {"Fs", "writeTextFile", fs_row<fs_write_text_file>},
    {"Fs", "readDir", fs_row<fs_read_dir>},
    {"Fs", "createDir", fs_row<fs_create_dir>},
    {"Fs", "removeFile", fs_row<fs_remove_file>},
    {"Fs", "removeDir", fs_row<fs_remove_dir>},
    {"Fs", "renameFile", fs_row<fs_rename_file>},
    {"Fs", "copyFile", fs_row<fs_copy_file>},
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
});

}  // namespace

// Checks one page call, finds its row and runs the handler. The reply may be settled before this
// returns, as for the window queries, or later, as for dialogs, file operations and web requests.
void handle_module_call(ShellApp& app, const std::shared_ptr<ShellWindow>& window, const std::string& module,
                        const std::string& op, const json& args, std::shared_ptr<PendingReply> reply) {
  HML_ASSERT_MAIN_THREAD();
  // Comes before the table lookup, so a refused call gets the refusal text whether or not the
  // operation exists.
  if (auto allowed = check_script_call(app.context(), module, op); !allowed) {
    reply->reject(allowed.error());
    return;
  }
  // Stands in for arguments that are null, an array or a plain value, so handlers can look up keys
  // without testing the type. It must outlive `call`, which only refers to it.
  const json no_args = json::object();
  ScriptCall call{app, window, args.is_object() ? args : no_args, std::move(reply)};
  for (const Operation& o : kOperations) {
    // Both names must match exactly, including case; the first matching row ends the search.
    if (o.module == module && o.op == op) return o.handler(call);
  }
  // `reply` was moved into `call` above, so from then on it can be reached only through `call`.
  call.reply->reject("`" + module + "." + op + "` is not supported");
}

}  // namespace hml::shell
