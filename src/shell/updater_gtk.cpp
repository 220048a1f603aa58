/*
 * Runs the built-in updater behind GTK dialogs and restarts the launcher by replacing its own
 * process image. start_updater() reads the program's path and arguments, builds the configuration
 * and hands the updater its dialogs, event broadcast and restart. Update work runs on task-pool
 * threads while widgets are touched only in closures passed to run_on_main(), so questions wait on
 * a promise and download counts cross over in atomics. The updater is never destroyed, and so its
 * callbacks hold the app weakly.
 */
#include "shell/updater_gtk.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "main/main_thread.h"
#include "main/task_pool.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "shell/dialogs_gtk.h"
#include "shell/shell_app.h"
#include "updater/updater.h"

namespace hml::shell {
namespace {

namespace fs = std::filesystem;

// Blocks the calling task-pool thread on a question dialog of the main loop.
bool ask(const std::string& title, const std::string& text) {
  // Shared because both lambdas copy it, and a promise itself cannot be copied.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  run_on_main([answer, title, text] {
    show_message_dialog(title, text, "info", true, [answer](bool yes) { answer->set_value(yes); });
  });
  return future.get();
}

// Decimal megabytes with one digit: 536870912 bytes read "536.9 MB". Even the largest 64-bit count
// needs only 19 characters, which the buffer holds.
std::string size_text(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

class GtkUpdaterDialogs : public updater::Dialogs {
 public:
  // `trace` notes each question on stderr in test builds; empty otherwise.
  GtkUpdaterDialogs(std::string product, std::function<void(const std::string&)> trace)
      : product_(std::move(product)), trace_(std::move(trace)) {}

  bool ask_to_install(const std::string& version, const std::string& current, const std::string& notes) override {
    std::string text = "A new version of " + product_ + " is available.\n\nVersion " + version +
                       " is ready to install; you have " + current + ".\n\nWould you like to install it now?";
    if (!notes.empty()) text += "\n\nRelease notes:\n" + notes;
    return ask_traced("Update available", text);
  }

  void show_progress(const std::string& version) override {
    run_on_main([this, version] {
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window_), "Installing update");
      // Asks for no close button: closing would destroy the widgets that window_ and bar_ still
      // point to.
      gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
      gtk_window_set_default_size(GTK_WINDOW(window_), 360, -1);
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
      gtk_container_set_border_width(GTK_CONTAINER(box), 16);
      gtk_container_add(GTK_CONTAINER(box), gtk_label_new(("Installing " + product_ + " " + version).c_str()));
      bar_ = gtk_progress_bar_new();
      gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), TRUE);
      gtk_container_add(GTK_CONTAINER(box), bar_);
      gtk_container_add(GTK_CONTAINER(window_), box);
      attach_dialog(GTK_WINDOW(window_));
      gtk_widget_show_all(window_);
    });
  }

  // Stores the counts before posting, so that a redraw already posted but not yet started picks up
  // the newest ones.
  void progress(std::uint64_t received, std::optional<std::uint64_t> total) override {
    received_ = received;
    // Zero stands for an unknown total.
    total_ = total.value_or(0);
    // One redraw pending at a time: chunks arrive far faster than frames.
    if (update_posted_.exchange(true)) return;
    run_on_main([this] {
      // Cleared before the counts are read, so a chunk that comes after the read posts its own
      // redraw. Cleared afterwards, a chunk arriving in between would stay undrawn until the next
      // one.
      update_posted_ = false;
      if (!bar_) return;
      const std::uint64_t got = received_, all = total_;
      if (all > 0) {
        // With 30000000 of 120000000 bytes the bar stands at 0.25 and reads "30.0 MB of 120.0 MB".
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), static_cast<double>(got) / static_cast<double>(all));
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), (size_text(got) + " of " + size_text(all)).c_str());
      } else {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), size_text(got).c_str());
      }
    });
  }

  // Waits until the window is destroyed, so that a restart question asked next does not appear
  // beside it.
  void close_progress() override {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    run_on_main([this, done] {
      if (window_) gtk_widget_destroy(window_);
      window_ = nullptr;
      bar_ = nullptr;
      done->set_value();
    });
    future.get();
  }

  bool ask_to_restart(const std::string& version) override {
    return ask_traced("Update installed",
                      product_ + " " + version + " has been installed.\n\nWould you like to restart the launcher now?");
  }

 private:
  bool ask_traced(const std::string& title, const std::string& text) {
    // As a JSON string the text has its line breaks escaped, which keeps the note on one line.
    if (trace_) trace_("dialog " + title + ": " + json(text).dump());
    return ask(title, text);
  }

  const std::string product_;
  const std::function<void(const std::string&)> trace_;
  // Main thread only.
  GtkWidget* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> total_{0};
  // True from the posting of a redraw until that redraw starts.
  std::atomic<bool> update_posted_{false};
};

// The program's own path and its arguments, read while they still name the running version.
struct ProgramImage {
  fs::path exe;
  std::vector<std::string> args;
};

// An unreadable link leaves exe empty, which restart() then reports at its access() check; an
// unreadable command line leaves args empty.
ProgramImage current_image() {
  ProgramImage image;
  std::error_code ec;
  image.exe = fs::read_symlink("/proc/self/exe", ec);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends in a NUL: "app\0-v\0" gives "app" from 0 to 3, then "-v" from 4 to 6, and
  // start 7 ends the loop. Empty arguments are kept.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    image.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return image;
}

// Replaces the process with the program now installed at the same path. The
// web views' helpers (and anything else this process started) are ended and
// reaped first: the new program would never wait for them, so they would stay
// behind as zombies for as long as it runs.
void restart(const ProgramImage& image) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `image`, which must stay unchanged up to execv().
  for (const auto& a : image.args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(image.exe.c_str()));
  argv.push_back(nullptr);
  // Checked before the helpers are ended, since a launcher that cannot be replaced goes on running
  // and still needs its web views.
  if (::access(image.exe.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "cannot restart the launcher: %s\n", platform::os_error_text(errno).c_str());
    return;
  }
  platform::end_child_processes(std::chrono::seconds(2));
  // Replacing the process discards whatever stdio still has buffered.
  std::fflush(nullptr);
  ::execv(image.exe.c_str(), argv.data());
  // Reached only on failure, as a successful execv() does not return.
  std::fprintf(stderr, "cannot restart the launcher: %s\n", platform::os_error_text(errno).c_str());
}

}  // namespace

void start_updater(ShellApp& app) {
  HML_ASSERT_MAIN_THREAD();
  const AppContext& context = app.context();
  if (!context.updater.active) return;
  const ProgramImage image = current_image();
  updater::UpdaterConfig config = updater::config_from_context(context, image.exe.parent_path());
  const ShellOptions& options = app.options();
  if (!options.updater_endpoint.empty()) config.endpoint = options.updater_endpoint;
  if (!options.updater_public_key.empty()) config.public_key = options.updater_public_key;
  if (!options.updater_ca_file.empty()) config.trust.extra_ca_file = options.updater_ca_file;

  // A strong pointer in the never-destroyed updater would keep the app alive for good.
  std::weak_ptr<ShellApp> weak = app.shared_from_this();
  updater::Seams seams;
  std::function<void(const std::string&)> trace;
  if (options.trace_requests) {
    trace = [weak](const std::string& what) {
      if (auto a = weak.lock()) a->trace(what);
    };
  }
  seams.dialogs = std::make_shared<GtkUpdaterDialogs>(context.product_name, std::move(trace));
  const bool trace_status = options.trace_requests;
  seams.emit = [weak, trace_status](std::string_view event, const json& payload) {
    auto a = weak.lock();
    if (!a) return;
    // Only status events are noted, not the progress event that comes with each chunk.
    if (trace_status && event == updater::kStatusEvent) a->trace("updater status " + payload.dump());
    a->broadcast_event(event, payload);
  };
  seams.restart = [image] { restart(image); };
  // Lives as long as the process: page requests may come at any time.
  auto* instance = new updater::Updater(std::move(config), std::move(seams));
  app.on_page_emit([instance](std::string_view event, const json&) { instance->on_page_event(event); });
  // One task does both, so this check starts only after the leftovers have been dealt with.
  TaskPool::shared().spawn([instance] {
    instance->remove_leftovers();
    instance->check();
  });
}

}  // namespace hml::shell
