/*
 * Checks address resolution, connecting and the splitting of time limits, using loopback sockets
 * that listen, refuse or have a full queue. The exact error texts are part of what is checked.
 */
#include "platform/tcp.h"

#include <netinet/in.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/loopback.h"

namespace hml::platform {
namespace {

using testing::LoopbackSocket;

TEST(Tcp, ResolvesLiteralsInOrderWithThePort) {
  auto v4 = resolve_host_port("127.0.0.1", 2106);
  ASSERT_TRUE(v4.ok()) << v4.error();
  ASSERT_FALSE(v4->empty());
  EXPECT_EQ(v4->front().text(), "127.0.0.1:2106");
  // The brackets are accepted in the host and appear once in the printed address.
  auto v6 = resolve_host_port("[::1]", 7777);
  ASSERT_TRUE(v6.ok()) << v6.error();
  ASSERT_FALSE(v6->empty());
  EXPECT_EQ(v6->front().text(), "[::1]:7777");
}

TEST(Tcp, ConnectSucceedsOrSaysWhyNot) {
  LoopbackSocket open = LoopbackSocket::listening();
  LoopbackSocket closed = LoopbackSocket::refusing();
  ASSERT_TRUE(open.ok() && closed.ok());
  EXPECT_TRUE(tcp_connect(SocketAddress::ipv4("127.0.0.1", open.port()), TimeLimit::from_millis(2000)).ok());
  auto refused = tcp_connect(SocketAddress::ipv4("127.0.0.1", closed.port()), TimeLimit::from_millis(2000));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Connection refused (os error 111)");
  // The port is listening, so the error can only come from the zero limit.
  auto zero = tcp_connect(SocketAddress::ipv4("127.0.0.1", open.port()), TimeLimit::from_millis(0));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "cannot set a 0 duration timeout");
}

TEST(Tcp, ConnectGivesUpAtTheTimeLimit) {
  // With backlog 0 the accept queue fills at once (nobody accepts), and the
  // kernel then drops new handshakes: a connect that can only time out.
  LoopbackSocket full = LoopbackSocket::listening(0);
  ASSERT_TRUE(full.ok());
  const auto address = SocketAddress::ipv4("127.0.0.1", full.port());
  // The first connects may still fit into the queue and succeed. Those are skipped, and the first
  // failure is the one that is measured.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    auto r = tcp_connect(address, TimeLimit::from_millis(300));
    if (r.ok()) continue;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error(), "Connection timed out (os error 110)");
    // The 10 ms below the limit leave room for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    return;
  }
  FAIL() << "the listener never stopped taking connections";
}

TEST(Tcp, LimitSplitsIntoSecondsAndNanoseconds) {
  // 2345 ms is 2 s and a rest of 345 ms, which is 345,000,000 ns.
  const TimeLimit l = TimeLimit::from_millis(2345);
  EXPECT_EQ(l.seconds, 2U);
  EXPECT_EQ(l.nanos, 345'000'000U);
  // The largest input must be divided without wrapping round to a small or zero limit.
  const TimeLimit huge = TimeLimit::from_millis(UINT64_MAX);
  EXPECT_EQ(huge.seconds, UINT64_MAX / 1000);
  EXPECT_FALSE(huge.zero());
  EXPECT_TRUE(TimeLimit::from_millis(0).zero());
}

}  // namespace
}  // namespace hml::platform
