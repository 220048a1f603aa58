// What the demo operator serves: a small game tree, its manifest, the news,
// the anti-cheat lists and a launcher update manifest, at the paths the
// launcher asks for.
#pragma once

#include <filesystem>
#include <string>

#include "https_server.h"

namespace hml::demo {

// Writes the demo game (Bin32, Bin64, Data with its sub-folders and .pak
// files) into `dir`; the content is the same on every call.
void write_demo_game(const std::filesystem::path& dir);

// The manifest of every regular file under `dir`, paths with "/", sorted.
std::string build_manifest(const std::filesystem::path& dir);

std::string demo_news();
std::string demo_update_manifest(const std::string& version);

struct DemoSite {
  std::filesystem::path game_dir;  // served below the download folder
  std::string manifest;            // served as manifest.json
};

// Registers every route of the demo operator on `server`.
void add_demo_routes(HttpsServer& server, const DemoSite& site);

}  // namespace hml::demo
