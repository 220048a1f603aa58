// Name resolution and timed TCP connects. Every function here blocks the
// calling thread and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.h"

namespace hml::platform {

// One socket address as the system's sockaddr bytes (IPv4 or IPv6).
struct SocketAddress {
  alignas(std::max_align_t) std::array<unsigned char, 128> bytes{};
  std::uint32_t length = 0;

  // "127.0.0.1:2106", "[::1]:2106"
  std::string text() const;
  static SocketAddress ipv4(std::string_view dotted, std::uint16_t port);
};

// Resolves "{host}:{port}" into stream socket addresses in the resolver's
// order. A host in brackets ("[::1]") is an IPv6 literal. The error text is the
// resolver's own description.
Result<std::vector<SocketAddress>> resolve_host_port(std::string_view host, std::uint16_t port);

// A time limit in whole seconds and the nanoseconds beyond them.
struct TimeLimit {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static TimeLimit from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  bool zero() const { return seconds == 0 && nanos == 0; }
};

// One non-blocking connect to `address`, waited for at most `limit`; the
// connection is closed again at once. A zero limit is refused without
// connecting.
Result<void> tcp_connect(const SocketAddress& address, TimeLimit limit);

}  // namespace hml::platform
