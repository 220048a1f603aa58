// Runs one installer body against an operator, for the benchmark scripts:
//   hml_bench install ORIGIN CA_FILE GAME_PATH
//   hml_bench check   ORIGIN CA_FILE GAME_PATH
//   hml_bench hash    FILE...
// Log lines go to standard output; the outcome's error, if any, to standard error.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: hml_bench install|check ORIGIN CA GAME_PATH | hash FILE...\n";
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
  if (argc != 5) return 2;
  hml::http::Site site{argv[2], {argv[3]}};
  if (mode == "install") {
    auto r = hml::installation::install_game(std::make_shared<NullApp>(), argv[4], site);
    if (!r) std::cerr << r.error() << "\n";
    return r ? 0 : 1;
  }
  if (mode == "check") {
    auto r = hml::installation::check_manifest_for_updates(argv[4], site);
    if (!r) std::cerr << r.error() << "\n";
    return r ? 0 : 1;
  }
  return 2;
}
