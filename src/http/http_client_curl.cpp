// libcurl back end of the HTTPS client. Each client owns one multi handle, so
// its connection cache carries over from request to request; each request runs
// on a fresh easy handle that the response drives on the caller's thread until
// the body ends. The trust store and the TLS session cache belong to the trust
// settings, not to a client: they are built once per process and shared by
// every client with the same settings, on any thread.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "http/http_client.h"

namespace hml::http {
namespace {

// The body is pulled in pieces; past this much unread data the transfer pauses.
constexpr std::size_t kMaxPending = 1 << 20;
constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What tells one version of the extra CA file from another.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Result<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read CA file " + path + ": " + std::strerror(errno));
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The certificates of the system's bundle and folder, as libcurl would load them.
void add_system_certificates(X509_STORE* store) {
  CURL* probe = curl_easy_init();
  if (!probe) return;
  const char* file = nullptr;
  const char* folder = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
  // A system without a bundle trusts only the extra CAs; verification stays on.
  if (file && *file) X509_STORE_load_file(store, file);
  if (folder && *folder) X509_STORE_load_path(store, folder);
  curl_easy_cleanup(probe);
  ERR_clear_error();
}

Result<void> add_ca_file(X509_STORE* store, const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return fail("cannot read CA file " + path + ": " + std::strerror(errno));
  std::size_t count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A certificate the system already trusts is refused harmlessly.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as an error
  if (count == 0) return fail("no certificate in CA file " + path);
  return {};
}

// The trust of one TrustSettings value: the store every connection verifies
// against and the share handle that keeps TLS sessions and name lookups. A
// resumed session skips the certificate check, so sessions are shared only
// among connections verified against this very store, never across settings.
// Used from any thread; the share's data is guarded by the locks below.
class SharedTrust {
 public:
  static Result<std::shared_ptr<SharedTrust>> build(const std::string& extra_ca_file) {
    auto trust = std::make_shared<SharedTrust>();
    trust->store_.reset(X509_STORE_new());
    if (!trust->store_) return fail("cannot create the certificate store");
    add_system_certificates(trust->store_.get());
    if (!extra_ca_file.empty()) {
      if (auto r = add_ca_file(trust->store_.get(), extra_ca_file); !r) return std::move(r).take_error();
    }
    // As libcurl does by default: a trusted intermediate may end a chain.
    X509_STORE_set_flags(trust->store_.get(), X509_V_FLAG_PARTIAL_CHAIN);

    trust->share_ = curl_share_init();
    CURLSH* sh = trust->share_;
    if (!sh || curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &SharedTrust::lock) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &SharedTrust::unlock) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_USERDATA, trust.get()) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      return fail("cannot initialise the shared TLS session cache");
    }
    return trust;
  }

  ~SharedTrust() {
    if (share_) curl_share_cleanup(share_);
  }

  // Makes the transfer verify against this store and use this session cache.
  // Verification itself is switched on by the caller and never off.
  Result<void> attach(CURL* easy) {
    const bool ok = curl_easy_setopt(easy, CURLOPT_SHARE, share_) == CURLE_OK &&
                    // libcurl's own loading of the bundle per connection is what this store replaces.
                    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)) == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &SharedTrust::install_store) == CURLE_OK &&
                    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
    if (!ok) return fail("cannot apply the trust settings");
    return {};
  }

 private:
  // Called by libcurl on the transfer's thread for every new TLS context.
  // (No TLS read-ahead: data buffered inside OpenSSL is invisible to curl's
  // socket polling and would stall transfers.)
  static CURLcode install_store(CURL*, void* ssl_ctx, void* self) {
    X509_STORE* store = static_cast<SharedTrust*>(self)->store_.get();
    if (!X509_STORE_up_ref(store)) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedTrust*>(self)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedTrust*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  StorePtr store_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// The process's trust, one per extra CA file; a file that changed on disk is
// read again. Entries live until the process ends.
Result<std::shared_ptr<SharedTrust>> shared_trust(const TrustSettings& settings) {
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<SharedTrust> trust;
  };
  static std::mutex mutex;
  static auto* registry = new std::map<std::string, Entry>;  // never destroyed: clients may outlive main

  const std::string& path = settings.extra_ca_file;
  FileStamp stamp;
  if (!path.empty()) {
    auto s = stamp_of(path);
    if (!s) return std::move(s).take_error();
    stamp = *s;
  }
  std::lock_guard lock(mutex);
  if (auto it = registry->find(path); it != registry->end() && it->second.stamp == stamp) return it->second.trust;
  auto trust = SharedTrust::build(path);
  if (!trust) return std::move(trust).take_error();
  (*registry)[path] = Entry{stamp, *trust};
  return trust;
}

// The body buffers of a response. A client hands the same pair to one
// response after another: fresh ones for every file cost a page fault per page
// and a trim of the heap per request, more than the transfer itself.
struct BodyBuffers {
  std::string pending;
  std::string chunk;
};

struct Core {
  CURLM* multi = nullptr;
  std::shared_ptr<SharedTrust> trust;
  std::mutex spare_mutex;
  BodyBuffers spare;  // guarded by spare_mutex
  BodyBuffers take_buffers() {
    std::lock_guard lock(spare_mutex);
    return std::move(spare);
  }
  void return_buffers(BodyBuffers&& b) {
    b.pending.clear();
    b.chunk.clear();
    std::lock_guard lock(spare_mutex);
    spare = std::move(b);
  }
  ~Core() {
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

class CurlResponse : public Response {
 public:
  CurlResponse(std::shared_ptr<Core> core, std::string url)
      : core_(std::move(core)), url_(std::move(url)), buffers_(core_->take_buffers()) {}

  ~CurlResponse() override {
    if (easy_) {
      if (added_) curl_multi_remove_handle(core_->multi, easy_);
      curl_easy_cleanup(easy_);
    }
    if (header_list_) curl_slist_free_all(header_list_);
    core_->return_buffers(std::move(buffers_));
  }

  Result<void> start(const ClientProfile& profile, const Request& request) {
    easy_ = curl_easy_init();
    if (!easy_) return fail(send_error("cannot create a transfer"));
    errbuf_[0] = '\0';
    const std::string url = encode_url(request.url);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (auto r = core_->trust->attach(easy_); !r) return fail(send_error(r.error()));
    if (profile.total_timeout) {
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(profile.total_timeout->count()));
    }
    if (profile.connect_timeout) {
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.connect_timeout->count()));
    } else if (!profile.total_timeout) {
      // Without a profile time-out nothing may end the request, not even curl's own connect limit.
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, std::numeric_limits<long>::max());
    }
    if (profile.stall_timeout) {
      // Under one byte a second over the whole span counts as stalled.
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(profile.stall_timeout->count()));
    }
    if (profile.user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, profile.user_agent->c_str());
    bool has_accept = false;
    for (const Headers* list : {&profile.headers, &request.headers}) {
      for (const auto& [name, value] : *list) {
        std::string line = name + (value.empty() ? ";" : ": " + value);
        header_list_ = curl_slist_append(header_list_, line.c_str());
        has_accept = has_accept || strcasecmp(name.c_str(), "Accept") == 0;
      }
    }
    // A request carries only the headers it names: curl's own "Accept: */*" is dropped.
    if (!has_accept) header_list_ = curl_slist_append(header_list_, "Accept:");
    if (header_list_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

    if (CURLMcode mc = curl_multi_add_handle(core_->multi, easy_); mc != CURLM_OK) {
      return fail(send_error(curl_multi_strerror(mc)));
    }
    added_ = true;
    if (auto r = pump([this] { return head_done_; }); !r) return fail(send_error(r.error()));
    if (!head_done_) {
      if (result_ != CURLE_OK) return fail(send_error(curl_detail()));
      if (status_ == 0) return fail(send_error("no response"));
      head_done_ = true;
    }
    return {};
  }

  std::uint16_t status() const override { return status_; }
  const Headers& headers() const override { return headers_; }

  Result<std::string_view> next_chunk() override {
    chunk_.clear();
    if (pending_.empty() && !done_) {
      if (auto r = pump([this] { return !pending_.empty(); }); !r) return fail(body_error(r.error()));
    }
    if (pending_.empty()) {
      if (result_ != CURLE_OK) return fail(body_error(curl_detail()));
      return std::string_view{};
    }
    chunk_.swap(pending_);
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return std::string_view(chunk_);
  }

 private:
  template <class Pred>
  Result<void> pump(Pred ready) {
    while (!ready() && !done_) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(core_->multi, &running); mc != CURLM_OK) {
        return fail(curl_multi_strerror(mc));
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(core_->multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || done_) break;
      if (CURLMcode mc = curl_multi_poll(core_->multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
        return fail(curl_multi_strerror(mc));
      }
    }
    return {};
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    self->header_line(std::string_view(data, size * count));
    return size * count;
  }

  void header_line(std::string_view line) {
    if (head_done_) return;  // trailers
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      status_ = 0;
      location_ = false;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        unsigned code = 0;
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          code = code * 10 + static_cast<unsigned>(line[i] - '0');
        }
        status_ = static_cast<std::uint16_t>(code);
      }
      return;
    }
    std::string_view body = trim(line);
    if (body.empty()) {
      // A blank line ends a head; an interim or followed one is not ours.
      bool interim = status_ >= 100 && status_ < 200;
      bool followed = status_ >= 300 && status_ < 400 && location_;
      if (!interim && !followed && status_ != 0) head_done_ = true;
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      headers_.back().second += ' ';
      headers_.back().second += body;
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    if (name.size() == 8 && strncasecmp(name.c_str(), "location", 8) == 0) location_ = true;
    headers_.emplace_back(std::move(name), std::move(value));
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    if (self->pending_.size() >= kMaxPending) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, size * count);
    return size * count;
  }

  std::string curl_detail() const {
    if (errbuf_[0] != '\0') return errbuf_;
    return curl_easy_strerror(result_);
  }
  std::string send_error(std::string_view detail) const {
    return "error sending request for url (" + url_ + "): " + std::string(detail);
  }
  std::string body_error(std::string_view detail) const {
    return "error decoding response body: " + std::string(detail);
  }

  std::shared_ptr<Core> core_;
  std::string url_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool added_ = false;
  char errbuf_[CURL_ERROR_SIZE]{};

  std::uint16_t status_ = 0;
  Headers headers_;
  bool location_ = false;
  bool head_done_ = false;

  BodyBuffers buffers_;
  std::string& pending_ = buffers_.pending;
  std::string& chunk_ = buffers_.chunk;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

class CurlClient : public Client {
 public:
  CurlClient(ClientProfile profile, std::shared_ptr<Core> core)
      : profile_(std::move(profile)), core_(std::move(core)) {}

  Result<std::unique_ptr<Response>> get(const Request& request) override {
    auto response = std::make_unique<CurlResponse>(core_, request.url);
    if (auto r = response->start(profile_, request); !r) return std::move(r).take_error();
    return std::unique_ptr<Response>(std::move(response));
  }

 private:
  ClientProfile profile_;
  std::shared_ptr<Core> core_;
};

}  // namespace

Result<std::unique_ptr<Client>> make_client(const ClientProfile& profile) {
  global_init();
  auto trust = shared_trust(profile.trust);
  if (!trust) return std::move(trust).take_error();
  auto core = std::make_shared<Core>();
  core->trust = std::move(trust).value();
  core->multi = curl_multi_init();
  if (!core->multi) return fail("cannot initialise the HTTP transfer engine");
  return std::unique_ptr<Client>(std::make_unique<CurlClient>(profile, std::move(core)));
}

}  // namespace hml::http
