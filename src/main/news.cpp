/*
 * Fetches the news document, reads it strictly into records and returns the items, which to_json
 * later turns into objects for the page. fetch_news goes through client, request, status, body and
 * parse in turn; the first step that fails ends the call.
 */
#include "main/news.h"

#include "main/log.h"

namespace hml {

namespace strict_json {

Result<NewsItem> Reader<NewsItem>::read(const Node& n) {
  NewsItem item;
  // Each entry ties a key to a member of item, so item must outlive the array. The order counts as
  // well: read_record matches an array form by position.
  const Field fields[] = {field("id", item.id),
                          field("title", item.title),
                          field("subtitle", item.subtitle),
                          field("content", item.content),
                          field("image_url", item.image_url),
                          field("category", item.category),
                          field("created_at", item.created_at),
                          field("updated_at", item.updated_at)};
  if (auto r = read_record(n, "NewsItem", fields); !r) return std::move(r).take_error();
  return item;
}

Result<NewsApiResponse> Reader<NewsApiResponse>::read(const Node& n) {
  NewsApiResponse response;
  const Field fields[] = {field("news", response.news)};
  if (auto r = read_record(n, "NewsApiResponse", fields); !r) return std::move(r).take_error();
  return response;
}

}  // namespace strict_json

void to_json(json& j, const NewsItem& item) {
  // The keys are the ones the reader accepts, so the page sees the feed's own names.
  j = json::object();
  j["id"] = item.id;
  j["title"] = item.title;
  j["subtitle"] = item.subtitle;
  j["content"] = item.content;
  j["image_url"] = item.image_url;
  j["category"] = item.category;
  j["created_at"] = item.created_at;
  j["updated_at"] = item.updated_at;
}

Result<std::vector<NewsItem>> fetch_news(const http::Site& site) {
  using enum LogLevel;
  // Logs and returns the same text, so the log and the page's error agree. The Error converts to
  // the function's Result at each return.
  auto logged_failure = [](std::string text) -> Error {
    launcher_log(ERROR, text);
    return fail(std::move(text));
  };
  launcher_log(INFO, "Fetching news via backend...");
  // The client's defaults: no user agent of its own and no time-out.
  auto client = http::make_client(http::ClientProfile{std::nullopt, std::nullopt, site.trust});
  if (!client) return logged_failure("Failed to build HTTP client: " + client.error());
  auto response = (*client)->get({site.origin + std::string(kNewsPath), {{"X-Launcher-Request", "true"}}});
  if (!response) return logged_failure("Failed to fetch news from API: " + response.error());
  const auto status = (*response)->status();
  // Refused before the body is read: 200 to 299 pass, while 304 or 404 ends here.
  if (status < 200 || status > 299) {
    return logged_failure("News API request failed with status: " + http::status_text(status));
  }
  auto body = (*response)->bytes();
  // A body that cannot be read shares its prefix with a parse failure; only the text after the
  // colon tells them apart.
  if (!body) return logged_failure("Failed to parse news JSON: " + body.error());
  auto parsed = strict_json::parse_as<NewsApiResponse>(*body);
  if (!parsed) return logged_failure("Failed to parse news JSON: " + parsed.error());
  launcher_log(SUCCESS, "Successfully fetched " + std::to_string(parsed->news.size()) + " news items from backend");
  // The move empties parsed, which is why the count is logged first.
  return std::move(parsed->news);
}

}  // namespace hml
