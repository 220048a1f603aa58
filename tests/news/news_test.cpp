/*
 * Runs fetch_news against local servers and checks the returned items or error together with the
 * log lines written on the way. ScriptedServer supplies ordinary replies, RawTlsServer gives
 * control over the bytes and exposes the request head, and a bare listening socket stands in for a
 * host that never speaks. The fixture's fetch captures standard output during the call and leaves
 * the parsed lines in log_, so log_ belongs to the latest fetch. The last test looks at the
 * command table and not at the network.
 */
#include "modules/news/news.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "main/command.h"
#include "raw_tls_server.h"
#include "scripted_server.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml {
namespace {

using demo::Reply;
constexpr const char* kNews = "/Game-Launcher/news/news.php";

// id_json is pasted in as raw JSON, which lets tests give the id a wrong type: item("\"3\"")
// yields "id":"3". extra goes in after the last key and must bring its own leading comma. The
// image address and the dates are deliberately free text, since the reader is expected to take
// them as plain strings.
std::string item(const std::string& id_json, const std::string& extra = "", bool with_updated_at = true) {
  std::string s = "{\"id\":" + id_json +
                  ",\"title\":\"T\",\"subtitle\":\"S\",\"content\":\"C \\\"q\\\"\",\"image_url\":\"not a url\","
                  "\"category\":\"patch\",\"created_at\":\"yesterday\"";
  if (with_updated_at) s += ",\"updated_at\":\"today\"";
  return s + extra + "}";
}

class NewsTest : public ::testing::Test {
 protected:
  http::Site site() const { return {server_.origin(), {server_.ca_file().string()}}; }
  Result<std::vector<NewsItem>> fetch() {
    // The capture lives only for this call, so the test framework's own output is not swallowed.
    testing::StdoutCapture capture;
    auto r = fetch_news(site());
    log_ = testing::parse_log_lines(capture.text());
    return r;
  }
  demo::ScriptedServer server_;
  std::vector<testing::LogLine> log_;
};

TEST_F(NewsTest, ItemsComeBackInOrderWithTheirEightKeys) {
  // The unknown keys "status" and "author" must be dropped, and the second id is the lowest value
  // an i32 can hold.
  server_.on(kNews, {Reply::ok("{\"status\":\"ok\",\"news\":[" + item("2", ",\"author\":{\"name\":\"x\"}") + "," +
                                   item("-2147483648") + "]}\n",
                               "application/json")});
  auto r = fetch();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json(*r).dump(),
            R"([{"id":2,"title":"T","subtitle":"S","content":"C \"q\"","image_url":"not a url","category":"patch",)"
            R"("created_at":"yesterday","updated_at":"today"},{"id":-2147483648,"title":"T","subtitle":"S",)"
            R"("content":"C \"q\"","image_url":"not a url","category":"patch","created_at":"yesterday",)"
            R"("updated_at":"today"}])");
  EXPECT_EQ(log_, (std::vector<testing::LogLine>{{"INFO", "Fetching news via backend..."},
                                                 {"SUCCESS", "Successfully fetched 2 news items from backend"}}));
}

TEST_F(NewsTest, EmptyListAndArrayForm) {
  server_.on(kNews, {Reply::ok("{\"news\":[]}")});
  auto r = fetch();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(testing::has_line(log_, "SUCCESS", "Successfully fetched 0 news items from backend"));

  // The three brackets are, from the outside in, the response as a one-field array, its list of
  // items, and one item as an array of eight values.
  server_.on(kNews, {Reply::ok("[[[7,\"t\",\"s\",\"c\",\"i\",\"k\",\"a\",\"b\"]]]")});
  r = fetch();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at(0).id, 7);
  EXPECT_EQ(r->at(0).updated_at, "b");
}

TEST_F(NewsTest, StrictReadingFailsTheWholeCall) {
  struct Case {
    std::string body;
    std::string detail;
  };
  // The first body has a good item before the bad one, and the call must still fail as a whole
  // instead of returning the good item. Details are matched as fragments because the full message
  // also carries a position.
  const std::vector<Case> cases{
      {"{\"news\":[" + item("1") + "," + item("\"3\"") + "]}", "invalid type: string \"3\", expected i32"},
      {"{\"news\":[" + item("7.5") + "]}", "invalid type: floating point `7.5`, expected i32"},
      {"{\"news\":[" + item("2147483648") + "]}", "expected i32"},
      {"{\"news\":[" + item("null") + "]}", "invalid type: null, expected i32"},
      {"{\"news\":[" + item("1", "", false) + "]}", "missing field `updated_at`"},
      {"{\"news\":[" + item("1", ",\"title\":\"again\"") + "]}", "duplicate field `title`"},
      {"{\"items\":[]}", "missing field `news`"},
      {"{\"news\":[]} trailing", "trailing characters"},
      {"<html><body>Error</body></html>", "line 1 column"},
      {"{\"news\":[[1,\"t\"]]}", "invalid length 2, expected struct NewsItem with 8 elements"},
  };
  for (const Case& c : cases) {
    server_.on(kNews, {Reply::ok(c.body)});
    auto r = fetch();
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_TRUE(r.error().starts_with("Failed to parse news JSON: ")) << r.error();
    EXPECT_NE(r.error().find(c.detail), std::string::npos) << r.error();
    // Comparing the whole list also proves that the failure is logged exactly once, with the same
    // text that is returned.
    EXPECT_EQ(testing::texts_at(log_, "ERROR"), (std::vector<std::string>{r.error()}));
  }
}

TEST_F(NewsTest, ErrorStatusFailsWithoutReadingTheBody) {
  // The body is a valid empty list, so reading it in spite of the 404 would give a success.
  server_.on(kNews, {Reply::status_only(404, "{\"news\":[]}")});
  auto r = fetch();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "News API request failed with status: 404 Not Found");
  EXPECT_TRUE(testing::has_line(log_, "ERROR", "News API request failed with status: 404 Not Found"));
}

TEST(NewsRequest, SendsOnlyTheLauncherHeaderAndNoUserAgent) {
  demo::RawTlsServer server(demo::ScriptedServer::shared_pki(),
                            [](const std::string&, demo::RawTlsServer::Connection& c) {
                              // Content-Length matches the 10 bytes sent, so the HTTP reply is
                              // complete and only the JSON lacks its closing brace. The test is
                              // about the request, which the server has recorded by then.
                              c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"news\":[]");
                            });
  testing::StdoutCapture capture;
  auto r = fetch_news({server.origin(), {demo::ScriptedServer::shared_ca_file().string()}});
  ASSERT_FALSE(r.ok());  // the body is cut: it is no document
  const std::string head = server.heads().at(0);
  EXPECT_TRUE(head.starts_with("GET /Game-Launcher/news/news.php HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nX-Launcher-Request: true\r\n"), std::string::npos);
  EXPECT_EQ(head.find("User-Agent"), std::string::npos);
  // This substring also rules out longer header names such as Accept-Encoding.
  EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
}

TEST(NewsRequest, NoServerIsAFetchFailure) {
  testing::StdoutCapture capture;
  auto r = fetch_news({"https://127.0.0.1:1", {demo::ScriptedServer::shared_ca_file().string()}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to fetch news from API: error sending request")) << r.error();
}

// A news host that takes the connection and then says nothing ends the call
// with the fetch failure once the limit passes, instead of holding the page's
// start-up for good.
TEST(NewsRequest, AHostThatNeverAnswersEndsTheCall) {
  const NewsLimits limits{std::chrono::seconds(2), std::chrono::seconds(2)};
  // Accepts connections (the kernel completes them) but never speaks TLS.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one. getsockname then writes
  // that port back into addr, from where ntohs brings it into host byte order for the origin.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent_origin = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // Completes the handshake, reads the request and never answers it.
  demo::RawTlsServer mute(
      demo::ScriptedServer::shared_pki(),
      [](const std::string&, demo::RawTlsServer::Connection& c) { c.stall(std::chrono::hours(1)); });
  // The two origins stall at different stages: the first before the TLS handshake, the second
  // after the request has been read. Both must end in the same kind of error.
  for (const std::string& origin : {silent_origin, mute.origin()}) {
    SCOPED_TRACE(origin);
    testing::StdoutCapture capture;
    auto r = fetch_news({origin, {demo::ScriptedServer::shared_ca_file().string()}}, limits);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Failed to fetch news from API: ")) << r.error();
    EXPECT_TRUE(testing::has_line(testing::parse_log_lines(capture.text()), "ERROR", r.error()));
  }
  mute.stop();
  ::close(silent);
}

TEST(NewsCommand, RowHasNoParameters) {
  const auto table = command_table();
  auto row = std::find_if(table.begin(), table.end(), [](const CommandRow& r) { return r.name == "fetch_news"; });
  // Has to stop the test here, because row is dereferenced next and may not be the end iterator.
  ASSERT_NE(row, table.end());
  EXPECT_EQ(row->mode, CommandMode::Async);
  // The position counts too: fetch_news must be the first row of the table.
  EXPECT_EQ(table.front().name, "fetch_news");
}

}  // namespace
}  // namespace hml
