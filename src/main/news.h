// The operator's news feed: one JSON document from the content host, checked
// strictly and handed to the page. Runs on a task of the command layer and
// keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/http_client.h"
#include "main/result.h"
#include "main/strict_json.h"

namespace hml {

struct NewsItem {
  std::int32_t id = 0;
  std::string title;
  std::string subtitle;
  std::string content;
  std::string image_url;
  std::string category;
  std::string created_at;
  std::string updated_at;
};

struct NewsApiResponse {
  std::vector<NewsItem> news;
};

inline constexpr std::string_view kNewsPath = "/Game-Launcher/news/news.php";

void to_json(json& j, const NewsItem& item);

Result<std::vector<NewsItem>> fetch_news(const http::Site& site);

namespace strict_json {
template <>
struct Reader<NewsItem> {
  static Result<NewsItem> read(const Node& n);
};
template <>
struct Reader<NewsApiResponse> {
  static Result<NewsApiResponse> read(const Node& n);
};
}  // namespace strict_json

}  // namespace hml
