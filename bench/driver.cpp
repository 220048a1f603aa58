// Runs one installer body against an operator, for the benchmark scripts:
//   hml_bench install ORIGIN CA_FILE GAME_PATH
//   hml_bench timed-install ORIGIN CA_FILE GAME_PATH  (also "install_ms=N page=none" on standard error)
//   hml_bench check   ORIGIN CA_FILE GAME_PATH
//   hml_bench hash    FILE...
//   hml_bench fetch   ORIGIN CA_FILE LIST TARGET
//     (every game file path of LIST, one a line, through one client of the
//     installer's profile into TARGET: the HTTP layer alone, beside curl)
// Log lines go to standard output; the outcome's error, if any, to standard error.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "main/app_handle.h"
#include "modules/installation/game_manifest.h"
#include "modules/installation/install.h"
#include "modules/installation/manifest_check.h"

namespace {

class NullApp : public hml::AppHandle {
 public:
  void broadcast_event(std::string_view, const hml::json&) override {}
  std::shared_ptr<hml::WindowHandle> get_window(std::string_view) override { return nullptr; }
  std::string package_version() const override { return "0.1.0"; }
  std::optional<std::filesystem::path> app_config_dir() const override { return std::nullopt; }
};

// Fetches each path of `list` into `target`; false at the first failure.
bool fetch_all(const hml::http::Site& site, const std::string& list, const std::filesystem::path& target) {
  auto client = hml::http::make_client(hml::installation::install_profile(site.trust));
  if (!client) {
    std::cerr << client.error() << "\n";
    return false;
  }
  std::ifstream paths(list);
  for (std::string path; std::getline(paths, path);) {
    auto response = (*client)->get({hml::installation::game_file_url(site.origin, path), {}});
    if (!response || (*response)->status() != 200) {
      std::cerr << path << ": " << (response ? hml::http::status_text((*response)->status()) : response.error())
                << "\n";
      return false;
    }
    const std::filesystem::path out_path = target / path;
    std::filesystem::create_directories(out_path.parent_path());
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (!out) return false;
    for (;;) {
      auto chunk = (*response)->next_chunk();
      if (!chunk || chunk->empty() || std::fwrite(chunk->data(), 1, chunk->size(), out) != chunk->size()) break;
    }
    std::fclose(out);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: hml_bench install|timed-install|check ORIGIN CA GAME_PATH | hash FILE...\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "hash") {
    for (int i = 2; i < argc; ++i) {
      auto r = hml::installation::hash_file_hex(argv[i]);
      std::cout << (r ? *r : r.error()) << "  " << argv[i] << "\n";
    }
    return 0;
  }
  if (mode == "fetch" && argc == 6) return fetch_all({argv[2], {argv[3]}}, argv[4], argv[5]) ? 0 : 1;
  if (argc != 5) return 2;
  hml::http::Site site{argv[2], {argv[3]}};
  if (mode == "install" || mode == "timed-install") {
    const auto start = std::chrono::steady_clock::now();
    auto r = hml::installation::install_game(std::make_shared<NullApp>(), argv[4], site);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!r) std::cerr << r.error() << "\n";
    if (mode == "timed-install") std::cerr << "install_ms=" << static_cast<long>(ms) << " page=none\n";
    return r ? 0 : 1;
  }
  if (mode == "check") {
    auto r = hml::installation::check_manifest_for_updates(argv[4], site);
    if (!r) std::cerr << r.error() << "\n";
    return r ? 0 : 1;
  }
  return 2;
}
