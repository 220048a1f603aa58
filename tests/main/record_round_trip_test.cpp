// Every record that is written and read: what the writer gives, the reader
// takes back unchanged, in the object form and in the array form.
#include <gtest/gtest.h>

#include <functional>

#include "main/record.h"
#include "modules/file_operations/file_commands.h"
#include "modules/installation/game_manifest.h"
#include "modules/installation/manifest_check.h"
#include "modules/news/news.h"
#include "modules/server/server_status.h"
#include "modules/settings/launcher_settings.h"

namespace hml {
namespace {

// The object's values in key order: the record's array form.
json as_array(const json& object) {
  // Only the outermost object is flattened; nested records stay objects. NewsItem{-3, "T", "S",
  // ...} becomes [-3,"T","S",...], while a NewsApiResponse with two items becomes an array that
  // holds one list of two objects. The position of a value is its only link to a field, so the
  // written key order must be the order the array reader expects.
  json array = json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  return array;
}

// Returns the check instead of running it, so that records of different types fit in one table.
// The lambda holds its own copy of the record, because the temporary passed in is gone by the time
// the check runs.
template <class R>
std::function<void()> round_trip(R record) {
  return [record] {
    const json written = record;
    // The object form is read from indented text and the array form below from compact text, so
    // both layouts pass through the parser. A failed ASSERT returns from this lambda only, and the
    // remaining records are still checked.
    auto from_text = strict_json::parse_as<R>(written.dump(2));
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, record) << written.dump();
    auto from_array = strict_json::parse_as<R>(as_array(written).dump());
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, record) << as_array(written).dump();
  };
}

LauncherSettings full_settings() {
  // The quotes in the path must survive being escaped by the writer and unescaped by the reader.
  return LauncherSettings{"/games/orvanth \"x\"", true, "de", 1'700'000'000, "player", "64", false, true, "video",
                          "203.0.113.9",          2107};
}

NewsItem news_item(std::int32_t id, std::string title) {
  return NewsItem{id, std::move(title), "", "", "", "", "", ""};
}

ServerStatus status_entry(std::optional<std::uint32_t> players) {
  // One argument fills both optional counts, so they are either both present or both absent.
  return ServerStatus{"Login Server", "127.0.0.1", 2106, true, 37, 1'800'000'000, players, players};
}

installation::FileInfo update_entry(std::string path, std::optional<std::string> version) {
  return installation::FileInfo{"x.pak", std::move(path), 10, std::string(64, 'a'), std::move(version), 0};
}

TEST(RecordRoundTrip, WhatIsWrittenReadsBackEqual) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"LauncherSettings, defaults", round_trip(default_launcher_settings())},
      {"LauncherSettings, empty", round_trip(empty_launcher_settings())},
      {"LauncherSettings, every field set", round_trip(full_settings())},
      {"NewsItem", round_trip(NewsItem{-3, "T", "S", "C\n", "https://i/x.png", "event", "2026-01-01", "2026-01-02"})},
      {"NewsApiResponse", round_trip(NewsApiResponse{{news_item(1, "a"), news_item(2, "b")}})},
      {"NewsApiResponse, empty", round_trip(NewsApiResponse{})},
      {"ServerStatus", round_trip(status_entry(std::nullopt))},
      {"ServerStatus, player counts", round_trip(status_entry(42))},
      {"GameServersStatus", round_trip(GameServersStatus{status_entry(1), status_entry(std::nullopt), 9})},
      {"file_operations::FileInfo",
       round_trip(file_operations::FileInfo{"/a/b", "c.txt", 5, "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=", 7})},
      {"installation::GameFile", round_trip(installation::GameFile{"Data\\x.pak", 12, std::string(64, 'f')})},
      {"installation::FileInfo", round_trip(update_entry("Data/x.pak", std::nullopt))},
      {"installation::FileInfo, with a version", round_trip(update_entry("Data/x.pak", "1.2"))},
      {"UpdateCheckResult",
       round_trip(installation::UpdateCheckResult{true,
                                                  {update_entry("a/x.pak", std::nullopt), update_entry("b", "2")},
                                                  20,
                                                  {{"a/x.pak", "missing"}, {"b", "hash_mismatch"}}})},
      {"UpdateCheckResult, nothing to do", round_trip(installation::UpdateCheckResult{})},
  };
  for (const auto& [name, check] : cases) {
    // The assertions sit in one shared lambda, so without this trace a failure would not show
    // which table row it came from.
    SCOPED_TRACE(name);
    check();
  }
}

}  // namespace
}  // namespace hml
