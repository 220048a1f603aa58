/*
 * Sends one web request for a page and follows its redirects hop by hop. http_request turns the
 * JSON arguments into a Fetch, send checks the address and starts the exchange, and on_sent either
 * answers or updates the Fetch and calls send again. One step at a time owns the Fetch: a
 * unique_ptr in send, a raw pointer while libsoup works, a unique_ptr again in on_sent. Each path
 * ends in one call of `done`, which comes before http_request returns if the address is refused or
 * can't be parsed.
 */
#include "shell/http_fetch.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "main/main_thread.h"
#include "shell/tls_trust.h"

namespace hml::shell {

namespace {

// The redirect limit and its error are libsoup's own.
constexpr int kMaxRedirects = 20;

// The state carried across all hops; a redirect may rewrite method, headers and body. The session
// is borrowed, without a reference of its own.
struct Fetch {
  SoupSession* session;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  AddressCheck check;
  std::function<void(Result<json>)> done;
  int redirects = 0;
};

void send(std::unique_ptr<Fetch> fetch, const std::string& url);

bool is_safe_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PROPFIND";
}

// libsoup's rules for which redirects are followed and which turn into a GET.
bool follows(guint status, const std::string& method) {
  if (status == SOUP_STATUS_SEE_OTHER) return true;
  // A POST answered with 302 is followed, a PUT is not: its 302 goes to the page as the answer.
  if (status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) {
    return method == "POST" || is_safe_method(method);
  }
  // These statuses keep the method, so a POST answered with 307 is not repeated elsewhere.
  return (status == SOUP_STATUS_MULTIPLE_CHOICES || status == SOUP_STATUS_TEMPORARY_REDIRECT ||
          status == SOUP_STATUS_PERMANENT_REDIRECT) &&
         is_safe_method(method);
}

bool becomes_get(guint status, const std::string& method) {
  // After 303 a PUT or DELETE goes on as GET too; HEAD stays HEAD.
  if (status == SOUP_STATUS_SEE_OTHER) return method != "HEAD";
  return (status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND) && method == "POST";
}

json answer_of(SoupMessage* message, GBytes* body) {
  json headers = json::object();
  // The unary plus makes the lambda a plain function pointer for the C callback; the JSON object
  // travels as user data. A name that comes twice keeps its last value.
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      +[](const char* name, const char* value, gpointer h) { (*static_cast<json*>(h))[name] = value; }, &headers);
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  const guint status = soup_message_get_status(message);
  char* uri = g_uri_to_string(soup_message_get_uri(message));
  // An empty body may give a null pointer, from which std::string must not be built, hence the ""
  // with size 0.
  json answer{{"url", uri ? uri : ""},
              {"status", status},
              {"ok", status >= 200 && status < 300},
              {"headers", std::move(headers)},
              {"data", std::string(bytes ? bytes : "", size)}};
  g_free(uri);
  return answer;
}

// The next address of a redirect, or nothing when `message` is the answer.
Result<std::optional<std::string>> redirect_target(SoupMessage* message, const Fetch& fetch) {
  if (!follows(soup_message_get_status(message), fetch.method)) return std::optional<std::string>();
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  // A redirect status without a Location is an ordinary answer, not an error.
  if (!location) return std::optional<std::string>();
  GError* error = nullptr;
  // Location may be relative: from /x/y, "z" leads to /x/z.
  GUri* next = g_uri_parse_relative(soup_message_get_uri(message), location,
                                    static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (!next) {
    std::string text =
        "invalid redirect to " + std::string(location) + (error ? ": " + std::string(error->message) : "");
    if (error) g_error_free(error);
    return fail(text);
  }
  char* text = g_uri_to_string(next);
  std::optional<std::string> url(text);
  g_free(text);
  g_uri_unref(next);
  return url;
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that send released, so every return below frees the Fetch.
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  if (!body) {
    std::string text = error ? error->message : "request failed";
    if (error) g_error_free(error);
    fetch->done(fail(text));
    return;
  }
  auto next = redirect_target(message, *fetch);
  if (!next || !*next) {
    auto done = std::move(fetch->done);
    if (next)
      done(answer_of(message, body));
    else
      done(std::move(next).take_error());
    g_bytes_unref(body);
    return;
  }
  g_bytes_unref(body);
  // Counted before the comparison: the 20th redirect is still followed, the 21st makes the count
  // 21 and fails.
  if (++fetch->redirects > kMaxRedirects) {
    fetch->done(fail("Too many redirects"));
    return;
  }
  // The body is dropped on the change to GET, and its Content-Type with it; header names compare
  // without regard to case.
  if (becomes_get(soup_message_get_status(message), fetch->method)) {
    fetch->method = "GET";
    fetch->body.reset();
    std::erase_if(fetch->headers,
                  [](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), "Content-Type") == 0; });
  }
  send(std::move(fetch), **next);
}

void send(std::unique_ptr<Fetch> fetch, const std::string& url) {
  if (auto allowed = fetch->check(url); !allowed) {
    fetch->done(std::move(allowed).take_error());
    return;
  }
  SoupMessage* message = soup_message_new(fetch->method.c_str(), url.c_str());
  if (!message) {
    fetch->done(fail("invalid request to " + url));
    return;
  }
  // Without this flag libsoup would follow redirects itself and the next address would never reach
  // `check`.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  for (const auto& [name, value] : fetch->headers) {
    soup_message_headers_append(soup_message_get_request_headers(message), name.c_str(), value.c_str());
  }
  if (fetch->body) {
    // g_bytes_new copies, so fetch->body remains for a further hop. The null content type leaves
    // the header to the caller's own list.
    GBytes* bytes = g_bytes_new(fetch->body->data(), fetch->body->size());
    soup_message_set_request_body_from_bytes(message, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  // Read beforehand because argument evaluation order is unspecified: fetch.release() could run
  // before fetch->session is read.
  SoupSession* session = fetch->session;
  soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, nullptr, on_sent, fetch.release());
  // The running request holds its own reference to the message.
  g_object_unref(message);
}

}  // namespace

void http_request(SoupSession* session, const json& args, AddressCheck check, std::function<void(Result<json>)> done) {
  HML_ASSERT_MAIN_THREAD();
  auto text = [&](const char* key, const char* fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  auto fetch = std::make_unique<Fetch>();
  fetch->session = session;
  fetch->method = text("method", "GET");
  if (auto h = args.find("headers"); h != args.end() && h->is_object()) {
    for (auto& [name, value] : h->items()) {
      if (value.is_string()) fetch->headers.emplace_back(name, value.get<std::string>());
    }
  }
  // An empty string is still a body; only a missing or non-string one leaves the optional unset.
  if (auto b = args.find("body"); b != args.end() && b->is_string()) fetch->body = b->get<std::string>();
  fetch->check = std::move(check);
  fetch->done = std::move(done);
  send(std::move(fetch), text("url", ""));
}

SoupSession* page_http_session() {
  HML_ASSERT_MAIN_THREAD();
  // Built on the first call and then shared by all later ones; it is never released.
  static SoupSession* session = [] {
    SoupSession* s = soup_session_new();
    if (GTlsDatabase* trust = shell_tls_database()) soup_session_set_tls_database(s, trust);
    return s;
  }();
  return session;
}

}  // namespace hml::shell
