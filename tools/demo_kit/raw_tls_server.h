// A TLS server on loopback that hands each request's raw head to a handler and
// lets it write whatever bytes it likes: statuses without a standard phrase,
// repeated headers in a chosen order, bodies cut short or stalled. One
// connection at a time; each is closed after its handler returns.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pki.h"

namespace hml::demo {

class RawTlsServer {
 public:
  class Connection {
   public:
    Connection(SSL* ssl, const std::atomic<bool>& stopping) : ssl_(ssl), stopping_(stopping) {}
    bool write(std::string_view bytes);
    // Sleeps up to `d`, ending early when the server stops.
    void stall(std::chrono::milliseconds d);

   private:
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
  };
  using Handler = std::function<void(const std::string& head, Connection& conn)>;

  RawTlsServer(std::shared_ptr<const Pki> pki, Handler handler);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const;
  // Completed TLS handshakes, and how many of them resumed an earlier session.
  std::size_t handshakes() const { return handshakes_; }
  std::size_t resumed() const { return resumed_; }
  void stop();

 private:
  void serve();
  void handle(int fd);

  std::shared_ptr<const Pki> pki_;
  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> handshakes_{0};
  std::atomic<std::size_t> resumed_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace hml::demo
