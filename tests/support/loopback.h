// TCP sockets on 127.0.0.1 for tests: one that accepts connections (the
// kernel completes them without accept()) and one that refuses them.
#pragma once

#include <cstdint>

namespace hml::testing {

class LoopbackSocket {
 public:
  // Listening on an ephemeral port.
  static LoopbackSocket listening(int backlog = 16);
  // Bound to an ephemeral port but not listening: connects are refused.
  static LoopbackSocket refusing();

  LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(LoopbackSocket&&) = delete;
  ~LoopbackSocket();

  std::uint16_t port() const { return port_; }
  bool ok() const { return fd_ >= 0; }

 private:
  LoopbackSocket(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  static LoopbackSocket bind_any(bool listen, int backlog);
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace hml::testing
