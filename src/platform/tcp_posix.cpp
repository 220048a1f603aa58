/*
 * Resolves host names through getaddrinfo and tries out TCP connections within a time limit.
 * Addresses are carried as raw sockaddr bytes, which the functions view through casts to the type
 * their family field names. A connect is started without blocking, then wait_connected() polls the
 * socket until it is settled or the deadline passes. The functions share no state of their own,
 * and the descriptor is closed on each way out.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/os_error.h"
#include "platform/tcp.h"

namespace hml::platform {
namespace {

// sockaddr_storage can hold an address of each family the system supports, so the casts below stay
// inside the array.
static_assert(sizeof(SocketAddress::bytes) >= sizeof(sockaddr_storage));

const sockaddr* as_sockaddr(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(a.bytes.data()); }
sa_family_t family_of(const SocketAddress& a) { return as_sockaddr(a)->sa_family; }

// Owns one descriptor. Copying is off because a second owner would close the same number again,
// perhaps after it was reused. It may hold the -1 of a failed socket(), which is not closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

// Limits beyond what the clock can add are as good as no limit.
std::optional<Clock::time_point> deadline_after(TimeLimit limit) {
  // 100 years, 3,153,600,000 seconds, are about 3.2e18 nanoseconds and still fit a signed 64-bit
  // count (about 9.2e18).
  constexpr std::uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
  if (limit.seconds > kMaxSeconds) return std::nullopt;
  return Clock::now() + std::chrono::seconds(limit.seconds) + std::chrono::nanoseconds(limit.nanos);
}

// Milliseconds for poll(), rounded up so a short rest is still waited for.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  // A negative timeout makes poll() wait without limit.
  if (!deadline) return -1;
  auto rest = *deadline - Clock::now();
  if (rest <= Clock::duration::zero()) return 0;
  // A rest of 0.4 ms becomes 1; rounded down to 0 it would turn the wait into a busy loop.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(rest).count();
  // INT_MAX milliseconds are about 24.8 days; a longer rest is waited for in several rounds.
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

Result<void> wait_connected(int fd, TimeLimit limit) {
  // Fixed once before the loop, so interrupted polls do not extend the limit.
  const auto deadline = deadline_after(limit);
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int timeout = poll_timeout(deadline);
    int rc = ::poll(&p, 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (rc == 0) {
      // poll() ran out but the deadline has not come, as after a clamped timeout: wait for the
      // rest.
      if (poll_timeout(deadline) > 0) continue;
      return fail(os_error_text(ETIMEDOUT));
    }
    // A ready socket only says that the attempt has ended. SO_ERROR tells how, for example
    // ECONNREFUSED, or 0 for a connection.
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return fail(os_error_text(errno));
    if (error != 0) return fail(os_error_text(error));
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return fail("no error set after POLLHUP");
    return {};
  }
}

}  // namespace

std::string SocketAddress::text() const {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  const sa_family_t family = family_of(*this);
  if (family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(bytes.data());
    inet_ntop(AF_INET, &in->sin_addr, buf.data(), buf.size());
    return std::string(buf.data()) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(bytes.data());
    inet_ntop(AF_INET6, &in6->sin6_addr, buf.data(), buf.size());
    return "[" + std::string(buf.data()) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "(unknown address family " + std::to_string(family) + ")";
}

SocketAddress SocketAddress::ipv4(std::string_view dotted, std::uint16_t port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(a.bytes.data());
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, std::string(dotted).c_str(), &in->sin_addr);
  a.length = sizeof(sockaddr_in);
  return a;
}

Result<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port) {
  std::string name(host);
  // getaddrinfo takes the bare literal: "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  const std::string service = std::to_string(port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list an address once for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, so that is reported instead of the resolver's
    // general text.
    if (rc == EAI_SYSTEM) return fail(os_error_text(errno));
    return fail(std::string("failed to lookup address information: ") + gai_strerror(rc));
  }
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress a;
    std::memcpy(a.bytes.data(), ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

Result<void> tcp_connect(const SocketAddress& address, TimeLimit limit) {
  if (limit.zero()) return fail("cannot set a 0 duration timeout");
  Socket sock(::socket(family_of(address), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(os_error_text(errno));
  if (::connect(sock.get(), as_sockaddr(address), address.length) == 0) return {};
  // After EINTR the connect goes on in the background just as after EINPROGRESS, so both are
  // waited for; calling connect() again would be wrong.
  if (errno != EINPROGRESS && errno != EINTR) return fail(os_error_text(errno));
  return wait_connected(sock.get(), limit);
}

}  // namespace hml::platform
