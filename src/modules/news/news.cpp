#include "modules/news/news.h"

#include "main/log.h"

namespace hml {

Result<std::vector<NewsItem>> fetch_news(const http::Site& site) {
  using enum LogLevel;
  auto logged_failure = [](std::string text) -> Error {
    launcher_log(ERROR, text);
    return fail(std::move(text));
  };
  launcher_log(INFO, "Fetching news via backend...");
  // The client's defaults: no user agent of its own and no time-out.
  auto client =
      http::make_client(http::ClientProfile{std::nullopt, std::nullopt, site.trust, http::launcher_headers()});
  if (!client) return logged_failure("Failed to build HTTP client: " + client.error());
  http::Fetched answer = http::fetch(**client, {site.origin + std::string(kNewsPath), {}}, http::BodyAs::Bytes);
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
  launcher_log(SUCCESS, "Successfully fetched " + std::to_string(parsed->news.size()) + " news items from backend");
  return std::move(parsed->news);
}

}  // namespace hml
