// What the demo operator serves: a small game tree, its manifest, the news,
// the anti-cheat lists and a launcher update manifest, at the paths the
// launcher asks for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "https_server.h"

namespace hml::demo {

// Writes the demo game (Bin32, Bin64, Data with its sub-folders and .pak
// files) into `dir`; the content is the same on every call.
void write_demo_game(const std::filesystem::path& dir);

// The manifest of every regular file under `dir`, paths with "/", sorted.
std::string build_manifest(const std::filesystem::path& dir);

// The news list; with a non-empty `image_origin` (such as
// "https://127.0.0.1:8443") every item points at its picture below
// "/Game-Launcher/news/images/" there, else its image address is empty.
std::string demo_news(const std::string& image_origin = {});

// Draws the pictures of the demo news as JPEGs into `dir` with ImageMagick's
// `convert`, keeping those already there. False, with `error` set, when one
// cannot be made.
bool write_news_images(const std::filesystem::path& dir, std::string& error);

// A launcher release folder holds `version`, optionally `notes`, the archive
// `hmlauncher.tar.zst` and its minisign signature `hmlauncher.tar.zst.minisig`.
// The update manifest for a launcher at `asked_version`, or nothing (204) when
// the folder holds no release newer than that.
std::optional<std::string> demo_update_manifest(const std::filesystem::path& release_dir, const std::string& origin,
                                                const std::string& asked_version);

struct DemoSite {
  std::filesystem::path game_dir;             // served below the download folder
  std::string manifest;                       // served as manifest.json
  std::filesystem::path release_dir = {};     // a launcher release; empty: none offered
  std::filesystem::path news_image_dir = {};  // write_news_images' folder; empty: news without pictures
  // While this file exists, requests of the manifest and the news are taken
  // and never answered, as a stalled operator host does; empty: never.
  std::filesystem::path stall_flag = {};
};

// Registers every route of the demo operator on `server`.
void add_demo_routes(HttpsServer& server, const DemoSite& site);

}  // namespace hml::demo
