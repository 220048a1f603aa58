/*
 * Downloads the news document, parses it and hands back its items in the order they arrive.
 * Control runs straight down through client, fetch and parse, and the first step that fails logs
 * its reason and ends the call with that same text. Nothing is retried.
 */
#include "modules/news/news.h"

#include "main/log.h"

namespace hml {

Result<std::vector<NewsItem>> fetch_news(const http::Site& site, NewsLimits limits) {
  using enum LogLevel;
  // Logs before moving, since the text is empty or unspecified once it has gone into the error.
  auto logged_failure = [](std::string text) -> Error {
    launcher_log(ERROR, text);
    return fail(std::move(text));
  };
  launcher_log(INFO, "Fetching news via backend...");
  // No user agent of its own and no total time-out: a slow but steady answer is read to the end.
  auto client = http::make_client(http::ClientProfile{.total_timeout = std::nullopt,
                                                      .user_agent = std::nullopt,
                                                      .trust = site.trust,
                                                      .headers = http::launcher_headers(),
                                                      .connect_timeout = limits.connect,
                                                      .stall_timeout = limits.stall});
  if (!client) return logged_failure("Failed to build HTTP client: " + client.error());
  http::Fetched answer = http::fetch(**client, {site.origin + std::string(kNewsPath), {}}, http::BodyAs::Bytes);
  // Every case but None returns, so the body below is parsed only after a complete answer.
  switch (answer.failure) {
    case http::Fetched::Failure::None:
      break;
    case http::Fetched::Failure::Send:
      return logged_failure("Failed to fetch news from API: " + answer.error);
    case http::Fetched::Failure::Status:
      return logged_failure("News API request failed with status: " + answer.error);
    case http::Fetched::Failure::Read:
      return logged_failure("Failed to parse news JSON: " + answer.error);
  }
  auto parsed = strict_json::parse_as<NewsApiResponse>(answer.body);
  if (!parsed) return logged_failure("Failed to parse news JSON: " + parsed.error());
  // Counted before the list is moved out below. An empty list is a success too.
  launcher_log(SUCCESS, "Successfully fetched " + std::to_string(parsed->news.size()) + " news items from backend");
  // A member of a local is not moved by a plain return, so without this the list would be copied.
  return std::move(parsed->news);
}

}  // namespace hml
