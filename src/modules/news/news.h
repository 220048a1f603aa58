// The operator's news feed: one JSON document from the content host, checked
// strictly and handed to the page. Runs on a task of the command layer and
// keeps nothing between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "main/record.h"
#include "main/result.h"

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

  bool operator==(const NewsItem&) const = default;
};

struct NewsApiResponse {
  std::vector<NewsItem> news;

  bool operator==(const NewsApiResponse&) const = default;
};

inline constexpr std::string_view kNewsPath = "/Game-Launcher/news/news.php";

// A news host that accepts and never answers must not hold the page's start-up
// (repair, update check) for good: the connection has to be made, and the
// answer must keep arriving, within these limits.
struct NewsLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::seconds stall = std::chrono::seconds(30);
};

Result<std::vector<NewsItem>> fetch_news(const http::Site& site, NewsLimits limits = {});

}  // namespace hml

template <>
struct hml::record::Fields<hml::NewsItem> {
  static constexpr std::string_view name = "NewsItem";
  static constexpr std::tuple list{member("id", &NewsItem::id),
                                   member("title", &NewsItem::title),
                                   member("subtitle", &NewsItem::subtitle),
                                   member("content", &NewsItem::content),
                                   member("image_url", &NewsItem::image_url),
                                   member("category", &NewsItem::category),
                                   member("created_at", &NewsItem::created_at),
                                   member("updated_at", &NewsItem::updated_at)};
};

template <>
struct hml::record::Fields<hml::NewsApiResponse> {
  static constexpr std::string_view name = "NewsApiResponse";
  static constexpr std::tuple list{member("news", &NewsApiResponse::news)};
};
