// The web-view shell on GTK 3 and WebKitGTK 4.1: windows from the application
// context (shell_window.h), the app scheme that serves the embedded assets, the
// bridge between pages and the back end, and the event broadcast.
//
// Threads: the GTK main loop (the thread that called AppBuilder::build and
// ShellApp::run) owns every window and web view. broadcast_event() and
// get_window() may be called from any thread; they post their GTK work to the
// main loop (run_on_main) and never touch GTK inline.
// Events broadcast from other threads are queued and go to the pages a few at a
// time, each window's in broadcast order.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/app_context.h"
#include "main/app_handle.h"
#include "main/command.h"
#include "main/result.h"
#include "shell/asset_store.h"
#include "shell/script_policy.h"
#include "shell/shell_window.h"

namespace hml::shell {

// Settings of a test or benchmark build; the shipped program uses the defaults.
struct ShellOptions {
  std::string extra_page_script;   // injected into the page world after the interface
  bool console_to_stdout = false;  // pages' console lines on standard output
  bool trace_requests = false;     // timed stderr lines for asset requests and windows shown
  // The updater's endpoint, public key and extra CA file in place of the build's; empty: the build's.
  std::string updater_endpoint;
  std::string updater_public_key;
  std::string updater_ca_file;
  bool keep_splash = false;  // the splash ignores close(): a test build that needs both pages to the end
};

// Runs `fn` on the main loop: at once when called there, else posted.
void run_on_main(std::function<void()> fn);

class ShellApp;

// The answer channel of one page call, bound to the page that made it. send()
// may be called from any thread, once; later calls are ignored. The answer goes
// to that page's relay as a script, as events do, never as a JavaScript value:
// the shell makes no JavaScriptCore values of its own, since a value of another
// VM handed to the engine leaves its strings in the engine's own VM, which the
// engine tears down after some seconds of quiet (a crash on the main thread).
// A call that ends without an answer is answered with an error.
class PendingReply {
 public:
  PendingReply(std::weak_ptr<ShellWindow> window, std::string page, std::uint64_t id, std::weak_ptr<ShellApp> app);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void resolve(json value) { send(true, std::move(value)); }
  void reject(std::string text) { send(false, json(std::move(text))); }
  void send(bool ok, json value);

 private:
  // Main thread: events queued before the answer first, then the answer.
  static void deliver(const std::weak_ptr<ShellWindow>& window, const std::string& page,
                      const std::weak_ptr<ShellApp>& app, const std::string& text);

  std::weak_ptr<ShellWindow> window_;
  std::string page_;  // the relay's name for the page that made the call
  std::uint64_t id_;
  std::weak_ptr<ShellApp> app_;
  std::atomic<bool> sent_{false};
};

class ShellApp : public AppHandle, public std::enable_shared_from_this<ShellApp> {
 public:
  using CommandHandler = std::function<void(CommandInvocation)>;
  using SetupHook = std::function<Result<void>(std::shared_ptr<AppHandle>)>;

  ShellApp(const AppContext& context, CommandHandler handler, SetupHook setup, ShellOptions options);
  ~ShellApp() override;

  // AppHandle
  void broadcast_event(std::string_view event, const json& payload) override;
  std::shared_ptr<WindowHandle> get_window(std::string_view label) override;
  std::string package_version() const override { return context_.version_text; }
  std::optional<std::filesystem::path> app_config_dir() const override { return config_dir_; }

  // Main thread: creates the context's windows in order, runs the set-up hook
  // and the main loop until the last window has closed.
  int run();
  Result<void> create_windows();

  const AppContext& context() const { return context_; }
  const std::string& run_key() const { return run_key_; }
  const ShellOptions& options() const { return options_; }
  FsRoots fs_roots() const;
  const CommandHandler& command_handler() const { return handler_; }
  std::shared_ptr<ShellWindow> find_window(std::string_view label);
  std::vector<std::shared_ptr<ShellWindow>> live_windows();
  WebKitWebContext* web_context() const { return web_context_; }
  // Whether the web views draw into shared memory instead of through GL (see drawing_mode.h).
  bool draws_without_gl() const { return draws_without_gl_; }

  // Events the pages emit reach these listeners besides the pages. Register
  // on the main thread before run(); listeners run on the main thread.
  using PageEmitListener = std::function<void(std::string_view event, const json& payload)>;
  void on_page_emit(PageEmitListener listener);
  void page_emitted(std::string_view event, const json& payload);

  // Test and benchmark builds: one timed line on stderr.
  void trace(const std::string& what) const;

  // Main thread: a window has been destroyed.
  void window_destroyed();

  // Main thread: sends every event queued by broadcast_event to the pages, in
  // broadcast order. Answers to page calls run it first, so an event broadcast
  // before an answer reaches its page before the answer.
  void deliver_queued_events();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  // Main thread: delivers the queue now or, right after a delivery, a little later.
  void drain_events_spaced();

  const AppContext& context_;
  CommandHandler handler_;
  SetupHook setup_;
  ShellOptions options_;
  AssetStore assets_;
  std::string run_key_;
  std::optional<std::filesystem::path> config_dir_;
  std::optional<std::filesystem::path> local_data_dir_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  WebKitWebContext* web_context_ = nullptr;
  bool draws_without_gl_ = false;
  GdkPixbuf* icon_ = nullptr;
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<ShellWindow>> windows_;  // every window ever created, in creation order
  std::vector<PageEmitListener> page_emit_listeners_;  // main thread
  // Events broadcast and not yet delivered, and whether a delivery is posted for them.
  std::mutex events_mutex_;
  std::vector<std::string> queued_events_;
  bool events_drain_posted_ = false;
  std::chrono::steady_clock::time_point last_event_delivery_{};  // main thread
};

// Builds the application the way the program entry describes it: a handler for
// every page call, a set-up hook, then the application from the context.
class AppBuilder {
 public:
  AppBuilder& invoke_handler(ShellApp::CommandHandler handler);
  AppBuilder& setup(ShellApp::SetupHook hook);
  AppBuilder& options(ShellOptions options);
  // Checks the context, opens the display and creates the windows.
  Result<std::shared_ptr<ShellApp>> build(const AppContext& context);

 private:
  ShellApp::CommandHandler handler_;
  ShellApp::SetupHook setup_;
  ShellOptions options_;
};

// Page script interface: answers one call of the shell's own modules. Main thread.
void handle_module_call(ShellApp& app, const std::shared_ptr<ShellWindow>& window, const std::string& module,
                        const std::string& op, const json& args, std::shared_ptr<PendingReply> reply);

// Opens a link with the desktop's default handler. Main thread.
Result<void> open_with_desktop(const std::string& link);

// Installs the GTK folder picker for command bodies and lets every native
// dialog find the program's visible window. Main thread.
void install_gtk_dialogs(std::weak_ptr<ShellApp> app);

// Makes `dialog` transient for the program's visible window (the first shown
// window in creation order: main once it is shown, the splash before),
// centred on it and above it, and keeps it so until the dialog is destroyed.
// Main thread.
void attach_dialog(GtkWindow* dialog);

// Moves every open dialog onto the window that is visible now and raises it:
// called when a window is shown or destroyed. Main thread.
void reattach_dialogs();

}  // namespace hml::shell
