// The shell's built-in updater: checks the operator's update endpoint, asks
// the player in its own dialogs, downloads the release, verifies its minisign
// signature with the compiled-in public key, installs it into the program
// folder and offers the restart. The page hears it through the status and
// download-progress events and may ask it to check or to install; in
// own-dialog mode it never sends the update-offered event.
//
// Threads: check() and install() block and run on a task-pool thread; they
// are serialised, so one update attempt runs at a time. The seams are called
// on that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "main/app_context.h"
#include "main/result.h"
#include "main/strict_json.h"
#include "modules/launcher_updater/update_manifest.h"

namespace hml::shell::updater {

// The page-side names of the updater's events.
inline constexpr std::string_view kCheckEvent = "hml-updater-check";
inline constexpr std::string_view kInstallEvent = "hml-updater-install";
inline constexpr std::string_view kUpdateAvailableEvent = "hml-updater-update-available";
inline constexpr std::string_view kStatusEvent = "hml-updater-status";
inline constexpr std::string_view kDownloadProgressEvent = "hml-updater-download-progress";

// The values put in for the endpoint's placeholders on this build.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";

// The player's side of the updater: native dialogs. Each call blocks the
// calling task-pool thread until the dialog has been answered or shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual bool ask_to_install(const std::string& version, const std::string& current, const std::string& notes) = 0;
  virtual void show_progress(const std::string& version) = 0;
  // Received bytes of `total` (nothing when the server did not say).
  virtual void progress(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
  virtual void close_progress() = 0;
  virtual bool ask_to_restart(const std::string& version) = 0;
};

struct UpdaterConfig {
  bool active = true;
  bool own_dialog = true;
  std::string endpoint;  // as stored: placeholders may be URL-encoded
  std::string public_key;
  std::string install_mode = "passive";
  std::string current_version;
  std::filesystem::path install_dir;  // the installed program folder
  http::TrustSettings trust;
};

struct Seams {
  std::shared_ptr<Dialogs> dialogs;
  std::function<void(std::string_view event, const json& payload)> emit;
  std::function<void()> restart;  // replaces the process; returns only when it failed
};

// The endpoint with its placeholders put in, encoded or not.
std::string expand_endpoint(std::string_view endpoint, std::string_view version);

// The configuration of the application context for a program in `install_dir`.
UpdaterConfig config_from_context(const AppContext& context, std::filesystem::path install_dir);

class Updater {
 public:
  Updater(UpdaterConfig config, Seams seams);

  // The own-dialog flow: check, ask, download, verify, install, offer the restart.
  void check();
  // Downloads and installs the release of the last check that offered one.
  void install();

  // Routes a page's emitted event; other events are ignored. Starts the work on
  // the shared task pool. Callable from any thread.
  void on_page_event(std::string_view event);

 private:
  http::ClientProfile profile() const;
  Result<std::optional<UpdateManifest>> fetch_manifest();
  Result<void> download_and_install(const UpdateManifest& manifest);
  Result<std::filesystem::path> download(const std::string& url, const std::filesystem::path& into);
  void status(std::string_view word, std::optional<std::string> error = std::nullopt);

  const UpdaterConfig config_;
  Seams seams_;
  std::mutex run_mutex_;  // one attempt at a time
  std::mutex offered_mutex_;
  std::optional<UpdateManifest> offered_;
};

}  // namespace hml::shell::updater
