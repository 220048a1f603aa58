/*
 * Runs a TLS server on one background thread and lets handlers stall in a way that shutdown can
 * cut short. start() binds before it launches the accept loop, so origin() has the real port once
 * it returns. One mutex guards the stop flag and the peer set, which worker threads touch while
 * another thread may call stop().
 */
#include "https_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace hml::demo {

HttpsServer::HttpsServer(std::shared_ptr<const Pki> pki)
    : pki_(std::move(pki)),
      server_(std::make_unique<httplib::SSLServer>(pki_->server_cert.get(), pki_->server_key.get())) {}

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::start(const std::string& host, int port) {
  host_ = host;
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(host, port)) return false;
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Ready once the accept loop runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void HttpsServer::stop() {
  {
    // Set under the mutex, so pause() cannot test the old value and then miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // After the first join this is false, so the destructor may call stop() again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsServer::origin() const { return "https://" + host_ + ":" + std::to_string(port_); }

void HttpsServer::note_connection(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  // Requests on one kept-alive connection share address and port, so ten of them add one entry.
  peers_.emplace(req.remote_addr, req.remote_port);
}

std::size_t HttpsServer::connections() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

bool HttpsServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, d, [this] { return stopping_; });
  return !stopping_;
}

void serve_file(httplib::Response& res, const std::string& file, const char* content_type) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Opening a directory read-only succeeds, hence the S_ISREG test.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    res.set_content("Not Found", "text/plain");
    return;
  }
  // The descriptor closes when the last copy of the provider lambda is gone.
  auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  res.set_content_provider(static_cast<std::size_t>(st.st_size), content_type,
                           [shared_fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Each call sends at most 256 KiB: a 600 KiB file goes out as 256,
                             // 256 and 88.
                             std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                             ssize_t n = ::pread(*shared_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
                             if (n <= 0) return false;
                             return sink.write(buffer.data(), static_cast<std::size_t>(n));
                           });
}

}  // namespace hml::demo
