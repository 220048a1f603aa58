// The back end's view of the running application: its windows, the broadcast of
// events to every page, its package version and its configuration folder.
// The real implementation lives in the shell; tests use a recording fake.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/strict_json.h"

namespace hml {

class AppHandle;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Moved, Resized };

// What a window-event listener receives. A close request may be held back with
// prevent_close(); the listener runs on the main thread before the window closes.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  virtual std::string label() const = 0;
  // Posted to the main loop and answered without waiting: safe from any thread.
  // They fail at once with the shell's error when the window is gone, or, for
  // close, already being closed.
  virtual Result<void> show() = 0;
  virtual Result<void> close() = 0;
  // The listener is called on the main thread for every event of this window.
  virtual void on_window_event(std::function<void(WindowEvent&)> listener) = 0;
  virtual std::shared_ptr<AppHandle> app() const = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with `payload` to every window's page. Callable from any
  // thread; its outcome is ignored everywhere, so it reports none.
  virtual void broadcast_event(std::string_view event, const json& payload) = 0;
  virtual std::shared_ptr<WindowHandle> get_window(std::string_view label) = 0;
  virtual std::string package_version() const = 0;
  // The per-user configuration folder of this application (not created), or
  // nothing when the platform cannot name one.
  virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
};

}  // namespace hml
