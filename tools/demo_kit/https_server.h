// An HTTPS server on loopback (cpp-httplib with OpenSSL) serving on a thread of
// its own. Handlers are registered on http() before start(); they run on the
// server's worker threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "pki.h"

namespace hml::demo {

class HttpsServer {
 public:
  explicit HttpsServer(std::shared_ptr<const Pki> pki);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::Server& http() { return *server_; }

  // Binds `host`:`port` (0: any free port) and serves until stop(). False when
  // the address cannot be bound.
  bool start(const std::string& host = "127.0.0.1", int port = 0);
  void stop();

  int port() const { return port_; }
  std::string origin() const;

  // Counts a request's connection; call from handlers that care.
  void note_connection(const httplib::Request& req);
  std::size_t connections() const;

  // Sleeps up to `d`, ending early when the server stops; false once stopping.
  // For handlers that stall on purpose.
  bool pause(std::chrono::milliseconds d);

 private:
  std::shared_ptr<const Pki> pki_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::set<std::pair<std::string, int>> peers_;
};

// Serves the file `file` as the response body in pieces, without reading it whole.
void serve_file(httplib::Response& res, const std::string& file, const char* content_type);

}  // namespace hml::demo
