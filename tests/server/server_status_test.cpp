/*
 * Checks the server status service and its port test through a scripted environment that serves as
 * both prober and clock. A status request asks the clock, may answer from the cache, and otherwise
 * resolves the login address and makes one connect, whose outcome is reported for both servers.
 * The environment records each lookup and connect, so the tests can tell a cached answer from a
 * new probe. Log output is captured around the calls, since the lines and their order are checked
 * as well. The last test goes through the command table instead, with real connects to loopback.
 */
#include "modules/server/server_status.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "main/command.h"
#include "main/log.h"
#include "support/fake_app.h"
#include "support/loopback.h"
#include "support/sandbox.h"

namespace hml {
namespace {

using namespace std::chrono_literals;
using platform::SocketAddress;
using testing::LoopbackSocket;

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too.
  for (auto p = text.find(part); p != std::string_view::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The end of a log line: unique to lines of that level.
std::string line(LogLevel level, std::string_view text) {
  // The tag "T" is just a marker for the cut. The result starts at its closing bracket, so the
  // expected text matches whatever stands before that point in the real line.
  const std::string l = format_log_line(level, text, "T");
  return l.substr(l.find("[T]") + 2);
}

// Real connects over scripted clocks; the resolver may be scripted too. Each
// connect moves the wall clock by connect_wall and the monotonic one by
// connect_mono, so a measured time shows which clock measured it.
class ScriptedEnvironment : public ProbeEnvironment, public Clock {
 public:
  // The wall clock starts at 1800000000 s, the number the tests expect as last_check and
  // last_update.
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(1'800'000'000s);
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point(1000s);
  std::chrono::milliseconds connect_wall = 37ms;
  std::chrono::milliseconds connect_mono = 58ms;
  // When unset, resolve() asks the real resolver. When set, it gives this result on each call,
  // which may be an error or an empty list.
  std::optional<Result<std::vector<SocketAddress>>> resolved;

  std::vector<std::string> resolves;
  std::vector<std::string> connects;
  std::vector<platform::TimeLimit> limits;

  void set_seconds(std::int64_t s) { wall = std::chrono::system_clock::time_point(std::chrono::seconds(s)); }

  std::chrono::system_clock::time_point now() override { return wall; }
  std::chrono::steady_clock::time_point steady_now() override { return mono; }
  void sleep(std::chrono::milliseconds) override { ADD_FAILURE() << "the probes never pause"; }
  Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) override {
    // Noted before the answer is chosen, so failed lookups are counted as well.
    resolves.push_back(std::string(host) + ":" + std::to_string(port));
    if (resolved) return *resolved;
    return platform::resolve_host_port(host, port);
  }
  Result<void> connect(const SocketAddress& address, platform::TimeLimit limit) override {
    connects.push_back(address.text());
    limits.push_back(limit);
    // Both clocks move before the connect returns and whatever its outcome, so a caller that reads
    // a clock before and after sees exactly the scripted time.
    wall += connect_wall;
    mono += connect_mono;
    return platform::tcp_connect(address, limit);
  }
};

class ServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sockets are opened by member initializers, which cannot use ASSERT, so their success is
    // checked here.
    ASSERT_TRUE(open_.ok());
    ASSERT_TRUE(closed_.ok());
  }
  std::string open_at() const { return "127.0.0.1:" + std::to_string(open_.port()); }
  std::string closed_at() const { return "127.0.0.1:" + std::to_string(closed_.port()); }

  std::shared_ptr<ScriptedEnvironment> env_ = std::make_shared<ScriptedEnvironment>();
  // Takes the same object twice, as prober and as clock. env_ must be declared before it, because
  // members are initialized in order of declaration.
  ServerStatusService service_{env_, *env_};
  LoopbackSocket open_ = LoopbackSocket::listening();
  LoopbackSocket closed_ = LoopbackSocket::refusing();
};

// --- One probe --------------------------------------------------------------

TEST_F(ServerStatusTest, OnlineServerAnswersWithTheMeasuredTime) {
  testing::StdoutCapture capture;
  auto status = service_.get_servers_status(false, "127.0.0.1", open_.port(), std::nullopt);
  std::string log = capture.text();
  ASSERT_TRUE(status.ok()) << status.error();

  const std::string port = std::to_string(open_.port());
  // Both entries show 37, the wall clock's step, and not the monotonic 58. The time stamps stay at
  // 1800000000 because the 37 ms added by the connect do not fill a second.
  EXPECT_EQ(json(*status).dump(),
            "{\"login_server\":{\"name\":\"Login Server\",\"address\":\"127.0.0.1\",\"port\":" + port +
                ",\"online\":true,\"response_time\":37,\"last_check\":1800000000,\"players_online\":null,"
                "\"max_players\":null},\"game_server\":{\"name\":\"Game Server\",\"address\":\"127.0.0.1\","
                "\"port\":7777,\"online\":true,\"response_time\":37,\"last_check\":1800000000,"
                "\"players_online\":null,\"max_players\":null},\"last_update\":1800000000}");
  // One connect stands behind both entries, although the answer names two ports. Its limit is 2 s.
  ASSERT_EQ(env_->limits.size(), 1U);
  EXPECT_EQ(env_->limits[0].seconds, 2U);
  EXPECT_EQ(env_->limits[0].nanos, 0U);

  const std::string lines[] = {
      line(LogLevel::INFO, "Checking game servers status..."),
      line(LogLevel::DEBUG, "Checking server " + open_at()),
      line(LogLevel::DEBUG, "Server " + open_at() + " online (37ms)"),
      line(LogLevel::SUCCESS, "Server status updated: Login: Online, Game: Online"),
  };
  // Each search starts after the previous hit, so the lines must appear in this order, while other
  // lines may stand between them.
  std::size_t at = 0;
  for (const std::string& l : lines) {
    auto p = log.find(l, at);
    ASSERT_NE(p, std::string::npos) << l;
    at = p + 1;
  }
}

TEST_F(ServerStatusTest, RefusedConnectionIsOfflineWithTheTimeLimit) {
  testing::StdoutCapture capture;
  auto status = service_.get_servers_status(false, "127.0.0.1", closed_.port(), std::nullopt);
  std::string log = capture.text();
  ASSERT_TRUE(status.ok());
  for (const ServerStatus* s : {&status->login_server, &status->game_server}) {
    EXPECT_FALSE(s->online);
    // An offline server reports the 2000 ms limit, not the 37 ms that the refused connect took on
    // the clock.
    EXPECT_EQ(s->response_time, 2000U);
  }
  // Exactly one failure line, although both servers are reported offline.
  EXPECT_EQ(
      count(log, line(LogLevel::DEBUG, "Connection failed to " + closed_at() + ": Connection refused (os error 111)")),
      1U);
  EXPECT_EQ(count(log, line(LogLevel::SUCCESS, "Server status updated: Login: Offline, Game: Offline")), 1U);
}

TEST_F(ServerStatusTest, OnlyTheFirstResolvedAddressIsTried) {
  const auto refused = SocketAddress::ipv4("127.0.0.1", closed_.port());
  const auto reachable = SocketAddress::ipv4("127.0.0.1", open_.port());
  struct Case {
    std::vector<SocketAddress> addresses;
    bool online;
  };
  // The same two addresses in both orders. With the refused one first, the answer is offline even
  // though the second would have connected.
  const Case cases[] = {{{refused, reachable}, false}, {{reachable, refused}, true}};
  for (const Case& c : cases) {
    env_->resolved = c.addresses;
    env_->connects.clear();
    testing::StdoutCapture capture;
    // Forced, because the clock moves by only 37 ms between the cases and the second would
    // otherwise get the first one's cached answer.
    auto status = service_.get_servers_status(true, "game.example", 2106, std::nullopt);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->login_server.online, c.online);
    EXPECT_EQ(env_->connects, std::vector<std::string>{c.addresses[0].text()});
  }
}

TEST_F(ServerStatusTest, ResolutionProblemsAreOfflineAnswersThatAreCached) {
  struct Case {
    Result<std::vector<SocketAddress>> resolved;
    std::size_t error_lines;
  };
  // A failed lookup logs one ERROR line and an empty address list logs none, but both end in the
  // same offline answer.
  const Case cases[] = {
      {fail("failed to lookup address information: Name or service not known"), 1},
      {std::vector<SocketAddress>{}, 0},
  };
  for (const Case& c : cases) {
    // A new service for each case, since the answer cached by the first would hide the second
    // lookup.
    auto fresh_env = std::make_shared<ScriptedEnvironment>();
    fresh_env->resolved = c.resolved;
    ServerStatusService service(fresh_env, *fresh_env);
    testing::StdoutCapture capture;
    auto status = service.get_servers_status(false, "nowhere.invalid", std::nullopt, std::nullopt);
    std::string log = capture.text();
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->login_server.online);
    EXPECT_EQ(status->game_server.response_time, 2000U);
    EXPECT_TRUE(fresh_env->connects.empty());
    EXPECT_EQ(count(log, line(LogLevel::ERROR,
                              "Address resolution error for nowhere.invalid:2106: failed to lookup address "
                              "information: Name or service not known")),
              c.error_lines);
    EXPECT_EQ(count(log, line(LogLevel::SUCCESS, "Server status updated: Login: Offline, Game: Offline")), 1U);
    fresh_env->set_seconds(1'800'000'005);
    EXPECT_TRUE(service.get_servers_status(false, "nowhere.invalid", std::nullopt, std::nullopt).ok());
    // Five seconds later there is still just one lookup, so the offline answer came from the
    // cache. Counting connects would prove nothing here, as there are none either way.
    EXPECT_EQ(fresh_env->resolves.size(), 1U);
  }
}

// --- The cache ----------------------------------------------------------------

TEST_F(ServerStatusTest, CachedAnswerServesWhileFewerThan31SecondsPassed) {
  struct Case {
    std::int64_t later;
    bool force;
    bool probes;
  };
  // An answer 30 s old is still served and one 31 s old is not. A clock set back by 5 s gives a
  // negative age, which also leads to a new probe, as does force after 1 s.
  const Case cases[] = {
      {10, false, false}, {30, false, false}, {31, false, true}, {-5, false, true},  // clock set back
      {1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.later) + " s" + (c.force ? ", forced" : ""));
    auto env = std::make_shared<ScriptedEnvironment>();
    ServerStatusService service(env, *env);
    env->set_seconds(1'800'000'000);
    auto first = service.get_servers_status(false, "127.0.0.1", open_.port(), std::nullopt);
    ASSERT_TRUE(first.ok());

    // Counted from the full second, so the 37 ms added by the first connect drop out and the age
    // is exactly `later`.
    env->set_seconds(1'800'000'000 + c.later);
    testing::StdoutCapture capture;
    // Another address: a cached answer still names the first one.
    auto second = service.get_servers_status(c.force, "127.0.0.2", closed_.port(), std::nullopt);
    std::string log = capture.text();
    ASSERT_TRUE(second.ok());
    if (c.probes) {
      EXPECT_EQ(env->connects.size(), 2U);
      EXPECT_EQ(second->login_server.address, "127.0.0.2");
      EXPECT_EQ(second->last_update, static_cast<std::uint64_t>(1'800'000'000 + c.later));
      EXPECT_NE(log.find("Checking game servers status..."), std::string::npos);
    } else {
      EXPECT_EQ(env->connects.size(), 1U);
      // A cached answer is the first one unchanged, including its address and time stamps, and it
      // writes no log line.
      EXPECT_EQ(json(*second), json(*first));
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(ServerStatusTest, ClockBefore1970FailsAndStoresNothing) {
  env_->set_seconds(-10);
  testing::StdoutCapture capture;
  auto status = service_.get_servers_status(false, "127.0.0.1", open_.port(), std::nullopt);
  std::string log = capture.text();
  ASSERT_FALSE(status.ok());
  // rfind from position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(status.error().rfind("Time error: ", 0), 0U);
  // The clock is read before anything is logged or looked up, so a failure here leaves no trace.
  EXPECT_EQ(log, "");
  EXPECT_TRUE(env_->resolves.empty());

  env_->set_seconds(5);  // within 31 s of the initial last check 0, yet nothing is cached
  ASSERT_TRUE(service_.get_servers_status(false, "127.0.0.1", open_.port(), std::nullopt).ok());
  EXPECT_EQ(env_->connects.size(), 1U);
}

// --- Defaults and the game port ----------------------------------------------------

TEST_F(ServerStatusTest, DefaultsApplyAndTheGamePortIsNeverUsed) {
  // The default address is an outside host: the resolver points it at loopback.
  env_->resolved = std::vector<SocketAddress>{SocketAddress::ipv4("127.0.0.1", open_.port())};
  testing::StdoutCapture capture;
  // The game port 1234 is passed in, yet the answer below shows 7777 and the only lookup is for
  // port 2106.
  auto status = service_.get_servers_status(false, std::nullopt, std::nullopt, 1234);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(env_->resolves, std::vector<std::string>{std::string(build::default_server_ip) + ":2106"});
  EXPECT_EQ(env_->connects.size(), 1U);
  EXPECT_EQ(status->login_server.address, build::default_server_ip);
  EXPECT_EQ(status->login_server.port, 2106);
  EXPECT_EQ(status->game_server.address, build::default_server_ip);
  EXPECT_EQ(status->game_server.port, 7777);
  EXPECT_TRUE(status->game_server.online);
}

// --- The port test ------------------------------------------------------------------

TEST_F(ServerStatusTest, PortTestAnswersABooleanTimedByTheMonotonicClock) {
  struct Case {
    std::uint16_t port;
    std::uint64_t timeout_ms;
    bool open;
    std::string line;
  };
  // The time in the first line is 58, the monotonic step, where the status answer uses the wall
  // clock's 37. In the last case the port is open but the limit is zero, which counts as a failed
  // connect.
  const Case cases[] = {
      {open_.port(), 1500, true, line(LogLevel::DEBUG, "Successful connection to " + open_at() + " in 58ms")},
      {closed_.port(), 1500, false,
       line(LogLevel::DEBUG, "Connection failed to " + closed_at() + ": Connection refused (os error 111)")},
      {open_.port(), 0, false,
       line(LogLevel::DEBUG, "Connection failed to " + open_at() + ": cannot set a 0 duration timeout")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    env_->limits.clear();
    testing::StdoutCapture capture;
    auto open = service_.check_port_open("127.0.0.1", c.port, c.timeout_ms);
    std::string log = capture.text();
    // A refused connect or a zero limit is a normal answer of false, not an error.
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(*open, c.open);
    EXPECT_EQ(count(log, line(LogLevel::DEBUG, "Checking port 127.0.0.1:" + std::to_string(c.port))), 1U);
    EXPECT_EQ(count(log, c.line), 1U) << log;
    ASSERT_EQ(env_->limits.size(), 1U);
    // The caller's limit reaches the connect unchanged: 1500 ms arrives as 1 s and 500,000,000 ns.
    EXPECT_EQ(env_->limits[0].seconds, c.timeout_ms / 1000);
    EXPECT_EQ(env_->limits[0].nanos, (c.timeout_ms % 1000) * 1'000'000);
  }
}

TEST_F(ServerStatusTest, PortTestFailsOnResolutionProblemsWithoutALogLine) {
  struct Case {
    Result<std::vector<SocketAddress>> resolved;
    std::string error;
  };
  // The status request turns both of these problems into an offline answer. The port test returns
  // them as errors, each with its own text.
  const Case cases[] = {
      {fail("failed to lookup address information: Name or service not known"),
       "Address resolution error: failed to lookup address information: Name or service not known"},
      {std::vector<SocketAddress>{}, "Unable to resolve address: nowhere.invalid"},
  };
  for (const Case& c : cases) {
    env_->resolved = c.resolved;
    testing::StdoutCapture capture;
    auto open = service_.check_port_open("nowhere.invalid", 80, 1000);
    std::string log = capture.text();
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error(), c.error);
    // The only line is the first one.
    EXPECT_EQ(count(log, line(LogLevel::DEBUG, "Checking port nowhere.invalid:80")), 1U);
    // Counts the tag that marks a log line, so a single hit means that nothing was logged after
    // the first line.
    EXPECT_EQ(count(log, "[DRAVLAUNCHER LOG]"), 1U);
  }
}

// --- Through the command table -------------------------------------------------------

TEST_F(ServerStatusTest, CommandsReadTheirKeysAndAnswer) {
  auto app = testing::FakeApp::create();
  testing::AnswerRecorder recorder;
  testing::StdoutCapture capture;
  dispatch_command(recorder.invocation(app->window("main"), "check_port_open",
                                       json{{"address", "127.0.0.1"}, {"port", open_.port()}, {"timeoutMs", 2000}}));
  // Leaves out forceRefresh, which is required, so this call must be rejected by name of the
  // missing key.
  dispatch_command(recorder.invocation(app->window("main"), "get_servers_status",
                                       json{{"serverIp", "127.0.0.1"}, {"loginPort", open_.port()}}));
  // The unknown key `extra` must not make the call fail.
  dispatch_command(recorder.invocation(
      app->window("main"), "get_servers_status",
      json{{"forceRefresh", true}, {"serverIp", "127.0.0.1"}, {"loginPort", open_.port()}, {"extra", 1}}));
  ASSERT_TRUE(recorder.wait_for_answers(3, std::chrono::seconds(30)));
  bool saw_open = false;
  bool saw_missing = false;
  bool saw_status = false;
  // The answers are told apart by their shape and not by their order: a boolean is the port test,
  // a rejection is the missing key and an object is the status.
  for (const CommandAnswer& a : recorder.answers()) {
    if (a.resolved && a.value.is_boolean()) saw_open = a.value.get<bool>();
    if (!a.resolved) {
      saw_missing = a.value ==
                    "invalid args `forceRefresh` for command `get_servers_status`: command "
                    "get_servers_status missing required key forceRefresh";
    }
    if (a.resolved && a.value.is_object()) saw_status = a.value["login_server"]["online"] == true;
  }
  EXPECT_TRUE(saw_open);
  EXPECT_TRUE(saw_missing);
  EXPECT_TRUE(saw_status);
}

}  // namespace
}  // namespace hml
