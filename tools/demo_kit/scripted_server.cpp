/*
 * Turns each request into a lookup by path and hit count, then into a response. The catch-all
 * route calls handle(), which logs the request and copies its reply under the mutex, then sends
 * without the lock. Broken or slow replies use content providers, which run after handle() has
 * returned.
 */
#include "scripted_server.h"

#include <unistd.h>
#include <algorithm>
#include <stdexcept>

namespace hml::demo {

std::shared_ptr<const Pki> ScriptedServer::shared_pki() {
  static const std::shared_ptr<const Pki> pki = make_pki();
  return pki;
}

const std::filesystem::path& ScriptedServer::shared_ca_file() {
  // Removed again when the test process ends.
  struct CaFile {
    std::filesystem::path path;
    // The process id keeps test processes running side by side from overwriting or deleting each
    // other's file.
    CaFile() : path(std::filesystem::temp_directory_path() / ("hml-test-ca-" + std::to_string(::getpid()) + ".pem")) {
      write_text_file(path, shared_pki()->ca_pem());
    }
    ~CaFile() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  static const CaFile file;
  return file.path;
}

ScriptedServer::ScriptedServer() : server_(shared_pki()), ca_file_(shared_ca_file()) {
  server_.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  if (!server_.start()) throw std::runtime_error("cannot start the test server");
}

// Must stop first: server_ is declared before the mutex and maps its handler uses, so it would
// outlive them.
ScriptedServer::~ScriptedServer() { server_.stop(); }

void ScriptedServer::on(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Hit counts are kept, so after two hits a new script starts at its third reply.
  scripts_[path] = std::move(replies);
}

std::size_t ScriptedServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<SeenRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::handle(const httplib::Request& req, httplib::Response& res) {
  server_.note_connection(req);
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.path, req.headers});
    std::size_t n = hits_[req.path]++;
    auto it = scripts_.find(req.path);
    if (it == scripts_.end() || it->second.empty()) {
      reply = Reply::status_only(404, "Not Found");
    } else {
      // With two replies, n = 0, 1, 5 picks 0, 1, 1. The empty() test above keeps size() - 1 from
      // wrapping.
      reply = it->second[std::min(n, it->second.size() - 1)];
    }
  }
  res.status = reply.status;
  if (reply.mode == Reply::Mode::Whole) {
    res.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  if (reply.mode == Reply::Mode::Trickle) {
    auto body = std::make_shared<std::string>(reply.body);
    // A piece of 0 would never advance the offset.
    const std::size_t piece = std::max<std::size_t>(reply.piece, 1);
    const auto gap = reply.gap;
    res.set_content_provider(body->size(), reply.content_type.c_str(),
                             [this, body, piece, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0 && !server_.pause(gap)) return false;
                               // Ten bytes with piece 4 go out as 4, 4 and 2.
                               return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                             });
    return;
  }
  const bool stall = reply.mode == Reply::Mode::Stall;
  auto body = std::make_shared<std::string>(reply.body);
  res.set_content_provider(reply.announced, reply.content_type.c_str(),
                           [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !body->empty()) sink.write(body->data(), body->size());
                             if (stall) server_.pause(std::chrono::minutes(5));
                             // Returning false ends the response before the announced length is
                             // reached.
                             return false;
                           });
}

}  // namespace hml::demo
