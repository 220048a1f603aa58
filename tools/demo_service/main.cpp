// The demo operator service: serves over HTTPS on loopback what the launcher
// reads from the operator (game manifest and files, news, anti-cheat lists,
// launcher update manifest) and accepts connections on the login port, so a
// launcher built against it shows real news, an online server and a game to
// install. Its CA lives in the state folder and is reused on later starts.
//
//   hml_demo_service [--port N] [--login-port N] [--state DIR] [--game-dir DIR] [--node-modules DIR]
//                    [--release-dir DIR]
//
// With --node-modules (the repository's npm packages) it also serves the main
// page's fonts, icons and flag. --release-dir names a launcher release (see
// demo_content.h) offered to older launchers. While the file "stall" exists in
// the state folder, manifest and news requests are taken and never answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "demo_content.h"
#include "https_server.h"
#include "page_resources.h"
#include "pki.h"

namespace {

namespace fs = std::filesystem;
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

// Accepts and closes connections: enough for the launcher's TCP probe.
void login_listener(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::cerr << "warning: cannot listen on login port 127.0.0.1:" << port << " (" << std::strerror(errno)
              << "); the server status will read offline\n";
    if (fd >= 0) ::close(fd);
    return;
  }
  std::cout << "login: 127.0.0.1:" << port << std::endl;
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8443;
  int login_port = 2106;
  fs::path state = "build/demo";
  fs::path game_dir;
  fs::path node_modules;
  fs::path release_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    std::string value = argv[i + 1];
    if (opt == "--port") {
      port = std::stoi(value);
    } else if (opt == "--login-port") {
      login_port = std::stoi(value);
    } else if (opt == "--state") {
      state = value;
    } else if (opt == "--game-dir") {
      game_dir = value;
    } else if (opt == "--node-modules") {
      node_modules = value;
    } else if (opt == "--release-dir") {
      release_dir = fs::absolute(value);
    } else {
      std::cerr << "unknown option " << opt << "\n";
      return 2;
    }
  }
  try {
    fs::create_directories(state);
    state = fs::absolute(state);
    auto pki = hml::demo::load_pki(state / "pki");
    if (!pki) {
      pki = hml::demo::make_pki();
      hml::demo::save_pki(*pki, state / "pki");
    }
    if (game_dir.empty()) {
      game_dir = state / "game";
      hml::demo::write_demo_game(game_dir);
    }
    hml::demo::DemoSite site{fs::absolute(game_dir), hml::demo::build_manifest(game_dir), release_dir};
    site.stall_flag = state / "stall";
    std::string picture_error;
    if (hml::demo::write_news_images(state / "news", picture_error)) {
      site.news_image_dir = state / "news";
    } else {
      std::cerr << "warning: " << picture_error << "; the news show no pictures\n";
    }

    hml::demo::HttpsServer server(pki);
    hml::demo::add_demo_routes(server, site);
    if (!node_modules.empty()) hml::demo::add_page_resource_routes(server, node_modules);
    if (!server.start("127.0.0.1", port)) {
      std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
      return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << "origin: " << server.origin() << "\n"
              << "ca: " << (state / "pki" / "ca.pem").string() << "\n"
              << "game: " << site.game_dir.string() << std::endl;
    std::thread login([login_port] { login_listener(login_port); });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    login.join();
  } catch (const std::exception& e) {
    std::cerr << "demo service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
