/*
 * Takes an update from the manifest request to the installed release. check() and install() both
 * hold the run lock from begin_attempt() for their whole length; check() stores a newer manifest
 * in offered_, where a later install() finds it. Both go through download_and_install(), which
 * downloads to a locked temporary file, verifies the signature on that open file and unpacks from
 * the same descriptor. Failures travel up as Result texts and become one ERROR status event at the
 * top.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "main/log.h"
#include "main/semver.h"
#include "main/task_pool.h"
#include "platform/os_error.h"
#include "updater/updater_install.h"
#include "updater/updater_leftovers.h"
#include "updater/updater_signature.h"
#include "updater/updater_space.h"

namespace hml::updater {
namespace fs = std::filesystem;
namespace {

// Replaces "{{name}}" and its URL-encoded form (hex digits of either case).
void put_in(std::string& text, std::string_view name, std::string_view value) {
  // `name` has to be lower case, as both forms are looked up in a lower-cased copy of the text.
  const std::string plain = "{{" + std::string(name) + "}}";
  const std::string encoded = "%7b%7b" + std::string(name) + "%7d%7d";
  for (const std::string* form : {&plain, &encoded}) {
    // Lower-casing keeps every position, so matches found here are cut out of `text`, whose own
    // case survives. In "/%7B%7Barch%7D%7D/Up" the match starts at 1 and is 16 long; "/" and the
    // value are appended, and "/Up" follows from 17.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string result;
    std::size_t from = 0;
    // The search goes on behind the match in the old text, so an inserted value is not searched
    // again in this pass.
    for (auto at = lower.find(*form); at != std::string::npos; at = lower.find(*form, from)) {
      result.append(text, from, at - from).append(value);
      from = at + form->size();
    }
    text = result.append(text, from, std::string::npos);
  }
}

// Whether `offered` is a greater semantic version than `current`; an offered
// text that is no semantic version is an error.
Result<bool> newer_than(std::string_view offered, std::string_view current) {
  // Equal versions are not newer, so the result is false for them too.
  auto a = parse_semver(offered);
  if (!a) return fail("the update manifest's version is invalid: " + a.error());
  auto b = parse_semver(current);
  if (!b) return fail("the current version is invalid: " + b.error());
  auto triple = [](const SemVer& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (triple(*a) != triple(*b)) return triple(*a) > triple(*b);
  // A release ranks above its own pre-releases: 1.2.0 is newer than 1.2.0-rc.1, not the other way
  // round. Two plain releases with equal numbers give false.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  // Pre-releases: identifiers left to right, numbers by value and below words.
  std::string_view x = a->pre, y = b->pre;
  // For "rc.10" against "rc.9" the first round finds "rc" equal and drops it, and the second
  // compares 10 with 9 as numbers and returns true. Compared as text, "10" would rank below "9".
  while (!x.empty() && !y.empty()) {
    auto dx = x.find('.'), dy = y.find('.');
    std::string_view px = x.substr(0, dx), py = y.substr(0, dy);
    std::uint64_t nx = 0, ny = 0;
    // An identifier counts as a number when from_chars reads it to its last character: "10" does,
    // "10a" does not.
    bool ix = std::from_chars(px.data(), px.data() + px.size(), nx).ptr == px.data() + px.size();
    bool iy = std::from_chars(py.data(), py.data() + py.size(), ny).ptr == py.data() + py.size();
    if (px != py) {
      if (ix && iy) return nx > ny;
      // One number and one word: the offered version is newer if its identifier is the word.
      if (ix != iy) return !ix;
      return px > py;
    }
    x = dx == std::string_view::npos ? std::string_view{} : x.substr(dx + 1);
    y = dy == std::string_view::npos ? std::string_view{} : y.substr(dy + 1);
  }
  // All shared identifiers are equal, so the longer list wins: "rc.1" is newer than "rc", while
  // "rc" against "rc" is not.
  return !x.empty();
}

// The whole value must be a number that fits: "1048576" is taken, but "10 MB" or an overflowing
// value counts as no length given.
std::optional<std::uint64_t> content_length(const http::Response& response) {
  auto value = response.header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// The download file, locked while open; removed, then closed, when it goes
// out of scope.
class DownloadFile {
 public:
  static Result<DownloadFile> create(const fs::path& install_dir) {
    // mkostemp() writes the chosen name into this string, which thereby becomes the file's path.
    std::string pattern = download_pattern(install_dir).string();
    // Close-on-exec keeps the descriptor out of programs this process starts, and out of the new
    // launcher after a restart.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create the download file: " + platform::os_error_text(errno));
    lock_work_file(fd);
    return DownloadFile(fs::path(pattern), fd);
  }
  // The source gets -1, so its destructor leaves alone the file that now belongs to the new
  // object.
  DownloadFile(DownloadFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (fd_ < 0) return;
    std::error_code ec;
    // Removed while still open, so the name is gone before closing ends the lock. An error is
    // dropped, as a destructor must not throw.
    fs::remove(path_, ec);
    ::close(fd_);
  }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  DownloadFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
};

}  // namespace

http::ClientProfile Updater::profile() const {
  // No limit on the whole request, since a large release may rightly take long; the connect and
  // stall limits end a dead one.
  return {.total_timeout = std::nullopt,
          .user_agent = "HMLauncher-Updater/" + config_.current_version,
          .trust = config_.trust,
          .headers = {},
          .connect_timeout = config_.connect_timeout,
          .stall_timeout = config_.stall_timeout};
}

// With version 1.2.0, "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.2.0".
std::string expand_endpoint(std::string_view endpoint, std::string_view version) {
  std::string url(endpoint);
  put_in(url, "target", kTarget);
  put_in(url, "arch", kArch);
  put_in(url, "current_version", version);
  return url;
}

UpdaterConfig config_from_context(const AppContext& context, fs::path install_dir) {
  UpdaterConfig c;
  c.active = context.updater.active;
  c.own_dialog = context.updater.builtin_dialog;
  // Only the first endpoint is used; with none configured the text stays empty.
  c.endpoint = context.updater.endpoints.empty() ? std::string() : context.updater.endpoints.front();
  c.public_key = context.updater.public_key;
  c.install_mode = std::string(context.updater.windows_install_mode);
  c.current_version = context.version_text;
  c.install_dir = std::move(install_dir);
  c.trust = http::build_trust_settings();
  return c;
}

Updater::Updater(UpdaterConfig config, Seams seams) : config_(std::move(config)), seams_(std::move(seams)) {}

void Updater::on_page_event(std::string_view event) {
  if (!config_.active) return;
  if (event == kCheckEvent) {
    // The task holds a bare `this`, so the updater must outlive every task it has spawned.
    TaskPool::shared().spawn([this] { check(); });
  } else if (event == kInstallEvent) {
    TaskPool::shared().spawn([this] { install(); });
  }
}

// Records the word before sending it, for begin_attempt() to repeat, and sends it with the mutex
// released, so that the receiver's code never runs under it.
void Updater::status(std::string_view word, std::optional<std::string> error) {
  {
    std::lock_guard lock(status_mutex_);
    last_status_ = word;
  }
  seams_.emit(kStatusEvent, json{{"status", word}, {"error", error ? json(*error) : json(nullptr)}});
}

// Has three outcomes: an error, an empty optional when there is nothing newer, or a manifest that
// is newer and has a release for this platform.
Result<std::optional<UpdateManifest>> Updater::fetch_manifest() {
  const std::string url = expand_endpoint(config_.endpoint, config_.current_version);
  auto client = http::make_client(profile());
  if (!client) return std::move(client).take_error();
  http::Fetched f = http::fetch(**client, {url, {{"Accept", "application/json"}}}, http::BodyAs::Bytes);
  if (f.failure == http::Fetched::Failure::Status) return fail("the update server answered " + f.error);
  if (!f.ok()) return fail("the update manifest cannot be fetched: " + f.error);
  // 204 means no content: the server has no update, and there is no body to parse.
  if (f.status == 204) return std::optional<UpdateManifest>{};
  auto manifest = parse_update_manifest(f.body);
  if (!manifest) return fail("the update manifest cannot be read: " + manifest.error());
  auto newer = newer_than(manifest->version, config_.current_version);
  if (!newer) return std::move(newer).take_error();
  // Tested before the platform entry, so an equal or older manifest without a release for this
  // platform still counts as up to date.
  if (!*newer) return std::optional<UpdateManifest>{};
  if (!manifest->platforms.linux_x86_64)
    return fail("the update manifest offers no release for " + std::string(kUpdatePlatformKey));
  return std::optional<UpdateManifest>(std::move(manifest).value());
}

void Updater::remove_leftovers() {
  // Qualified, as the plain name would find this member function instead.
  const Leftovers found = updater::remove_leftovers(config_.install_dir);
  for (const fs::path& path : found.restored)
    launcher_log(LogLevel::INFO, "Put back what an interrupted update had moved: " + path.string());
  for (const fs::path& path : found.removed)
    launcher_log(LogLevel::INFO, "Removed what an interrupted update left: " + path.string());
  for (const fs::path& path : found.kept)
    launcher_log(LogLevel::WARNING,
                 "Kept what an interrupted update left, as it holds files of yours: " + path.string());
}

// The caller must keep the returned lock in a variable for the whole attempt, since destroying it
// lets the next one in. A new attempt's PENDING is only recorded here; download_and_install()
// sends it. A request during an install after a verified download is answered with "DOWNLOADED".
std::unique_lock<std::mutex> Updater::begin_attempt() {
  std::unique_lock run(run_mutex_, std::try_to_lock);
  std::string word = "PENDING";
  {
    std::lock_guard lock(status_mutex_);
    if (run.owns_lock())
      last_status_ = word;
    else
      word = last_status_;
  }
  if (!run.owns_lock()) seams_.emit(kStatusEvent, json{{"status", word}, {"error", nullptr}});
  return run;
}

void Updater::check() {
  if (!config_.active) return;
  auto run = begin_attempt();
  if (!run.owns_lock()) return;
  auto found = fetch_manifest();
  if (!found) return status("ERROR", found.error());
  if (!*found) return status("UPTODATE");
  const UpdateManifest manifest = **found;
  {
    // Stored before the page or the player hears of it, as install() takes its manifest from here.
    std::lock_guard lock(offered_mutex_);
    offered_ = manifest;
  }
  if (!config_.own_dialog) {
    seams_.emit(kUpdateAvailableEvent,
                json{{"version", manifest.version}, {"date", manifest.pub_date}, {"body", manifest.notes}});
    return;
  }
  // A refusal ends the attempt without a status event; offered_ keeps the manifest, so a page can
  // still ask for install().
  if (!seams_.dialogs->ask_to_install(manifest.version, config_.current_version, manifest.notes)) return;
  if (auto r = download_and_install(manifest); !r) return status("ERROR", r.error());
  if (seams_.dialogs->ask_to_restart(manifest.version)) seams_.restart();
}

// Works on a copy of the offer, so offered_mutex_ is not held during the download. Unlike check(),
// it ends without a restart question.
void Updater::install() {
  if (!config_.active) return;
  auto run = begin_attempt();
  if (!run.owns_lock()) return;
  std::optional<UpdateManifest> manifest;
  {
    std::lock_guard lock(offered_mutex_);
    manifest = offered_;
  }
  if (!manifest) return status("ERROR", "no update has been offered");
  if (auto r = download_and_install(*manifest); !r) return status("ERROR", r.error());
}

Result<void> Updater::download(const std::string& url, int fd) {
  auto client = http::make_client(profile());
  if (!client) return fail(client.error());
  // A failure after this long without data is the stall limit's.
  auto last_data = std::chrono::steady_clock::now();
  // Words a failure by the time since data last came, or since the start if none has. With a 30 s
  // limit, a break 2 s after a chunk reports the transport's error, and one after 30 s reports a
  // stall.
  auto failed = [&](std::string_view what, const std::string& error) {
    if (std::chrono::steady_clock::now() - last_data >= config_.stall_timeout)
      return fail("the release download stalled: nothing arrived for " + std::to_string(config_.stall_timeout.count()) +
                  " s");
    return fail(std::string(what) + error);
  };
  auto response = (*client)->get({url, {}});
  if (!response) return failed("the release cannot be downloaded: ", response.error());
  if (const std::uint16_t code = (*response)->status(); code < 200 || code > 299)
    return fail("the release download answered " + http::status_text(code));
  const auto total = content_length(**response);
  const std::string too_large = "the release download is larger than the limit of " + size_text(config_.max_download);
  // A stated length over the limit is refused before anything is written; without one, the test on
  // each chunk has to catch it.
  if (total && *total > config_.max_download) return fail(too_large);
  SpaceReserve space("downloading");
  if (auto r = space.start(fd); !r) return r;
  std::uint64_t received = 0;
  while (true) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return failed("the release download failed: ", chunk.error());
    if (chunk->empty()) break;
    last_data = std::chrono::steady_clock::now();
    // `received` never exceeds the limit, so the subtraction cannot wrap, as a sum might. With a
    // limit of 536870912 and 536870000 received, 912 bytes remain and a chunk of 1000 is refused.
    if (chunk->size() > config_.max_download - received) return fail(too_large);
    if (auto r = space.take(fd, chunk->size()); !r) return r;
    // write() may take only part: if 10000 of 16384 bytes go out, the next round writes the other
    // 6384. An interrupted call is repeated.
    for (std::string_view rest = *chunk; !rest.empty();) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("cannot write the download file: " + platform::os_error_text(errno));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    received += chunk->size();
    seams_.emit(kDownloadProgressEvent,
                json{{"chunkLength", chunk->size()}, {"contentLength", total ? json(*total) : json(nullptr)}});
    seams_.dialogs->progress(received, total);
  }
  // Catches a body that ended early but without a transport error.
  if (total && received != *total)
    return fail("the release download ended after " + std::to_string(received) + " of " + std::to_string(*total) +
                " bytes");
  return {};
}

Result<void> Updater::download_and_install(const UpdateManifest& manifest) {
  if (config_.install_mode != "passive") return fail("unknown installer mode " + config_.install_mode);
  // fetch_manifest() lets no manifest through without this entry, and both callers get theirs from
  // it.
  const UpdatePlatform& release = *manifest.platforms.linux_x86_64;
  // Nothing is downloaded beside, or removed from, a folder that is not the launcher's own.
  if (auto own = check_program_folder(config_.install_dir); !own) return own;
  status("PENDING");
  // Passive: unattended, with only the progress dialog.
  seams_.dialogs->show_progress(manifest.version);
  // Closes the progress window on every return below. Declared before `file`, it is destroyed
  // after it, so the download file is already removed when the window goes.
  struct CloseProgress {
    Dialogs& d;
    ~CloseProgress() { d.close_progress(); }
  } close_progress{*seams_.dialogs};

  const fs::path dir = config_.install_dir;
  auto file = DownloadFile::create(dir);
  if (!file) return std::move(file).take_error();
  // Before the download, which would be in vain.
  if (auto r = check_replaceable(dir); !r) return r;
  if (auto r = download(release.url, file->fd()); !r) return r;
  // Nothing of the release is unpacked before its signature verifies, and what
  // is unpacked is the open file that verified, not whatever its name names now.
  if (auto v = verify_release(config_.public_key, release.signature, file->fd()); !v) return v;
  // Sent only once the signature has verified, not when the last byte arrives.
  status("DOWNLOADED");
  if (auto r = install_release(file->fd(), dir); !r) return r;
  status("DONE");
  return {};
}

}  // namespace hml::updater
