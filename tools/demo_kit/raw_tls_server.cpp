/*
 * Accepts TLS connections on loopback one at a time, records each request head and hands the open
 * connection to a handler that writes raw bytes. The constructor binds and starts the thread,
 * where serve() accepts and handle() sees one connection to its end before the next. stopping_
 * ends both the accept loop and a stalling handler.
 */
#include "raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hml::demo {

// Empty input returns true without a call to SSL_write.
bool RawTlsServer::Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sleeping in 10 ms slices lets stop() cut a long stall short.
void RawTlsServer::Connection::stall(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RawTlsServer::RawTlsServer(std::shared_ptr<const Pki> pki, Handler handler)
    : pki_(std::move(pki)), handler_(std::move(handler)) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate(ctx_, pki_->server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, pki_->server_key.get()) != 1) {
    throw std::runtime_error("cannot set up the TLS context");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so the system picks one; getsockname then writes the real
  // number back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
  // The thread uses the socket and the context, so it must be joined before they are released.
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  SSL_CTX_free(ctx_);
}

void RawTlsServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> RawTlsServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawTlsServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout makes an idle loop test stopping_ again.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void RawTlsServer::handle(int fd) {
  // A silent client would otherwise block the only serving thread; the limit holds for each
  // receive, not the whole request.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    if (SSL_session_reused(ssl)) ++resumed_;
    std::string head;
    char buf[4096];
    // The whole head is searched each time, as the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      Connection conn(ssl, stopping_);
      // Runs without the lock, so heads() does not wait for a stalling handler.
      handler_(head, conn);
      SSL_shutdown(ssl);
    }
  }
  // This leaves the descriptor open, since SSL_set_fd does not take ownership; serve() closes it.
  SSL_free(ssl);
}

}  // namespace hml::demo
