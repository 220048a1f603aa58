// The Http module's requests against loopback servers: redirects are followed
// only to addresses inside the module's scope, each checked before it is asked.
#include "shell/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "https_server.h"
#include "main/app_context.h"
#include "scripted_server.h"
#include "shell/script_policy.h"

namespace hml::shell {
namespace {

using namespace std::chrono_literals;

// Runs two loopback servers: an HTTPS one whose addresses are inside the Http module's scope, and
// a plain HTTP one outside it. The plain server counts its requests, which lets a test prove that
// a refused address was never contacted, not merely that an error came back.
class HttpFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_.Get("/plain", [this](const httplib::Request&, httplib::Response& res) {
      ++plain_hits_;
      res.set_content("plain content", "text/plain");
    });
    // Binding before the thread starts makes the port known here, where the redirect targets and
    // the tests need it.
    plain_port_ = plain_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(plain_port_, 0);
    plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });

    auto& tls = secure_.http();
    // Targets are functions called for each request, so origin() and the port are read only once
    // both servers are up.
    redirect(tls, "/to-http", [this] { return "http://127.0.0.1:" + std::to_string(plain_port_) + "/plain"; });
    redirect(tls, "/to-https", [this] { return secure_.origin() + "/final"; });
    redirect(tls, "/to-relative", [] { return std::string("/final"); });
    redirect(tls, "/via-https-to-http", [] { return std::string("/to-http"); });
    redirect(tls, "/loop", [] { return std::string("/loop"); });
    tls.Get("/final",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("secure content", "text/plain"); });
    ASSERT_TRUE(secure_.start());

    session_ = soup_session_new();
    // Without a resolver the session connects directly, whatever proxy the machine is configured
    // with.
    soup_session_set_proxy_resolver(session_, nullptr);
    GError* error = nullptr;
    GTlsDatabase* trust = g_tls_file_database_new(demo::ScriptedServer::shared_ca_file().c_str(), &error);
    ASSERT_NE(trust, nullptr) << (error ? error->message : "");
    // The session takes its own reference to the database, so the one from g_tls_file_database_new
    // is released right after.
    soup_session_set_tls_database(session_, trust);
    g_object_unref(trust);
  }

  // Also runs when an ASSERT in SetUp failed, so the session may be null and the thread not
  // started. The plain server must stop before the join, because its thread stays in
  // listen_after_bind until then.
  void TearDown() override {
    if (session_) g_object_unref(session_);
    secure_.stop();
    plain_.stop();
    if (plain_thread_.joinable()) plain_thread_.join();
  }

  static void redirect(httplib::Server& server, const std::string& path, std::function<std::string()> target) {
    server.Get(path, [target](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", target());
    });
  }

  // Runs one request through the application's Http scope on this thread's main loop.
  Result<json> fetch(const std::string& url) {
    const ScriptModule* module = find_script_module(app_context(), "Http");
    EXPECT_NE(module, nullptr);
    std::optional<Result<json>> answer;
    http_request(
        session_, json{{"url", url}}, [module](const std::string& u) { return check_http_url(*module, u); },
        [&](Result<json> r) { answer.emplace(std::move(r)); });
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The callback arrives through the main context, so this thread has to iterate it. The
    // iteration does not block, which lets the deadline be checked even when no event comes.
    while (!answer && std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    if (!answer) return fail("no answer within 30 s");
    return std::move(*answer);
  }

  demo::HttpsServer secure_{demo::ScriptedServer::shared_pki()};
  httplib::Server plain_;
  int plain_port_ = 0;
  std::thread plain_thread_;
  // Raised on a server thread and read by the test thread, hence atomic.
  std::atomic<int> plain_hits_{0};
  SoupSession* session_ = nullptr;
};

// "/via-https-to-http" first goes to "/to-http", which is in scope, and only then to the plain
// address. Checking just the first hop would miss it. The error names the refused target, not the
// address originally asked for.
TEST_F(HttpFetchTest, RedirectToPlainHttpFailsWithTheScopeErrorAndIsNeverRequested) {
  const std::string target = "http://127.0.0.1:" + std::to_string(plain_port_) + "/plain";
  for (const char* path : {"/to-http", "/via-https-to-http"}) {
    auto r = fetch(secure_.origin() + path);
    ASSERT_FALSE(r) << path << " answered " << r->dump();
    EXPECT_EQ(r.error(), "url `" + target + "` is outside the allowed scope") << path;
  }
  EXPECT_EQ(plain_hits_.load(), 0);
}

TEST_F(HttpFetchTest, RedirectsInsideTheScopeAreFollowed) {
  for (const char* path : {"/to-https", "/to-relative", "/final"}) {
    auto r = fetch(secure_.origin() + path);
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ((*r)["status"], 200) << path;
    EXPECT_EQ((*r)["ok"], true) << path;
    EXPECT_EQ((*r)["data"], "secure content") << path;
    // The answer reports the address that finally served the content; for "/to-relative" that is
    // "/final" resolved against the HTTPS origin.
    EXPECT_EQ((*r)["url"], secure_.origin() + "/final") << path;
  }
}

TEST_F(HttpFetchTest, AnAddressOutsideTheScopeIsRefusedBeforeAnyRequest) {
  const std::string url = "http://127.0.0.1:" + std::to_string(plain_port_) + "/plain";
  auto r = fetch(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "url `" + url + "` is outside the allowed scope");
  EXPECT_EQ(plain_hits_.load(), 0);
}

// Each hop of "/loop" is inside the scope, so the scope check cannot end it and the limit on
// redirects has to.
TEST_F(HttpFetchTest, ARedirectLoopEnds) {
  auto r = fetch(secure_.origin() + "/loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many redirects");
}

}  // namespace
}  // namespace hml::shell
