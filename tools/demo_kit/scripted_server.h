// An HTTPS server on loopback whose answers are scripted per path, including
// on purpose broken ones: error statuses, bodies cut short and bodies that
// stall or trickle. The n-th request of a path gets the n-th reply of its script (the
// last one once the script is used up); unscripted paths get 404.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "https_server.h"

namespace hml::demo {

struct Reply {
  enum class Mode { Whole, CutShort, Stall, Trickle };
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  Mode mode = Mode::Whole;
  // CutShort and Stall: the length announced; the body is sent, then the
  // connection is dropped (CutShort) or held silent until the server stops.
  std::size_t announced = 0;
  // Trickle: the whole body, `piece` bytes at a time with `gap` between them.
  std::size_t piece = 0;
  std::chrono::milliseconds gap{0};

  static Reply ok(std::string body, std::string type = "application/octet-stream") {
    return Reply{200, std::move(body), std::move(type)};
  }
  static Reply status_only(int status, std::string body = "", std::string type = "text/plain") {
    return Reply{status, std::move(body), std::move(type)};
  }
  static Reply cut_short(std::string body, std::size_t announced) {
    return Reply{200, std::move(body), "application/octet-stream", Mode::CutShort, announced};
  }
  static Reply stall(std::string body, std::size_t announced) {
    return Reply{200, std::move(body), "application/octet-stream", Mode::Stall, announced};
  }
  static Reply trickle(std::string body, std::size_t piece, std::chrono::milliseconds gap) {
    const std::size_t size = body.size();
    return Reply{200, std::move(body), "application/octet-stream", Mode::Trickle, size, piece, gap};
  }
};

struct SeenRequest {
  std::string path;
  httplib::Headers headers;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  void on(const std::string& path, std::vector<Reply> replies);
  std::string origin() const { return server_.origin(); }
  // The CA that signed the server's certificate, written to a file.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::size_t hits(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  std::size_t connections() const { return server_.connections(); }
  // Stops serving: a stalled or trickling reply ends, its connection dropped.
  void stop() { server_.stop(); }

  // One CA and certificate per test process.
  static std::shared_ptr<const Pki> shared_pki();
  static const std::filesystem::path& shared_ca_file();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  HttpsServer server_;
  std::filesystem::path ca_file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> scripts_;
  std::map<std::string, std::size_t> hits_;
  std::vector<SeenRequest> requests_;
};

}  // namespace hml::demo
