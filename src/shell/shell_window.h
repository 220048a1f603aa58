// One window of the web-view shell: its GTK window and web view, the calls its
// page makes through the bridge, and its window events.
//
// Threads: the GTK main loop owns the window and its web view. show() and
// close() may be called from any thread; they post their GTK work to the main
// loop (run_on_main) and never touch GTK inline.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/app_context.h"
#include "main/app_handle.h"
#include "main/result.h"

namespace hml::shell {

class ShellApp;

class ShellWindow : public WindowHandle, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(const WindowConfig& config, std::weak_ptr<ShellApp> app);

  std::string label() const override { return std::string(config_.label); }
  Result<void> show() override;
  Result<void> close() override;
  void on_window_event(std::function<void(WindowEvent&)> listener) override;
  std::shared_ptr<AppHandle> app() const override;

  // Main thread only.
  void create(GdkPixbuf* icon);
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Main thread: hands one call's answer to the relay of `page`, when this
  // window still shows a page of the app.
  void deliver_answer(const std::string& page, const std::string& answer_json);
  const WindowConfig& config() const { return config_; }
  bool alive() const { return alive_.load(); }
  void deliver(WindowEvent& event);
  // Whether the window goes: false when it is gone already or a listener held the close back.
  bool request_close();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  // The steps of create(), in their order. Main thread.
  void build_gtk_window(GdkPixbuf* icon);
  WebKitUserContentManager* build_content_manager(const ShellApp& app);
  void build_web_view(const ShellApp& app, WebKitUserContentManager* content);
  void connect_window_signals();

  // Delivers one CloseRequested to the listeners and says whether the close
  // goes on: false when a listener held it back, or while a request is being
  // delivered already (a listener asking to close again adds nothing). Every
  // close, the window manager's and the code's, is decided here. Main thread.
  bool close_goes_on();

  void handle_message(const std::string& text, WebKitScriptMessageReply* reply);

  const WindowConfig config_;
  std::weak_ptr<ShellApp> app_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{false};
  bool closing_ = false;                      // a close request is being delivered (main thread)
  std::atomic<bool> close_requested_{false};  // close() posted and not held back
  int last_width_ = 0;
  int last_height_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
  std::mutex listeners_mutex_;
  std::vector<std::function<void(WindowEvent&)>> listeners_;
};

// Whether `view` shows one of the application's own pages. Main thread.
bool on_app_scheme(WebKitWebView* view);

}  // namespace hml::shell
