#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hml::testing {

LoopbackSocket LoopbackSocket::bind_any(bool listen, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LoopbackSocket(-1, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // The calls run left to right and stop at the first failure; getsockname comes last because addr
  // holds port 0 until bind has chosen one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || (listen && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return LoopbackSocket(-1, 0);
  }
  return LoopbackSocket(fd, ntohs(addr.sin_port));
}

LoopbackSocket LoopbackSocket::listening(int backlog) { return bind_any(true, backlog); }
LoopbackSocket LoopbackSocket::refusing() { return bind_any(false, 0); }

LoopbackSocket::~LoopbackSocket() {
  // A moved-from object holds -1, so a descriptor is closed once.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace hml::testing
