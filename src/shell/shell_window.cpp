/*
 * Builds a GTK window around a WebKit view, passes the page's calls to the application and reports
 * window events to listeners. create() comes first, on the main thread, and connects the signals
 * to static callbacks that carry the ShellWindow as a raw pointer. A call enters at on_message, is
 * checked in handle_message and goes to the command handler or a module; deliver_answer runs the
 * answer as a script in the view. Closes from the window manager and from code both pass
 * close_goes_on and end in on_destroy, which nulls window_ and view_, so later main-thread work
 * tests those pointers.
 */
#include "shell/shell_window.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "main/main_thread.h"
#include "shell/bridge_script.h"
#include "shell/shell_app.h"
#include "shell/unseen_view.h"

namespace hml::shell {

namespace {

// Cuts at the first colon: "about:blank" gives "about". A null URI or one without a colon gives an
// empty string, so callers need no null check of their own.
std::string scheme_of(const char* uri) {
  if (!uri) return {};
  std::string_view u(uri);
  auto colon = u.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(u.substr(0, colon));
}

// Adds the leading slash where it is missing, so "index.html" and "/index.html" give the same
// address and an empty page gives the root "/".
std::string page_uri(std::string_view page) {
  std::string path(page);
  if (path.empty() || path[0] != '/') path = "/" + path;
  return std::string(kAppScheme) + "://localhost" + path;
}

// The minimum and maximum inner sizes of the window, where the config has them.
void set_size_limits(GtkWindow* window, const WindowConfig& config) {
  // GTK reads only the geometry fields whose hint bit is set, so a lone minimum leaves the zeroed
  // maximum without effect.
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

// Returning FALSE leaves the failure to WebKit's own handling, which shows its error page; this
// handler only adds a line to stderr.
gboolean report_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "page %s failed to load: %s\n", uri, error ? error->message : "");
  return FALSE;
}

void report_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "the web process of %s ended (%s)\n", webkit_web_view_get_uri(view),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended");
}

}  // namespace

// A view that has loaded nothing yet has a null URI, which scheme_of turns into an empty scheme.
bool on_app_scheme(WebKitWebView* view) { return scheme_of(webkit_web_view_get_uri(view)) == kAppScheme; }

// ---------------------------------------------------------------------------
// ShellWindow

ShellWindow::ShellWindow(const WindowConfig& config, std::weak_ptr<ShellApp> app)
    : config_(config), app_(std::move(app)) {}

// Null once the ShellApp has gone, since the window holds it only weakly.
std::shared_ptr<AppHandle> ShellWindow::app() const { return app_.lock(); }

Result<void> ShellWindow::show() {
  // An early refusal on the caller's thread. The window can still go before the posted work runs,
  // so the lambda tests window_ again on the main thread, and its shared pointer keeps this object
  // alive until then.
  if (!alive_) return fail("window " + label() + " is closed");
  run_on_main([self = shared_from_this()] {
    if (!self->window_) return;
    // Traced only on the change from hidden to shown; showing a visible window again merely
    // presents it.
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
  // With keep_splash set, closing the splash window reports success and leaves it open, so the
  // caller carries on as if it had closed.
  if (auto app = app_.lock(); app && app->options().keep_splash && label() == "splash") return {};
  // The exchange lets one caller through: of two threads closing at once, the first posts the
  // request and the second gets the error.
  if (close_requested_.exchange(true)) return fail("window " + label() + " is already being closed");
  run_on_main([self = shared_from_this()] {
    // A close that was held back must clear the flag, or every later close() would fail as already
    // under way. After a real close the flag stays set.
    if (!self->request_close()) self->close_requested_ = false;
  });
  return {};
}

// Listeners are appended and called in the order they were added. The mutex guards the list
// because deliver() may be copying it on the main thread meanwhile.
void ShellWindow::on_window_event(std::function<void(WindowEvent&)> listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

void ShellWindow::deliver(WindowEvent& event) {
  HML_ASSERT_MAIN_THREAD();
  // The listeners run from a copy, outside the lock, so one of them can call on_window_event
  // without a deadlock; the newcomer first hears the next event. They share one event object, so a
  // change made by one listener is seen by those after it and by the caller.
  std::vector<std::function<void(WindowEvent&)>> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (auto& l : listeners) l(event);
}

bool ShellWindow::close_goes_on() {
  HML_ASSERT_MAIN_THREAD();
  // Catches a listener that asks for another close from inside its own CloseRequested call;
  // without this the delivery would recurse.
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
  // Destroying the widget runs on_destroy before this call returns, so window_ is null afterwards.
  // It raises no delete-event, so the listeners are not asked a second time.
  gtk_widget_destroy(GTK_WIDGET(window_));
  return true;
}

// The ShellApp must be alive here, as its pointer is used without a test. The GTK window comes
// first because the later steps put the view into it and connect to it.
void ShellWindow::create(GdkPixbuf* icon) {
  HML_ASSERT_MAIN_THREAD();
  auto app = app_.lock();
  build_gtk_window(icon);
  build_web_view(*app, build_content_manager(*app));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing the window does not show its children, so the view needs its own call, even for a
  // window that starts hidden.
  gtk_widget_show(GTK_WIDGET(view_));
  connect_window_signals();
  alive_ = true;
  // A hidden window still exists on the display from its creation on.
  gtk_widget_realize(GTK_WIDGET(window_));

  // The load starts once the user scripts, the message handler and the policy handler are in
  // place, so the first page already has the bridge.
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
  // The visual has to be chosen before create() realizes the window, as a realized window keeps
  // the one it has. Without an RGBA visual on the screen the default one stays. App-paintable
  // stops GTK from drawing the theme's background over the transparency.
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
  // The null-terminated list limits the scripts to pages of the hml scheme; a page from elsewhere
  // gets none of them.
  const char* allow[] = {"hml://*/*", nullptr};
  WebKitUserScript* page_script =
      webkit_user_script_new(page_world_script(app.run_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // A script world shares the page's DOM but not its JavaScript variables, so the page's code
  // cannot reach the relay's objects.
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(bridge_world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, page_script);
  // The content manager holds its own references to the scripts, so the ones from their creation
  // are dropped here.
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page_script);
  if (!app.options().extra_page_script.empty()) {
    // Runs at the end of the document, when the page's elements exist, whereas the two bridge
    // scripts run before any of the page's own.
    WebKitUserScript* extra =
        webkit_user_script_new(app.options().extra_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
  // Registered for kBridgeWorld alone, so scripts in the page world do not see the handler and
  // have to go through the relay.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  // The detail after the double colon is the handler's name and must match kBridgeHandler, or no
  // message arrives.
  g_signal_connect(content, "script-message-with-reply-received::hml", G_CALLBACK(on_message), this);
  return content;
}

// Takes over `content`: the view holds the only reference afterwards.
void ShellWindow::build_web_view(const ShellApp& app, WebKitUserContentManager* content) {
  HML_ASSERT_MAIN_THREAD();
  // The context and the content manager can be set only at construction, hence g_object_new with
  // properties in place of a later setter.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (app.draws_without_gl()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (app.options().console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (config_.user_agent) webkit_settings_set_user_agent(settings, std::string(*config_.user_agent).c_str());
  // Works together with the RGBA visual from build_gtk_window: the desktop shows through only if
  // both the window and the view's background are transparent.
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // Connected with this as data, which is how on_destroy finds the handler to disconnect it. The
  // two reporting handlers use no window and carry null.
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
  // The same question that request_close asks, so a listener can hold back the window manager's
  // close and the code's alike.
  return static_cast<ShellWindow*>(self)->close_goes_on() ? FALSE : TRUE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // GTK may emit "destroy" more than once for a widget; the null test keeps the Destroyed event
  // and the notice to the app to one each.
  if (!w->window_) return;
  if (w->view_) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view_);
    // The view and its content manager are reference counted and may outlive the window, so their
    // handlers, which hold a raw pointer to this object, are removed first.
    g_signal_handlers_disconnect_by_data(content, w);
    g_signal_handlers_disconnect_by_data(w->view_, w);
  }
  // Cleared before the listeners run, so a listener that calls request_close or close during
  // Destroyed is refused and does not touch a dying widget.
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
  // A configure event reports size and position together, so each pair is compared with its last
  // value. From the initial zeros, 800x600 at 0,0 delivers Resized alone; a following 800x600 at
  // 10,20 delivers Moved alone. The new values are stored before delivery, so a nested event
  // compares against them.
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

void ShellWindow::deliver_answer(const std::string& page, const std::string& answer_json) {
  HML_ASSERT_MAIN_THREAD();
  // The view may have closed or left the app's pages since the call was made; the answer is then
  // dropped silently.
  if (!view_ || !on_app_scheme(view_)) return;
  const std::string script = answer_delivery_script(page, answer_json);
  // Runs in the relay's world, where the page's own scripts cannot see it. No callback is given,
  // so an error in the script goes unreported here.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  // Checked for each message, because the same view could by then show a page of another scheme.
  // TRUE is returned on refusals too, as the reply has been given.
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
  // Parsing with exceptions off turns broken JSON into a discarded value, which fails the
  // is_object test below. The id must be an unsigned integer: 7 passes, while -1, 7.5 and "7" are
  // malformed.
  json message = json::parse(text, nullptr, false);
  if (!app || !message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  // An answer is addressed by page and id, so until both are known an error can go only through
  // the message's own reply; from then on it goes through PendingReply.
  auto page = message.find("page");
  if (page == message.end() || !page->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  // The message's own reply settles with nothing when this handler returns;
  // the answer follows as a script (PendingReply).
  auto pending = std::make_shared<PendingReply>(weak_from_this(), page->get<std::string>(),
                                                message["id"].get<std::uint64_t>(), app);
  // The key must equal the run key that build_content_manager put into the page script. It is
  // checked before any command or module sees the call.
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != app->run_key()) {
    pending->reject("the call carries no valid call key");
    return;
  }
  // A missing field and one that is not a string both read as empty, so a call without a usable
  // kind falls through to the rejection at the end.
  auto field = [&](const char* name) -> std::string {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Missing arguments become an empty object; a value of another JSON type is passed on unchanged.
  json args = message.contains("args") ? message["args"] : json::object();
  const std::string kind = field("kind");
  if (kind == "command") {
    CommandInvocation inv;
    inv.window = shared_from_this();
    inv.command = field("command");
    inv.args = std::move(args);
    // Success and error carry the same id, since one PendingReply serves both: the answer function
    // ignores the two ids and lets a.resolved select the outcome. Its copy of the shared pointer
    // allows an answer after this method has returned.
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
  // Other decisions, such as those about responses, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string scheme = scheme_of(uri);
  // Only a navigation in this view can stay: an app page or exactly "about:blank". An app page
  // that asks for a new window is refused, and is not handed to the desktop either.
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
  // The desktop gets the address only if all of these hold: a clicked link or a new-window
  // request, a scheme other than the app's, a Shell module that allows the address, and a user
  // gesture. A script that redirects by itself therefore opens nothing outside.
  if (followed && uri && scheme != kAppScheme && shell_module && shell_open_allowed(*shell_module, uri) &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (auto r = open_with_desktop(uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
  }
  return TRUE;
}

}  // namespace hml::shell
