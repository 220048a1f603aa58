/*
 * Holds the parts of the HTTP layer that do not depend on a back end: one-call fetching, body
 * reading and decoding, URL escaping and status texts. fetch sends through a Client, sorts the
 * outcome into a Fetched and reads the body through Response::bytes or Response::text. Those build
 * on the virtual next_chunk and headers, so a back end supplies only the raw pieces. text passes a
 * body through unchanged when it is already plain UTF-8 and otherwise leaves it to decode_text.
 */
#include "http/http_client.h"

#include <algorithm>
#include <cctype>

#include "build_config.h"
#include "main/utf8.h"
#include "platform/charset.h"

namespace hml::http {
namespace {

struct Phrase {
  std::uint16_t code;
  std::string_view text;
};

// Searched from the front by reason_phrase, so the order is for readers only. A code missing here,
// such as 306, gets the fallback text.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for `b` and would read past a
  // shorter one. The casts keep bytes above 0x7f from reaching std::tolower as negative values,
  // which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // One pair of quotes is removed after the outer blanks; the size test keeps a lone quote from
  // counting as both ends.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a Content-Type value, lower case; empty when none.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  // For `text/html; charset="UTF-8"; x=1` the first parameter cut out is ` charset="UTF-8"`, which
  // gives utf-8. What stands before the first semicolon, the media type, is never looked at.
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    // Steps past the semicolon just found; without it the next search would find the same one
    // again.
    ++pos;
    std::string_view param = content_type.substr(pos);
    param = param.substr(0, param.find(';'));
    auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_trimmed(param.substr(0, eq)) == "charset") return lower_trimmed(param.substr(eq + 1));
  }
  return {};
}

bool is_utf8_label(std::string_view label) {
  // An empty label, meaning no charset was named, counts as UTF-8.
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Bytes that may not stand as they are in a URL path or query.
bool needs_escape(unsigned char c) {
  // The upper bound takes in DEL and every byte of a non-ASCII UTF-8 sequence. '%' is not in the
  // list, so "%20" does not become "%2520".
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c == '|' ||
         c == '^';
}

}  // namespace

Headers launcher_headers(Headers more) {
  Headers headers{{std::string(kLauncherRequestHeader), std::string(kLauncherRequestValue)}};
  for (auto& h : more) headers.push_back(std::move(h));
  return headers;
}

Fetched fetch(Client& client, const Request& request, BodyAs as) {
  Fetched out;
  auto response = client.get(request);
  if (!response) {
    out.failure = Fetched::Failure::Send;
    out.error = response.error();
    return out;
  }
  // Stored before any check, so the code is also there after a Status or Read failure.
  out.status = (*response)->status();
  if (out.status < 200 || out.status > 299) {
    out.failure = Fetched::Failure::Status;
    out.error = status_text(out.status);
    out.answer = std::move(response).value();
    return out;
  }
  // `failure` stays None and `body` stays empty; errors while streaming are for the caller to
  // handle.
  if (as == BodyAs::Stream) {
    out.answer = std::move(response).value();
    return out;
  }
  // The response is not passed on in these modes; it is dropped on return, which frees the client
  // for its next request.
  auto body = as == BodyAs::Text ? (*response)->text() : (*response)->bytes();
  if (!body) {
    out.failure = Fetched::Failure::Read;
    out.error = body.error();
    return out;
  }
  out.body = std::move(body).value();
  return out;
}

TrustSettings build_trust_settings() { return TrustSettings{build::extra_ca_file}; }

Site content_site() { return Site{build::content_host, build_trust_settings()}; }

Site service_site() { return Site{build::service_host, build_trust_settings()}; }

std::string_view reason_phrase(std::uint16_t code) {
  for (const Phrase& p : kPhrases) {
    if (p.code == code) return p.text;
  }
  return "<unknown status code>";
}

std::string status_text(std::uint16_t code) { return std::to_string(code) + " " + std::string(reason_phrase(code)); }

std::string encode_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  url = url.substr(0, url.find('#'));
  // The authority is left to the client's own parser (international names).
  std::size_t path_start = url.find("://");
  path_start = path_start == std::string_view::npos ? 0 : url.find('/', path_start + 3);
  if (path_start == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, path_start));
  for (unsigned char c : url.substr(path_start)) {
    if (needs_escape(c)) {
      out += '%';
      // High half first: a blank, 0x20, becomes "%20". `c` is unsigned, so both indexes stay
      // within 0 to 15.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string decode_text(std::string_view body, std::string_view content_type) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") return to_utf8_lossy(body.substr(3));
  if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
    // A failed conversion does not end the decoding: control falls through to the label and at
    // last to lossy UTF-8.
    if (auto t = platform::convert_to_utf8("UTF-16LE", body.substr(2))) return *t;
  }
  if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
    if (auto t = platform::convert_to_utf8("UTF-16BE", body.substr(2))) return *t;
  }
  std::string label = charset_of(content_type);
  if (!is_utf8_label(label)) {
    // Web usage: the Latin-1 labels mean windows-1252.
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii") label = "windows-1252";
    if (auto t = platform::convert_to_utf8(label, body)) return *t;
  }
  return to_utf8_lossy(body);
}

Result<std::string> Response::bytes() {
  std::string out;
  if (auto length = header("Content-Length")) {
    std::uint64_t n = 0;
    for (char c : *length) n = c >= '0' && c <= '9' ? n * 10 + static_cast<std::uint64_t>(c - '0') : n;
    // The length only saves reallocations, and the loop below ends at the empty chunk whatever the
    // header said. Above 64 MiB nothing is reserved, so a header alone cannot cause a huge
    // allocation.
    if (n <= (64u << 20)) out.reserve(n);
  }
  for (;;) {
    auto chunk = next_chunk();
    // What was read so far is discarded; callers get the whole body or an error.
    if (!chunk) return std::move(chunk).take_error();
    if (chunk->empty()) return out;
    // Copied at once, since the chunk's view ends with the next call.
    out.append(*chunk);
  }
}

Result<std::string> Response::text() {
  auto body = bytes();
  if (!body) return body;
  const std::string content_type = header("Content-Type").value_or("");
  // The common case, valid UTF-8 labelled as such or not at all, needs no copy.
  if (is_utf8_label(charset_of(content_type)) && !body->starts_with("\xEF\xBB\xBF") && !body->starts_with("\xFF\xFE") &&
      !body->starts_with("\xFE\xFF") && is_valid_utf8(*body)) {
    // These tests must agree with decode_text: a byte-order mark has to go there to be stripped or
    // to select UTF-16.
    return body;
  }
  return decode_text(*body, content_type);
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers()) {
    // Returns a copy; a header present with an empty value differs from a missing one, which gives
    // nullopt.
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

}  // namespace hml::http
