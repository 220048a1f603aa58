// A recording application handle and window for tests without a display.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/app_handle.h"
#include "main/command.h"

namespace hml::testing {

struct RecordedEvent {
  std::string name;
  json payload;
};

class FakeApp;

class FakeWindow : public WindowHandle {
 public:
  FakeWindow(std::string label, std::weak_ptr<FakeApp> app) : label_(std::move(label)), app_(std::move(app)) {}

  std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> close() override;
  void on_window_event(std::function<void(WindowEvent&)> listener) override;
  std::shared_ptr<AppHandle> app() const override;

  // Delivers an event to the listeners as the shell's main loop would.
  WindowEvent emit(WindowEventKind kind);

  // The shell's error that the next show or close answers.
  void fail_next_show(std::string error);
  void fail_next_close(std::string error);

  int show_calls() const;
  int close_calls() const;
  bool visible() const;

 private:
  std::string label_;
  std::weak_ptr<FakeApp> app_;
  mutable std::mutex mutex_;
  std::vector<std::function<void(WindowEvent&)>> listeners_;
  std::optional<std::string> show_error_;
  std::optional<std::string> close_error_;
  int shows_ = 0;
  int closes_ = 0;
  bool visible_ = false;
};

class FakeApp : public AppHandle, public std::enable_shared_from_this<FakeApp> {
 public:
  static std::shared_ptr<FakeApp> create(std::optional<std::filesystem::path> config_dir = std::nullopt);

  void broadcast_event(std::string_view event, const json& payload) override;
  std::shared_ptr<WindowHandle> get_window(std::string_view label) override;
  std::string package_version() const override { return "0.1.0"; }
  std::optional<std::filesystem::path> app_config_dir() const override { return config_dir_; }

  std::shared_ptr<FakeWindow> window(const std::string& label);
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;

  std::optional<std::filesystem::path> config_dir_;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
};

// Collects the answers of invocations made through it.
class AnswerRecorder {
 public:
  CommandInvocation invocation(std::shared_ptr<WindowHandle> window, std::string command, json args);
  std::vector<CommandAnswer> answers() const;
  std::size_t count() const;
  // Waits until `n` answers arrived or the time is up.
  bool wait_for_answers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<CommandAnswer>> answers_ = std::make_shared<std::vector<CommandAnswer>>();
};

}  // namespace hml::testing
