/*
 * Stands in for the application and its windows by recording calls instead of drawing anything. A
 * test creates the app, hands its windows to the code under test, emits window events and then
 * reads back the counts, events and answers. Each object guards its state with a mutex, so the
 * code under test may call from other threads.
 */
#include "support/fake_app.h"

#include "support/wait_for.h"

namespace hml::testing {

Result<void> FakeWindow::show() {
  std::lock_guard lock(mutex_);
  ++shows_;
  // The exchange clears the stored error, so one call fails and the next succeeds. The failed call
  // is still counted, and visibility stays as it was.
  if (show_error_) return fail(*std::exchange(show_error_, std::nullopt));
  visible_ = true;
  return {};
}

Result<void> FakeWindow::close() {
  std::lock_guard lock(mutex_);
  ++closes_;
  if (close_error_) return fail(*std::exchange(close_error_, std::nullopt));
  visible_ = false;
  return {};
}

void FakeWindow::fail_next_show(std::string error) {
  std::lock_guard lock(mutex_);
  show_error_ = std::move(error);
}

void FakeWindow::fail_next_close(std::string error) {
  std::lock_guard lock(mutex_);
  close_error_ = std::move(error);
}

void FakeWindow::on_window_event(std::function<void(WindowEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::shared_ptr<AppHandle> FakeWindow::app() const { return app_.lock(); }

WindowEvent FakeWindow::emit(WindowEventKind kind) {
  std::vector<std::function<void(WindowEvent&)>> listeners;
  {
    // Listeners are copied and run without the lock, since one that calls show or close would
    // otherwise lock the same mutex twice. One added meanwhile hears only later events.
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  WindowEvent event{kind};
  // All listeners share one event, so what one sets on it reaches the later ones and the caller.
  for (auto& l : listeners) l(event);
  return event;
}

int FakeWindow::show_calls() const {
  std::lock_guard lock(mutex_);
  return shows_;
}
int FakeWindow::close_calls() const {
  std::lock_guard lock(mutex_);
  return closes_;
}
bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::shared_ptr<FakeApp> FakeApp::create(std::optional<std::filesystem::path> config_dir) {
  auto app = std::make_shared<FakeApp>();
  app->config_dir_ = std::move(config_dir);
  for (const char* label : {"main", "splash"}) {
    // The app owns its windows and they refer back weakly, which avoids an ownership cycle.
    app->windows_.emplace(label, std::make_shared<FakeWindow>(label, app));
  }
  return app;
}

void FakeApp::broadcast_event(std::string_view event, const json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
}

// Takes no lock here, because window() locks the mutex itself.
std::shared_ptr<WindowHandle> FakeApp::get_window(std::string_view label) { return window(std::string(label)); }

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeApp::events_named(const std::string& name) const {
  std::vector<RecordedEvent> out;
  for (auto& e : events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

CommandInvocation AnswerRecorder::invocation(std::shared_ptr<WindowHandle> window, std::string command, json args) {
  CommandInvocation inv;
  inv.window = std::move(window);
  inv.command = std::move(command);
  inv.args = std::move(args);
  inv.success_callback = 1;
  inv.error_callback = 2;
  // Shares ownership of the mutex and the list, so an answer that arrives after the recorder is
  // gone still has somewhere to go.
  inv.answer = [m = mutex_, a = answers_](const CommandAnswer& answer, std::uint64_t, std::uint64_t) {
    std::lock_guard lock(*m);
    a->push_back(answer);
  };
  return inv;
}

std::vector<CommandAnswer> AnswerRecorder::answers() const {
  std::lock_guard lock(*mutex_);
  return *answers_;
}

std::size_t AnswerRecorder::count() const {
  std::lock_guard lock(*mutex_);
  return answers_->size();
}

bool AnswerRecorder::wait_for_answers(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_for([&] { return count() >= n; }, timeout);
}

}  // namespace hml::testing
