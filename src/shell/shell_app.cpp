#include "shell/shell_app.h"

#include <cstdio>
#include <random>
#include <utility>

#include "build_config.h"
#include "main/main_thread.h"
#include "platform/folders.h"
#include "shell/bridge_script.h"
#include "shell/embedded_assets.h"
#include "shell/tls_trust.h"
#include "shell/unseen_view.h"
#include "shell/updater_gtk.h"

namespace hml::shell {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string make_run_key() {
  std::random_device rd;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key += kHex[rd() % 16];
  return key;
}

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  std::string_view u(uri);
  auto colon = u.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(u.substr(0, colon));
}

bool on_app_scheme(WebKitWebView* view) { return scheme_of(webkit_web_view_get_uri(view)) == kAppScheme; }

GdkPixbuf* load_icon() {
  auto bytes = embedded_icon();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) && gdk_pixbuf_loader_close(loader, &error)) {
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (loaded) {
      // The windows show the icon as a 256 x 256 RGBA image.
      GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(loaded) ? GDK_PIXBUF(g_object_ref(loaded))
                                                         : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
      if (gdk_pixbuf_get_width(rgba) == 256 && gdk_pixbuf_get_height(rgba) == 256) {
        icon = rgba;
      } else {
        icon = gdk_pixbuf_scale_simple(rgba, 256, 256, GDK_INTERP_BILINEAR);
        g_object_unref(rgba);
      }
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) {
    std::fprintf(stderr, "application icon cannot be read: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(loader);
  return icon;
}

std::string page_uri(std::string_view page) {
  std::string path(page);
  if (path.empty() || path[0] != '/') path = "/" + path;
  return std::string(kAppScheme) + "://localhost" + path;
}

// The minimum and maximum inner sizes of the window, where the config has them.
void set_size_limits(GtkWindow* window, const WindowConfig& config) {
  if (!config.min_inner_size && !config.max_inner_size) return;
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_inner_size) {
    geometry.min_width = config.min_inner_size->width;
    geometry.min_height = config.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    geometry.max_width = config.max_inner_size->width;
    geometry.max_height = config.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// The engine's switches the pages need: an animation may ask for its own frame
// rate (frameRate). PreferPageRenderingUpdatesNear60FPS keeps its default: off,
// it changed nothing here and lets a fast display drive the page faster.
constexpr std::pair<std::string_view, bool> kEngineFeatures[] = {
    {"WebAnimationsCustomFrameRate", true},
};

void set_engine_features(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (const auto& [name, on] : kEngineFeatures) {
      if (id == name) webkit_settings_set_feature_enabled(settings, feature, on);
    }
  }
  webkit_feature_list_unref(all);
}

gboolean report_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "page %s failed to load: %s\n", uri, error ? error->message : "");
  return FALSE;
}

void report_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "the web process of %s ended (%s)\n", webkit_web_view_get_uri(view),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended");
}

}  // namespace

namespace {

// The thread that initialised GTK; set once by AppBuilder::build.
std::atomic<GThread*> gtk_thread{nullptr};

bool on_main_thread() {
  return g_thread_self() == gtk_thread.load() || g_main_context_is_owner(g_main_context_default());
}

// Events wait at least this long between two deliveries, so that a burst from
// a worker travels in a few evaluations instead of one per event.
constexpr std::chrono::milliseconds kEventSpacing{8};
// A bound on one delivery script, so that a huge burst never builds one giant script.
constexpr std::size_t kEventScriptBytes = 256 * 1024;

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                     new std::function<void()>(std::move(fn)), delete_posted);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  // Not g_main_context_invoke: while no loop holds the default context (before
  // run() or after it returns) it acquires the context on the calling thread
  // and runs there, and GTK and WebKit must only be touched by their own thread.
  if (on_main_thread()) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

// ---------------------------------------------------------------------------
// PendingReply

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* answers, std::uint64_t id,
                           std::weak_ptr<ShellApp> app)
    : reply_(webkit_script_message_reply_ref(reply)), answers_(answers), id_(id), app_(std::move(app)) {}

PendingReply::~PendingReply() {
  WebKitScriptMessageReply* reply = reply_;
  const bool answered = sent_.exchange(true);
  run_on_main([reply, answered, app = app_] {
    // Never answered: the page's promise still settles, after the events broadcast before.
    if (auto a = app.lock(); a && !answered) a->deliver_queued_events();
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the call ended without an answer");
    webkit_script_message_reply_unref(reply);
  });
}

void PendingReply::send(bool ok, json value) {
  if (sent_.exchange(true)) return;
  std::string text = dump_json(json{{"id", id_}, {"ok", ok}, {"value", std::move(value)}});
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
  run_on_main([reply, answers = answers_, app = app_, text = std::move(text)] {
    // Events broadcast before the answer reach the page before it.
    if (auto a = app.lock()) a->deliver_queued_events();
    // The engine copies the value into the page; only the string crosses.
    JSCValue* v = jsc_value_new_string(answers, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
  });
}

// ---------------------------------------------------------------------------
// ShellWindow

ShellWindow::ShellWindow(const WindowConfig& config, std::weak_ptr<ShellApp> app)
    : config_(config), app_(std::move(app)) {}

std::shared_ptr<AppHandle> ShellWindow::app() const { return app_.lock(); }

Result<void> ShellWindow::show() {
  if (!alive_) return fail("window " + label() + " is closed");
  run_on_main([self = shared_from_this()] {
    if (!self->window_) return;
    if (auto app = self->app_.lock();
        app && app->options().trace_requests && !gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
      app->trace("window " + self->label() + " shown");
    }
    gtk_widget_show(GTK_WIDGET(self->window_));
    gtk_window_present(self->window_);
    reattach_dialogs();
  });
  return {};
}

Result<void> ShellWindow::close() {
  if (!alive_) return fail("window " + label() + " is closed");
  if (auto app = app_.lock(); app && app->options().keep_splash && label() == "splash") return {};
  if (close_requested_.exchange(true)) return fail("window " + label() + " is already being closed");
  run_on_main([self = shared_from_this()] {
    if (!self->request_close()) self->close_requested_ = false;
  });
  return {};
}

void ShellWindow::on_window_event(std::function<void(WindowEvent&)> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void ShellWindow::deliver(WindowEvent& event) {
  HML_ASSERT_MAIN_THREAD();
  std::vector<std::function<void(WindowEvent&)>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (auto& l : listeners) l(event);
}

bool ShellWindow::close_goes_on() {
  HML_ASSERT_MAIN_THREAD();
  if (closing_) return false;
  closing_ = true;
  WindowEvent event{WindowEventKind::CloseRequested};
  deliver(event);
  closing_ = false;
  return !event.close_prevented;
}

bool ShellWindow::request_close() {
  HML_ASSERT_MAIN_THREAD();
  if (!window_ || !close_goes_on()) return false;
  // A listener may have destroyed the window while it handled the request.
  if (!window_) return false;
  gtk_widget_destroy(GTK_WIDGET(window_));
  return true;
}

void ShellWindow::create(GdkPixbuf* icon) {
  HML_ASSERT_MAIN_THREAD();
  auto app = app_.lock();
  build_gtk_window(icon);
  build_web_view(*app, build_content_manager(*app));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  connect_window_signals();
  alive_ = true;
  // A hidden window still exists on the display from its creation on.
  gtk_widget_realize(GTK_WIDGET(window_));

  webkit_web_view_load_uri(view_, page_uri(config_.page).c_str());

  if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void ShellWindow::build_gtk_window(GdkPixbuf* icon) {
  HML_ASSERT_MAIN_THREAD();
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(w);
  gtk_window_set_role(window_, std::string(config_.label).c_str());
  if (config_.title) gtk_window_set_title(window_, std::string(*config_.title).c_str());
  gtk_window_set_default_size(window_, config_.inner_size.width, config_.inner_size.height);
  set_size_limits(window_, config_);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, config_.focus);
  if (config_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(window_, icon);
  if (config_.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, visual);
    gtk_widget_set_app_paintable(w, TRUE);
  }
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);
}

// The bridge relay in its own world, the page's interface (and a test build's
// extra script) in the page world, and the handler that receives the calls.
WebKitUserContentManager* ShellWindow::build_content_manager(const ShellApp& app) {
  HML_ASSERT_MAIN_THREAD();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"hml://*/*", nullptr};
  WebKitUserScript* page_script =
      webkit_user_script_new(page_world_script(app.run_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(bridge_world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page_script);
  if (!app.options().extra_page_script.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(app.options().extra_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::hml", G_CALLBACK(on_message), this);
  return content;
}

// Takes over `content`: the view holds the only reference afterwards.
void ShellWindow::build_web_view(const ShellApp& app, WebKitUserContentManager* content) {
  HML_ASSERT_MAIN_THREAD();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  set_engine_features(settings);
  if (app.options().console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (config_.user_agent) webkit_settings_set_user_agent(settings, std::string(*config_.user_agent).c_str());
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(report_load_failed), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(report_web_process_ended), nullptr);
}

void ShellWindow::connect_window_signals() {
  HML_ASSERT_MAIN_THREAD();
  GtkWidget* w = GTK_WIDGET(window_);
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), this);
  hide_view_while_unseen(window_, view_);
}

// The window manager's close: returning FALSE lets GTK destroy the window.
gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<ShellWindow*>(self)->close_goes_on() ? FALSE : TRUE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->window_) return;
  if (w->view_) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view_);
    g_signal_handlers_disconnect_by_data(content, w);
    g_signal_handlers_disconnect_by_data(w->view_, w);
  }
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->alive_ = false;
  WindowEvent event{WindowEventKind::Destroyed};
  w->deliver(event);
  reattach_dialogs();
  if (auto app = w->app_.lock()) app->window_destroyed();
}

gboolean ShellWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  WindowEvent e{event->in ? WindowEventKind::Focused : WindowEventKind::Blurred};
  static_cast<ShellWindow*>(self)->deliver(e);
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (event->width != w->last_width_ || event->height != w->last_height_) {
    w->last_width_ = event->width;
    w->last_height_ = event->height;
    WindowEvent e{WindowEventKind::Resized};
    w->deliver(e);
  }
  if (event->x != w->last_x_ || event->y != w->last_y_) {
    w->last_x_ = event->x;
    w->last_y_ = event->y;
    WindowEvent e{WindowEventKind::Moved};
    w->deliver(e);
  }
  return FALSE;
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->view_ || !on_app_scheme(w->view_)) {
    webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the application's pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  w->handle_message(message, reply);
  return TRUE;
}

void ShellWindow::handle_message(const std::string& text, WebKitScriptMessageReply* reply) {
  auto app = app_.lock();
  json message = json::parse(text, nullptr, false);
  if (!app || !message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, app->answer_context(), message["id"].get<std::uint64_t>(), app);
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != app->run_key()) {
    pending->reject("the call carries no valid call key");
    return;
  }
  auto field = [&](const char* name) -> std::string {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  json args = message.contains("args") ? message["args"] : json::object();
  const std::string kind = field("kind");
  if (kind == "command") {
    CommandInvocation inv;
    inv.window = shared_from_this();
    inv.command = field("command");
    inv.args = std::move(args);
    inv.success_callback = message["id"].get<std::uint64_t>();
    inv.error_callback = inv.success_callback;
    inv.answer = [pending](const CommandAnswer& a, std::uint64_t, std::uint64_t) {
      pending->send(a.resolved, a.value);
    };
    if (app->command_handler()) app->command_handler()(std::move(inv));
    return;
  }
  if (kind == "module") {
    handle_module_call(*app, shared_from_this(), field("module"), field("op"), args, pending);
    return;
  }
  pending->reject("malformed call");
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string scheme = scheme_of(uri);
  const bool stays = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                     (scheme == kAppScheme || std::string_view(uri ? uri : "") == "about:blank");
  if (stays) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the player follows out of the app opens in the desktop's handler.
  const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const ScriptModule* shell_module = find_script_module(app_context(), "Shell");
  if (followed && uri && scheme != kAppScheme && shell_module && shell_open_allowed(*shell_module, uri) &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (auto r = open_with_desktop(uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// ShellApp

ShellApp::ShellApp(const AppContext& context, CommandHandler handler, SetupHook setup, ShellOptions options)
    : context_(context),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      options_(std::move(options)),
      assets_(embedded_assets()),
      run_key_(make_run_key()) {
  config_dir_ = platform::app_config_dir(context_.identifier);
  if (const char* dir = g_get_user_data_dir(); dir && *dir) local_data_dir_ = std::filesystem::path(dir);
}

// The web context, the answer context and the icon live as long as the process:
// the last holder of the application may be a task-pool thread, where GTK
// objects must not be released, and answers may still be posted after it.
ShellApp::~ShellApp() = default;

FsRoots ShellApp::fs_roots() const { return FsRoots{config_dir_, local_data_dir_}; }

Result<void> ShellApp::create_windows() {
  HML_ASSERT_MAIN_THREAD();
  web_context_ = webkit_web_context_new();
  answer_context_ = jsc_context_new();
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  trust_extra_ca_origins(
      web_context_, {build::content_host, build::service_host, build::font_host, build::icon_host, build::flag_host});
  icon_ = load_icon();
  for (const WindowConfig& config : context_.windows) {
    auto window = std::make_shared<ShellWindow>(config, weak_from_this());
    {
      std::lock_guard lock(windows_mutex_);
      windows_.push_back(window);
    }
    window->create(icon_);
  }
  return {};
}

int ShellApp::run() {
  HML_ASSERT_MAIN_THREAD();
  if (setup_) {
    if (auto r = setup_(shared_from_this()); !r) {
      std::fprintf(stderr, "error while setting up the application: %s\n", r.error().c_str());
      return 1;
    }
  }
  // Once the loop runs, so nothing is added between the set-up hook and the loop.
  // A loop that ends before it is idle leaves the call pending for a later
  // loop of the same process, by when this application may be gone.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, new std::function<void()>([weak = weak_from_this()] {
                    if (auto app = weak.lock()) start_updater(*app);
                  }),
                  delete_posted);
  if (!live_windows().empty()) gtk_main();
  return 0;
}

void ShellApp::on_page_emit(PageEmitListener listener) {
  HML_ASSERT_MAIN_THREAD();
  page_emit_listeners_.push_back(std::move(listener));
}

void ShellApp::page_emitted(std::string_view event, const json& payload) {
  for (const auto& listener : page_emit_listeners_) listener(event, payload);
}

void ShellApp::window_destroyed() {
  HML_ASSERT_MAIN_THREAD();
  if (live_windows().empty()) gtk_main_quit();
}

std::shared_ptr<ShellWindow> ShellApp::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& w : windows_) {
    if (w->alive() && w->config().label == label) return w;
  }
  return nullptr;
}

std::shared_ptr<WindowHandle> ShellApp::get_window(std::string_view label) { return find_window(label); }

std::vector<std::shared_ptr<ShellWindow>> ShellApp::live_windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<ShellWindow>> out;
  for (auto& w : windows_) {
    if (w->alive()) out.push_back(w);
  }
  return out;
}

void ShellApp::broadcast_event(std::string_view event, const json& payload) {
  std::string message = event_message(event, dump_json(payload));
  bool post = false;
  {
    std::lock_guard lock(events_mutex_);
    queued_events_.push_back(std::move(message));
    post = !std::exchange(events_drain_posted_, true);
  }
  // On the main thread the event goes out at once, as every call there expects.
  if (on_main_thread()) {
    deliver_queued_events();
    return;
  }
  if (post) {
    run_on_main([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drain_events_spaced();
    });
  }
}

void ShellApp::drain_events_spaced() {
  HML_ASSERT_MAIN_THREAD();
  const auto since = std::chrono::steady_clock::now() - last_event_delivery_;
  if (since >= kEventSpacing) {
    deliver_queued_events();
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kEventSpacing - since);
  run_on_main_after(wait, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->deliver_queued_events();
  });
}

void ShellApp::deliver_queued_events() {
  HML_ASSERT_MAIN_THREAD();
  std::vector<std::string> messages;
  {
    std::lock_guard lock(events_mutex_);
    messages.swap(queued_events_);
    events_drain_posted_ = false;
  }
  if (messages.empty()) return;
  last_event_delivery_ = std::chrono::steady_clock::now();
  const std::vector<std::string> scripts = event_delivery_scripts(messages, kEventScriptBytes);
  for (auto& w : live_windows()) {
    if (!w->web_view() || !on_app_scheme(w->web_view())) continue;
    for (const std::string& script : scripts) {
      webkit_web_view_evaluate_javascript(w->web_view(), script.data(), static_cast<gssize>(script.size()),
                                          kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void ShellApp::trace(const std::string& what) const {
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  std::fprintf(stderr, "[shell-trace] %s at %.1f ms, epoch %.6f\n", what.c_str(), ms,
               static_cast<double>(g_get_real_time()) / 1e6);
}

void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<ShellApp*>(self)->serve(request);
}

void ShellApp::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path && *path ? path : "/";
  if (options_.trace_requests) trace("request " + p);
  auto answer = assets_.lookup(p);
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(answer->bytes));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// ---------------------------------------------------------------------------
// AppBuilder

AppBuilder& AppBuilder::invoke_handler(ShellApp::CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(ShellApp::SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::options(ShellOptions options) {
  options_ = std::move(options);
  return *this;
}

Result<std::shared_ptr<ShellApp>> AppBuilder::build(const AppContext& context) {
  if (auto v = validate_app_context(context); !v) return fail(v.error());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_thread = g_thread_self();
  set_main_thread_check(&on_main_thread);
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  auto app = std::make_shared<ShellApp>(context, std::move(handler_), std::move(setup_), std::move(options_));
  if (auto r = app->create_windows(); !r) return fail(r.error());
  install_gtk_dialogs(app);
  return app;
}

}  // namespace hml::shell
