// libcurl back end of the HTTPS client. Each client owns one multi handle, so
// its connection cache (and TLS sessions) carry over from request to request;
// each request runs on a fresh easy handle that the response drives on the
// caller's thread until the body ends.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "main/http_client.h"

namespace hml::http {
namespace {

// The body is pulled in pieces; past this much unread data the transfer pauses.
constexpr std::size_t kMaxPending = 1 << 20;
// Past this count curl ends the transfer with an error, which start() passes on.
constexpr long kMaxRedirects = 10;

// Runs curl's process-wide set-up once, even when several threads make their first client
// together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one reference to each certificate and frees it at the end.
struct CaList {
  std::vector<X509*> certs;
  ~CaList() {
    for (X509* c : certs) X509_free(c);
  }
};

// An empty path means no extra CAs and gives an empty list, not an error. A file that is named but
// yields no certificate fails, so a wrong path or format shows when the client is made.
Result<std::shared_ptr<CaList>> load_ca_file(const std::string& path) {
  auto list = std::make_shared<CaList>();
  if (path.empty()) return list;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return fail("cannot read CA file " + path + ": " + std::strerror(errno));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) list->certs.push_back(cert);
  BIO_free(bio);
  if (list->certs.empty()) return fail("no certificate in CA file " + path);
  return list;
}

// Set on every new TLS context of a client: the extra CAs join the system's.
// (No TLS read-ahead: data buffered inside OpenSSL is invisible to curl's
// socket polling and would stall transfers.)
CURLcode prepare_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* list = static_cast<const CaList*>(user);
  // The store takes its own reference to each certificate added, so the list keeps and later frees
  // its own.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // A certificate already in the store is refused harmlessly.
  for (X509* cert : list->certs) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

// Shared by the client and its responses: a response may outlive its client and still needs the
// multi handle and the CA list.
struct Core {
  CURLM* multi = nullptr;
  std::shared_ptr<CaList> cas;
  ~Core() {
    if (multi) curl_multi_cleanup(multi);
  }
};

// Also drops the CR LF that ends each header line, so a blank line trims to nothing.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One request and its answer. start() drives the transfer until the final head is in; next_chunk()
// drives it further as the caller asks for data. Curl's callbacks run inside those calls and fill
// the fields below.
class CurlResponse : public Response {
 public:
  CurlResponse(std::shared_ptr<Core> core, std::string url) : core_(std::move(core)), url_(std::move(url)) {}

  ~CurlResponse() override {
    if (!easy_) return;
    // The easy handle leaves the multi handle before it is cleaned up, and the header list is
    // freed last because curl uses it without copying.
    if (added_) curl_multi_remove_handle(core_->multi, easy_);
    curl_easy_cleanup(easy_);
    if (header_list_) curl_slist_free_all(header_list_);
  }

  // Sets up the transfer and returns once the final status and headers are known; part of the body
  // may already be waiting in pending_. After a failure the destructor releases whatever was
  // created.
  Result<void> start(const ClientProfile& profile, const Request& request) {
    easy_ = curl_easy_init();
    if (!easy_) return fail(send_error("cannot create a transfer"));
    errbuf_[0] = '\0';
    // Curl gets the encoded URL and copies it, so a local string is enough. Error texts show url_,
    // the address as the caller gave it.
    const std::string url = encode_url(request.url);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals, which would affect the whole process and not just this
    // thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    // Redirect targets are held to https as well, so a redirect to plain http fails.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this, a proxy's answer to CONNECT would reach header_line(), and its 200 would be
    // taken for the final head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!core_->cas->certs.empty()) {
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &prepare_ssl_ctx);
      curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, core_->cas.get());
    }
    if (profile.total_timeout) {
      // The limit covers the whole transfer, body included, so it can also strike during
      // next_chunk().
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(profile.total_timeout->count()));
    } else {
      // Without a profile time-out nothing may end the request, not even curl's own connect limit.
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, std::numeric_limits<long>::max());
    }
    if (profile.user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, profile.user_agent->c_str());
    bool has_accept = false;
    for (const Headers* list : {&profile.headers, &request.headers}) {
      for (const auto& [name, value] : *list) {
        // Curl reads "Name:" as an order to drop that header; "Name;" sends it with an empty
        // value. So ("X-A", "") becomes "X-A;" and ("X-A", "1") becomes "X-A: 1".
        std::string line = name + (value.empty() ? ";" : ": " + value);
        header_list_ = curl_slist_append(header_list_, line.c_str());
        // Header names ignore case, so "accept" from either list counts too.
        has_accept = has_accept || strcasecmp(name.c_str(), "Accept") == 0;
      }
    }
    // A request carries only the headers it names: curl's own "Accept: */*" is dropped.
    if (!has_accept) header_list_ = curl_slist_append(header_list_, "Accept:");
    if (header_list_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    // Curl keeps this pointer, so the object must stay at its address while the transfer lives.
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

    if (CURLMcode mc = curl_multi_add_handle(core_->multi, easy_); mc != CURLM_OK) {
      return fail(send_error(curl_multi_strerror(mc)));
    }
    // Set only after success, as the destructor removes the handle from the multi handle when this
    // is true.
    added_ = true;
    if (auto r = pump([this] { return head_done_; }); !r) return fail(send_error(r.error()));
    // The transfer ended before header_line() accepted a final head. A curl error or a missing
    // status fails; otherwise the last head seen is taken as the answer.
    if (!head_done_) {
      if (result_ != CURLE_OK) return fail(send_error(curl_detail()));
      if (status_ == 0) return fail(send_error("no response"));
      head_done_ = true;
    }
    return {};
  }

  std::uint16_t status() const override { return status_; }
  const Headers& headers() const override { return headers_; }

  // The returned view stays valid until the next call, which clears chunk_. An empty view marks
  // the end of the body. Data that came before an error is handed out first, and the error follows
  // on a later call.
  Result<std::string_view> next_chunk() override {
    chunk_.clear();
    if (pending_.empty() && !done_) {
      if (auto r = pump([this] { return !pending_.empty(); }); !r) return fail(body_error(r.error()));
    }
    if (pending_.empty()) {
      if (result_ != CURLE_OK) return fail(body_error(curl_detail()));
      return std::string_view{};
    }
    // The swap empties pending_ before the transfer resumes, and both strings keep their buffers
    // for reuse.
    chunk_.swap(pending_);
    if (paused_) {
      // Cleared before the call, because curl_easy_pause may run on_body() before it returns, and
      // that may pause the transfer again.
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    return std::string_view(chunk_);
  }

 private:
  // Runs the transfer on the calling thread until `ready` holds or the transfer is done. An error
  // here means the multi handle failed; a failed transfer sets done_ and result_ instead, so
  // callers check those afterwards.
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
      // Tested again before polling, since the callbacks may just have delivered what was wanted
      // and the poll could wait up to a second for nothing.
      if (ready() || done_) break;
      if (CURLMcode mc = curl_multi_poll(core_->multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
        return fail(curl_multi_strerror(mc));
      }
    }
    return {};
  }

  // Curl hands over one header line per call, without a closing NUL. Returning a count other than
  // the one given would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    self->header_line(std::string_view(data, size * count));
    return size * count;
  }

  // Builds the head line by line. Each status line starts afresh, so after redirects or interim
  // answers only the last head's status and headers remain.
  void header_line(std::string_view line) {
    if (head_done_) return;  // trailers
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      status_ = 0;
      location_ = false;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        unsigned code = 0;
        // For "HTTP/1.1 404 Not Found" the digits after the first space build 4, 40, 404, and the
        // next space ends the loop.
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
      // A 302 with a Location is followed by curl, so another head comes; a 304 without one is
      // final.
      bool followed = status_ >= 300 && status_ < 400 && location_;
      if (!interim && !followed && status_ != 0) head_done_ = true;
      return;
    }
    // A line that starts with a blank continues the previous value: "X-A: a" and then " b" gives
    // "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      headers_.back().second += ' ';
      headers_.back().second += body;
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    // The length test makes this a match of the whole name, so "Location-Id" does not count.
    if (name.size() == 8 && strncasecmp(name.c_str(), "location", 8) == 0) location_ = true;
    headers_.emplace_back(std::move(name), std::move(value));
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    // The limit is tested before the append, so it can be passed by one piece: with 1048575 bytes
    // waiting, a further 16384 are still taken. On a pause nothing is consumed, and curl delivers
    // the same piece again after next_chunk() resumes.
    if (self->pending_.size() >= kMaxPending) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, size * count);
    return size * count;
  }

  // Curl's buffer holds the more specific text when it wrote one; otherwise the general text for
  // the code is used.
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
  // A member because curl may write to it for as long as the easy handle uses it.
  char errbuf_[CURL_ERROR_SIZE]{};

  std::uint16_t status_ = 0;
  Headers headers_;
  bool location_ = false;
  bool head_done_ = false;

  // Filled by on_body(); chunk_ holds what the caller is reading, so new data never disturbs a
  // view in use.
  std::string pending_;
  std::string chunk_;
  bool paused_ = false;
  bool done_ = false;
  // Has a meaning only once done_ is set.
  CURLcode result_ = CURLE_OK;
};

class CurlClient : public Client {
 public:
  CurlClient(ClientProfile profile, std::shared_ptr<Core> core)
      : profile_(std::move(profile)), core_(std::move(core)) {}

  Result<std::unique_ptr<Response>> get(const Request& request) override {
    // Created on the heap before start(), as curl is given its address; returning it moves the
    // pointer and not the object.
    auto response = std::make_unique<CurlResponse>(core_, request.url);
    if (auto r = response->start(profile_, request); !r) return std::move(r).take_error();
    return std::unique_ptr<Response>(std::move(response));
  }

 private:
  ClientProfile profile_;
  std::shared_ptr<Core> core_;
};

}  // namespace

// The CA file is read once here, so later changes to it reach only clients made afterwards. Every
// client gets a Core, and with it a connection cache, of its own.
Result<std::unique_ptr<Client>> make_client(const ClientProfile& profile) {
  global_init();
  auto cas = load_ca_file(profile.trust.extra_ca_file);
  if (!cas) return std::move(cas).take_error();
  auto core = std::make_shared<Core>();
  core->cas = std::move(cas).value();
  core->multi = curl_multi_init();
  if (!core->multi) return fail("cannot initialise the HTTP transfer engine");
  return std::unique_ptr<Client>(std::make_unique<CurlClient>(profile, std::move(core)));
}

}  // namespace hml::http
