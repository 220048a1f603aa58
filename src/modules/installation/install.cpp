/*
 * Brings a game folder into line with the manifest of the content host. A run downloads the
 * manifest, looks over the Data folder and then takes one of two ways: with no issues found it
 * compares only file lengths, otherwise it checks each entry by presence, length and digest. Both
 * ways collect the entries to fetch in one shared list, which the repair step downloads one by
 * one, with several attempts for each. Progress and completion go out as events through the
 * application handle, while failures travel back as a `Result` and end the run.
 */
#include "modules/installation/install.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "main/log.h"
#include "main/record.h"
#include "modules/installation/game_manifest.h"
#include "platform/files.h"
#include "platform/game_files.h"
#include "platform/os_error.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;
using enum LogLevel;

// One missing folder is enough to send the run to the full verification. A folder and the pak file
// in it are tested separately, so a missing `Data/Sounds` can add two issues.
constexpr std::array<std::string_view, 6> kCriticalDataFolders{"Data/Animations", "Data/Dialogs", "Data/Sounds",
                                                               "Data/Strings",    "Data/World",   "Data/ui"};
// These names are compared with the manifest's paths character by character. A name the manifest
// lacks is not checked, because there is no expected size for it.
constexpr std::array<std::string_view, 5> kCriticalDataFiles{
    "Data/data.pak", "Data/Sounds/Sounds.pak", "Data/World/World.pak", "Data/ui/ui.pak", "Data/Strings/Strings.pak"};

// Whether the manifest path lies in one of the program folders.
bool in_program_folder(std::string_view path) {
  // The character after the prefix must be a separator: for a folder "abc", "abc/x" matches but
  // "abcd/x" does not. The length test comes first, since it keeps the index `folder.size()`
  // inside the path.
  for (std::string_view folder : platform::kProgramFolders) {
    if (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
        (path[folder.size()] == '/' || path[folder.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

// Nearest integer, halves away from zero, held to the u32 range.
std::uint64_t rounded_percent(std::uint64_t part, std::uint64_t whole) {
  // 1 of 3 gives 33, 2 of 3 gives 67, and 1 of 8 is 12.5 and gives 13.
  double v = std::round(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
  // Written as a negation so that the NaN of 0 / 0 also ends here as 0; `v <= 0` would let it
  // through to the cast.
  if (!(v > 0)) return 0;
  // A nonzero part of a zero whole is infinity. It must be capped before the cast, because
  // converting a double that does not fit the integer type is undefined.
  if (v > 4294967295.0) return 4294967295ULL;
  return static_cast<std::uint64_t>(v);
}

// The state of one run, meant for a single call of `run()`: the issue and repair lists are only
// appended to and never cleared. `client_` and `folder_` are null until `run()` sets them, and the
// other private methods count on that.
class InstallRun {
 public:
  // `root_` is built from the member `install_path_`, not from the parameter, which has been moved
  // from by then. This works because `install_path_` is declared before `root_` and members are
  // initialised in the order of declaration.
  InstallRun(std::shared_ptr<AppHandle> app, std::string install_path, const http::Site& site, Clock& clock)
      : app_(std::move(app)),
        install_path_(std::move(install_path)),
        root_(install_path_),
        site_(site),
        clock_(clock) {}

  Result<void> run() {
    launcher_log(INFO, "Starting manifest-based install/repair process for path: " + install_path_);
    // The root folder has to be there already; the run creates folders only for entries beneath
    // it.
    if (!platform::path_exists(root_)) return fail("Install path does not exist: " + install_path_);
    auto client = http::make_client(install_profile(site_.trust));
    if (!client) return fail("Failed to create HTTP client: " + client.error());
    client_ = std::move(client).value();
    folder_ = std::make_unique<platform::GameFolder>(root_);

    if (auto r = fetch_game_manifest(); !r) return r;
    // This step cannot fail the run. What it leaves in `data_issues_` only decides which of the
    // two ways follows.
    check_data_folder();
    if (data_issues_.empty()) {
      // True means that the scan found nothing to do and has already sent the completion event. On
      // false the list is filled and control falls through to the common end.
      if (scan_new_or_changed_files()) return {};
    } else {
      verify_all_files();
    }
    return end_of_verification();
  }

 private:
  void progress(std::string_view text) { broadcast("install_progress", json(std::string(text))); }
  void percent(std::uint64_t v) { broadcast("install_percent", json(v)); }
  void broadcast(std::string_view event, const json& payload) {
    // Without an application handle the events are dropped and the run does its work all the same.
    if (app_) app_->broadcast_event(event, payload);
  }

  // Calls on `folder_` get this form of the path, and `repair_files` relies on it when it looks
  // for the last '/'. Messages and the download address keep the manifest's own spelling.
  static std::string relative(std::string_view path) { return with_forward_slashes(path); }

  Result<void> fetch_game_manifest() {
    launcher_log(INFO, "Downloading game manifest...");
    progress("Downloading manifest...");
    http::Fetched answer = http::fetch(*client_, {manifest_url(site_.origin), {}}, http::BodyAs::Text);
    // Tested ahead of `ok()`, which would otherwise report a body that broke off under the general
    // download message.
    if (answer.failure == http::Fetched::Failure::Read) {
      return fail("Failed to read manifest response: " + answer.error);
    }
    if (!answer.ok()) {
      const char* http_part = answer.failure == http::Fetched::Failure::Status ? "HTTP " : "";
      std::string e = "Failed to download manifest: " + std::string(http_part) + answer.error;
      launcher_log(ERROR, e);
      return fail(e);
    }
    const std::string& text = answer.body;
    launcher_log(DEBUG, "Manifest downloaded, size: " + std::to_string(text.size()) + " bytes");
    auto manifest = parse_game_manifest(text);
    if (!manifest) {
      launcher_log(ERROR, "Failed to parse manifest JSON: " + manifest.error());
      // The returned error carries the entire response text, while the log line above has only the
      // parser's message.
      return fail("Failed to parse manifest: " + manifest.error() + ". Raw response: " + text);
    }
    manifest_ = std::move(manifest).value();
    launcher_log(INFO, "Manifest loaded with " + std::to_string(manifest_.size()) + " files");
    return {};
  }

  // Reports through `data_issues_` alone. Absent files, absent folders and wrong sizes count as
  // issues; no digest is computed here.
  void check_data_folder() {
    launcher_log(INFO, "Starting smart file verification...");
    progress("Quick Data folder integrity check...");
    if (!folder_->exists("Data")) {
      launcher_log(WARNING, "Data folder is missing - full repair needed");
      data_issues_.emplace_back("Data folder missing");
      // One issue suffices: with Data gone, each test below would only repeat the same finding.
      return;
    }
    for (std::string_view folder : kCriticalDataFolders) {
      if (folder_->exists(std::string(folder))) continue;
      launcher_log(WARNING, "Critical Data subfolder missing: " + std::string(folder));
      data_issues_.push_back(std::string(folder) + " missing");
    }
    for (std::string_view name : kCriticalDataFiles) {
      // Points into `manifest_`, which does not change after it has been loaded. If a path occurs
      // twice, the first entry counts.
      const GameFile* entry = nullptr;
      for (const GameFile& f : manifest_) {
        if (f.path == name) {
          entry = &f;
          break;
        }
      }
      if (!entry) continue;
      const std::string rel = relative(entry->path);
      if (!folder_->exists(rel)) {
        launcher_log(WARNING, "Critical Data file missing: " + std::string(name));
        data_issues_.push_back(std::string(name) + " missing");
        continue;
      }
      auto length = folder_->length(rel);
      // A length that cannot be read is no issue at this point. If the quick scan follows, it
      // lists such a file for repair.
      if (length && *length != entry->size) {
        launcher_log(WARNING, "Critical Data file size mismatch: " + std::string(name) + " (expected: " +
                                  std::to_string(entry->size) + ", actual: " + std::to_string(*length) + ")");
        data_issues_.push_back(std::string(name) + " corrupted");
      }
    }
  }

  // The quick way; true when the run ended here.
  bool scan_new_or_changed_files() {
    launcher_log(INFO, "Data folder integrity check passed - now checking for new/updated files...");
    progress("Checking for new files...");
    const std::uint64_t n = manifest_.size();
    std::uint64_t i = 0;
    for (const GameFile& f : manifest_) {
      // Counted before the tests, so `i` includes the current entry and equals `n` at the last
      // one.
      ++i;
      // One reading of the metadata answers both questions: this scan stands
      // for a whole installation and its cost is these calls.
      const auto length = folder_->length(relative(f.path));
      // No length stands for a missing file as well as for one whose metadata cannot be read; both
      // are downloaded again.
      if (!length) {
        launcher_log(INFO, "New file detected: " + f.path);
        files_to_repair_.push_back(f);
      } else if (*length != f.size) {
        launcher_log(INFO, "File size changed: " + f.path + " (expected: " + std::to_string(f.size) +
                               ", actual: " + std::to_string(*length) + ")");
        files_to_repair_.push_back(f);
      }
      // The scan fills only the first half of the bar: entry 1000 of 4000 gives 12.5, cut to 12. A
      // manifest with fewer than 1000 entries sends no percentage from this loop.
      if (i % 1000 == 0) {
        percent(static_cast<std::uint64_t>(static_cast<double>(i) / static_cast<double>(n) * 50.0));
      }
    }
    if (!files_to_repair_.empty()) {
      launcher_log(INFO, "Found " + std::to_string(files_to_repair_.size()) +
                             " files that need updating - proceeding with selective repair");
      return false;
    }
    // This branch sends its own 100 percent and `install_complete`. The caller must therefore
    // return without `finish_install`, or the completion event would go out twice.
    launcher_log(SUCCESS, "All files verified - no updates needed!");
    progress("All files verified - game is ready!");
    percent(100);
    broadcast("install_complete", json("Game files verified successfully!"));
    launcher_log(INFO, "Smart verification complete - no repairs needed");
    return true;
  }

  // Goes through the whole manifest even after bad files turn up, so that the repair starts with
  // the complete list and its final count.
  void verify_all_files() {
    launcher_log(WARNING, "Data folder integrity check failed - " + std::to_string(data_issues_.size()) +
                              " issues found: " + record::debug_form(data_issues_));
    launcher_log(INFO, "Performing full file verification and repair...");
    progress("Data folder issues detected - performing full verification...");
    const std::uint64_t n = manifest_.size();
    std::uint32_t verified = 0;
    for (const GameFile& f : manifest_) {
      if (const char* reason = repair_reason(f)) {
        files_to_repair_.push_back(f);
        launcher_log(WARNING, "File needs repair: " + f.path + " (" + reason + ")");
      }
      // Good and bad entries both count, so the figure reaches `n`. Because of rounding, 100% can
      // show before the end: 399 of 400 is 99.75 and gives 100.
      ++verified;
      const std::uint64_t v = rounded_percent(verified, n);
      percent(v);
      progress("Verifying files: " + std::to_string(v) + "% (" + std::to_string(verified) + "/" + std::to_string(n) +
               ")");
      // One millisecond for each ten entries: a manifest of 50,000 entries asks for 5 seconds of
      // sleep in total.
      if (verified % 10 == 0) clock_.sleep(std::chrono::milliseconds(1));
    }
  }

  // Why the entry needs a download, or nullptr when it is good.
  const char* repair_reason(const GameFile& f) {
    // The tests run from cheap to costly, so a file of the wrong length is never read for its
    // digest. The reasons are string literals and stay valid for the caller.
    const std::string rel = relative(f.path);
    if (!folder_->exists(rel)) {
      launcher_log(DEBUG, "File missing: " + f.path);
      return "missing";
    }
    const auto meta = folder_->length(rel);
    if (!meta) {
      launcher_log(WARNING, "Cannot read file metadata: " + f.path + " (" +
                                platform::os_error_text(folder_->last_error()) + ")");
      return "metadata_error";
    }
    const std::uint64_t length = *meta;
    if (length != f.size) {
      launcher_log(DEBUG, "File size mismatch: " + f.path + " (expected: " + std::to_string(f.size) +
                              ", actual: " + std::to_string(length) + ")");
      return "size_mismatch";
    }
    auto digest = hash_file_hex(*folder_, rel);
    // A file that cannot be read is put on the repair list instead of ending the run.
    if (!digest) {
      launcher_log(WARNING, "Cannot read file for hash check: " + f.path + " (" + digest.error() + ")");
      return "unreadable";
    }
    // The digests are compared as text, so both sides need the same letter case.
    if (*digest != f.hash) {
      launcher_log(DEBUG, "File hash mismatch: " + f.path + " (expected: " + f.hash + ", actual: " + *digest + ")");
      return "hash_mismatch";
    }
    return nullptr;
  }

  // The common end of both ways. A count of zero comes only from the full verification, since the
  // quick scan has ended the run itself in that case.
  Result<void> end_of_verification() {
    const std::size_t k = files_to_repair_.size();
    launcher_log(INFO, "File verification complete: " + std::to_string(k) + "/" + std::to_string(manifest_.size()) +
                           " files need repair");
    if (k == 0) {
      launcher_log(SUCCESS, "No files need repair - all files are up to date!");
      progress("All files verified and up to date!");
      percent(100);
      return finish_install();
    }
    launcher_log(INFO, "Starting repair of " + std::to_string(k) + " files...");
    // On failure `finish_install` is skipped, so pages get no `install_complete`; the caller
    // learns of it through the result.
    if (auto r = repair_files(); !r) return r;
    return finish_install();
  }

  // Works through the list in order and stops at the first entry that cannot be fetched. Files
  // replaced before that stay in place, so a later run finds them already up to date.
  Result<void> repair_files() {
    const std::uint64_t k = files_to_repair_.size();
    std::uint32_t repaired = 0;
    for (const GameFile& f : files_to_repair_) {
      const std::string rel = relative(f.path);
      const fs::path p = root_ / rel;
      // "Data/ui/ui.pak" needs the folder "Data/ui"; an entry directly in the root has no slash
      // and needs none. A folder that cannot be created ends the run at once, without further
      // attempts.
      if (const auto slash = rel.rfind('/'); slash != std::string::npos) {
        if (auto made = folder_->create_folders(rel.substr(0, slash)); !made) {
          std::string e = "Failed to create directory " + p.parent_path().string() + ": " + made.error();
          launcher_log(ERROR, e);
          return fail(e);
        }
      }
      const std::string address = game_file_url(site_.origin, f.path);
      launcher_log(INFO, "Downloading: " + f.path + " from " + address);
      progress("Downloading: " + f.path);

      const std::string max = std::to_string(kMaxAttempts);
      // The loop has no condition of its own: it ends by the `break` after a success or by the
      // return at the last attempt. Five attempts have four pauses of 3 seconds between them, 12
      // seconds at most for one file.
      for (unsigned attempt = 1;; ++attempt) {
        launcher_log(DEBUG, "Download attempt " + std::to_string(attempt) + "/" + max + " for " + f.path);
        auto r = download_game_file(f, address, rel);
        if (r) {
          launcher_log(SUCCESS, "Successfully downloaded and verified: " + f.path);
          break;
        }
        launcher_log(WARNING, "Download failed for " + f.path + " (attempt " + std::to_string(attempt) + "/" + max +
                                  "): " + r.error());
        // Tested before the pause, so the final failure is reported without another wait.
        if (attempt == kMaxAttempts) {
          std::string e = "Failed to download " + f.path + " after " + max + " attempts: " + r.error();
          launcher_log(ERROR, e);
          return fail(e);
        }
        launcher_log(INFO, "Retrying in " + std::to_string(kRetryPause.count()) + " seconds...");
        clock_.sleep(kRetryPause);
      }

      // Reached only after a success, so the count equals `k` at the last entry and the percentage
      // ends at 100.
      ++repaired;
      const std::uint64_t v = rounded_percent(repaired, k == 0 ? 1 : k);
      percent(v);
      progress("Repairing files: " + std::to_string(v) + "% (" + std::to_string(repaired) + "/" + std::to_string(k) +
               ")");
    }
    launcher_log(SUCCESS, "Successfully repaired " + std::to_string(k) + " files");
    return {};
  }

  // One attempt. The body goes to a temporary file beside the entry's file and
  // replaces it only once its length and digest match: a failed attempt leaves
  // the file as it was and removes its temporary file.
  Result<void> download_game_file(const GameFile& f, const std::string& address, const std::string& rel) {
    http::Fetched answer = http::fetch(*client_, {address, {}}, http::BodyAs::Stream);
    if (!answer.ok()) {
      const char* http_part = answer.failure == http::Fetched::Failure::Status ? "HTTP " : "";
      return fail("Failed to download " + f.path + ": " + http_part + answer.error);
    }
    // Refers into `answer`, which has to live until the last chunk has been read.
    http::Response& response = *answer.answer;

    // Linux runs only files marked executable: the client in its program folder must be.
    auto out = folder_->begin_replacement(rel, in_program_folder(f.path));
    if (!out) return fail("Failed to create file " + f.path + ": " + out.error());
    // The read-back for the digest follows the writes instead of waiting for the end.
    FollowingDigest follower(out->open_for_reading());
    // Locals are destroyed in reverse order, so on each return below the follower goes before
    // `out`, whose file it reads.
    std::uint64_t written = 0;
    for (;;) {
      auto chunk = response.next_chunk();
      if (!chunk) return fail("Error reading chunk for " + f.path + ": " + chunk.error());
      // An empty chunk marks the end of the body, not an error.
      if (chunk->empty()) break;
      if (auto w = out->write_all(*chunk); !w) return fail("Failed to write to " + f.path + ": " + w.error());
      written += chunk->size();
      // Told only after the write has succeeded, with the running total, so the follower is never
      // pointed at bytes that are not in the file yet.
      follower.written(written);
    }
    // The length is compared first, so a body that was cut short is reported as such and not as a
    // hash mismatch.
    if (written != f.size) {
      return fail("Downloaded file size mismatch for " + f.path + ": expected " + std::to_string(f.size) + ", got " +
                  std::to_string(written));
    }
    auto digest = follower.finish();
    if (!digest) return fail("Failed to verify downloaded file hash for " + f.path + ": " + digest.error());
    if (*digest != f.hash) {
      return fail("Downloaded file hash mismatch for " + f.path + ": expected " + f.hash + ", got " + *digest);
    }
    // Comes last on purpose: it puts the new file in place, so both checks must have passed by
    // now.
    if (auto placed = out->commit(); !placed) return fail("Failed to create file " + f.path + ": " + placed.error());
    return {};
  }

  // Sends no percentage, because both paths to it have already sent 100.
  Result<void> finish_install() {
    progress("All files verified and repaired!");
    broadcast("install_complete", json("Game installation/repair completed successfully!"));
    launcher_log(INFO, "Install/repair process complete");
    return {};
  }

  std::shared_ptr<AppHandle> app_;
  std::string install_path_;
  fs::path root_;
  // Held by reference like the clock, so the caller's objects must outlive the run.
  const http::Site& site_;
  Clock& clock_;
  std::unique_ptr<http::Client> client_;
  std::unique_ptr<platform::GameFolder> folder_;
  std::vector<GameFile> manifest_;
  std::vector<std::string> data_issues_;
  // Copies of manifest entries, filled by one of the two ways and read by the repair.
  std::vector<GameFile> files_to_repair_;
};

}  // namespace

Result<void> install_game(std::shared_ptr<AppHandle> app, const std::string& install_path, const http::Site& site,
                          Clock& clock) {
  // The temporary lives until `run()` has returned, so its references to the caller's arguments
  // stay valid throughout.
  return InstallRun(std::move(app), install_path, site, clock).run();
}

}  // namespace hml::installation
