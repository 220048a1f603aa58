#include "shell/shell_app.h"

#include <cstdio>
#include <random>
#include <utility>

#include "build_config.h"
#include "main/log.h"
#include "main/main_thread.h"
#include "platform/folders.h"
#include "shell/bridge_script.h"
#include "shell/drawing_mode.h"
#include "shell/embedded_assets.h"
#include "shell/tls_trust.h"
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

PendingReply::PendingReply(std::weak_ptr<ShellWindow> window, std::string page, std::uint64_t id,
                           std::weak_ptr<ShellApp> app)
    : window_(std::move(window)), page_(std::move(page)), id_(id), app_(std::move(app)) {}

PendingReply::~PendingReply() {
  if (sent_.exchange(true)) return;
  // Never answered: the page's promise still settles, after the events broadcast before.
  std::string text = dump_json(json{{"id", id_}, {"ok", false}, {"value", "the call ended without an answer"}});
  run_on_main(
      [window = window_, page = page_, app = app_, text = std::move(text)] { deliver(window, page, app, text); });
}

void PendingReply::send(bool ok, json value) {
  if (sent_.exchange(true)) return;
  std::string text = dump_json(json{{"id", id_}, {"ok", ok}, {"value", std::move(value)}});
  run_on_main(
      [window = window_, page = page_, app = app_, text = std::move(text)] { deliver(window, page, app, text); });
}

void PendingReply::deliver(const std::weak_ptr<ShellWindow>& window, const std::string& page,
                           const std::weak_ptr<ShellApp>& app, const std::string& text) {
  HML_ASSERT_MAIN_THREAD();
  // Events broadcast before the answer reach the page before it: both travel
  // as scripts to the same web view, in order.
  if (auto a = app.lock()) a->deliver_queued_events();
  if (auto w = window.lock()) w->deliver_answer(page, text);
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

// The web context and the icon live as long as the process: the last holder of
// the application may be a task-pool thread, where GTK objects must not be
// released.
ShellApp::~ShellApp() = default;

FsRoots ShellApp::fs_roots() const { return FsRoots{config_dir_, local_data_dir_}; }

Result<void> ShellApp::create_windows() {
  HML_ASSERT_MAIN_THREAD();
  // Before the first web view: the engine picks its way of drawing with it.
  const auto environment = engine_rendering_variable();
  const DrawingChoice drawing =
      choose_drawing(environment, environment ? GlFacts{} : probe_gl(gdk_display_get_default()));
  draws_without_gl_ = drawing.without_gl;
  launcher_log(LogLevel::INFO, drawing.line);
  web_context_ = webkit_web_context_new();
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
  // Test builds: a start that is slow before the application exists shows
  // where (program entry to display, display to windows) in wall-clock time.
  if (options_.trace_requests)
    std::fprintf(stderr, "[shell-trace] display opened, epoch %.6f\n", static_cast<double>(g_get_real_time()) / 1e6);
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
