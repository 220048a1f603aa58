// The shell's built-in updater: checks the operator's update endpoint, asks
// the player in its own dialogs, downloads the release, verifies its minisign
// signature with the compiled-in public key, installs it into the program
// folder and offers the restart. The page hears it through the status and
// download-progress events and may ask it to check or to install; in
// own-dialog mode it never sends the update-offered event.
//
// Threads: check() and install() block and run on a task-pool thread. One
// update attempt runs at a time: a check or install asked for while one runs
// is answered at once with the running one's status. The seams are called on
// the calling thread.
#pragma once

#include <chrono>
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

namespace hml::updater {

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
  // A request whose connection is not made, or that receives nothing, for
  // this long ends the attempt with ERROR.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
  // A release larger than this is not downloaded; the free-space reserve stops it earlier.
  std::uint64_t max_download = std::uint64_t{512} << 20;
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

  // Removes the downloads and work folders that earlier attempts, killed,
  // left beside the program folder; each is logged. Run at start, before the check.
  void remove_leftovers();

  // Routes a page's emitted event; other events are ignored. Starts the work on
  // the shared task pool. Callable from any thread.
  void on_page_event(std::string_view event);

 private:
  http::ClientProfile profile() const;
  Result<std::optional<UpdateManifest>> fetch_manifest();
  Result<void> download_and_install(const UpdateManifest& manifest);
  // Writes the release into the open file `fd`.
  Result<void> download(const std::string& url, int fd);
  void status(std::string_view word, std::optional<std::string> error = std::nullopt);
  // The run lock, unless an attempt runs: then the request is answered with
  // that attempt's status and the lock is not held.
  std::unique_lock<std::mutex> begin_attempt();

  const UpdaterConfig config_;
  Seams seams_;
  std::mutex run_mutex_;  // held by the running attempt
  std::mutex status_mutex_;
  std::string last_status_ = "PENDING";  // the running attempt's, for a request meanwhile
  std::mutex offered_mutex_;
  std::optional<UpdateManifest> offered_;
};

}  // namespace hml::updater
