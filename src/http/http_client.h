// The launcher's one HTTPS client layer. A caller builds a client from a
// profile, sends GET requests through it one at a time, and reads each
// response's status, headers and streamed body. Certificates are always
// verified: against the system's store plus, when given, one extra CA file.
//
// Threads: a client and its responses belong to the thread that uses them; one
// request at a time per client, and a response must be read to its end or
// dropped before the next request. Different clients may run on different
// threads at once. The connections of one client are reused across its
// requests. The trust store of a TrustSettings value is built once per process
// (again when its extra CA file changes) and its TLS sessions are resumed by
// every client with the same settings, never by a client with other settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/result.h"

namespace hml::http {

// Name/value pairs in the order given (requests) or received (responses).
using Headers = std::vector<std::pair<std::string, std::string>>;

struct TrustSettings {
  // A PEM file whose certificates are trusted besides the system's; empty for none.
  std::string extra_ca_file;
};

// The trust settings of this build (its extra CA file, empty when shipped).
TrustSettings build_trust_settings();

// A server the launcher talks to: its origin ("https://host[:port]", no
// trailing slash) and how its certificate is trusted.
struct Site {
  std::string origin;
  TrustSettings trust;
};

// The build's content host (manifest, game files, news) and service host
// (anti-cheat lists, launcher updates), each with the build's trust settings.
Site content_site();
Site service_site();

struct ClientProfile {
  // Runs from the start of a request until its body has been read to the end.
  // None: no time-out of any kind.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Sent as User-Agent on every request unless a request sets its own; none:
  // no User-Agent header at all.
  std::optional<std::string> user_agent;
  TrustSettings trust;
  // Sent on every request, in this order, before the request's own headers.
  Headers headers = {};
  // Limits of their own, also without a total time-out: the connection
  // (address, connect, TLS) must be made within `connect_timeout`, and a
  // request that receives nothing for `stall_timeout` (whole seconds) ends.
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
  std::optional<std::chrono::seconds> stall_timeout = std::nullopt;
};

// The header that marks every request of the launcher's own to the
// operator's hosts.
inline constexpr std::string_view kLauncherRequestHeader = "X-Launcher-Request";
inline constexpr std::string_view kLauncherRequestValue = "true";

// The launcher's request header followed by `more`, for a profile's headers.
Headers launcher_headers(Headers more = {});

struct Request {
  std::string url;  // characters a URL may not hold are percent-encoded when sent
  Headers headers;  // extra headers, sent in this order after the client's own
};

// A response may outlive its client; its transfer runs on the thread reading it.
class Response {
 public:
  virtual ~Response() = default;

  virtual std::uint16_t status() const = 0;
  virtual const Headers& headers() const = 0;
  // The next piece of the body, valid until the next call; empty at the end.
  // The total time-out also bounds the body.
  virtual Result<std::string_view> next_chunk() = 0;

  // The rest of the body, whole.
  Result<std::string> bytes();
  // The rest of the body decoded to UTF-8 by the charset of Content-Type
  // (UTF-8 when none or unknown); invalid sequences become U+FFFD.
  Result<std::string> text();
  // The first value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends a GET and waits for the response head. Errors: no response (address,
  // connection, TLS, time-out), with the client's own text.
  virtual Result<std::unique_ptr<Response>> get(const Request& request) = 0;
};

// How a request that wants the body of a 2xx answer ended.
struct Fetched {
  enum class Failure : std::uint8_t {
    None,    // a 2xx answer, its body read whole
    Send,    // no answer (address, connection, TLS, time-out)
    Status,  // an answer outside 200 to 299; its body is not read
    Read,    // a 2xx answer whose body could not be read
  };
  Failure failure = Failure::None;
  std::uint16_t status = 0;  // the answer's code; 0 when none came
  std::string body;          // Failure::None: the body (bytes or text, as asked)
  // Send and Read: the client's text; Status: the status as status_text gives it.
  std::string error;
  // The answer, unread: Failure::Status, for a caller that shows its body, and
  // a 2xx answer fetched with BodyAs::Stream.
  std::unique_ptr<Response> answer;

  bool ok() const { return failure == Failure::None; }
};

enum class BodyAs : std::uint8_t {
  Bytes,   // the body as received
  Text,    // decoded as Response::text does
  Stream,  // not read: the caller streams it from `answer`
};

// Sends the GET and, for a 2xx answer, reads its whole body as asked. The
// calling thread owns `client` meanwhile.
Fetched fetch(Client& client, const Request& request, BodyAs as);

// Builds a client on the platform's back end. Fails when the profile cannot be
// applied (for example an unreadable CA file).
Result<std::unique_ptr<Client>> make_client(const ClientProfile& profile);

// "404 Not Found"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(std::uint16_t code);
// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t code);

// The URL with every byte that may not stand in it percent-encoded (blanks,
// controls, non-ASCII, quotes and angle brackets); '%' escapes already present
// are kept and the fragment is dropped.
std::string encode_url(std::string_view url);

// Decodes a body by the charset of `content_type`; UTF-8 when it names none or
// one that is unknown. A byte-order mark decides over the label.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace hml::http
