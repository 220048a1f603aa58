/*
 * Produces the content of a local demo service and registers the routes that serve it. One part
 * writes a game folder of filler files and lists it in a manifest with sizes and hashes; another
 * draws the news pictures and builds the news that points to them. The update manifest is put
 * together on each request from the files in a release folder. add_demo_routes ties these to the
 * server, taking the finished game manifest and the folders from the site description, so they
 * must be prepared before clients ask for them.
 */
#include "demo_content.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <openssl/evp.h>
#include <vector>

#include "main/strict_json.h"
#include "modules/installation/game_manifest.h"
#include "modules/launcher_updater/launcher_update.h"
#include "modules/launcher_updater/update_manifest.h"

namespace hml::demo {
namespace {

namespace fs = std::filesystem;

// A size of 0 does not mean an empty file: it marks the entries that receive kStartScript instead
// of filler.
struct DemoFile {
  const char* path;
  std::size_t size;
};

// Sizes make the install's progress visible without a long wait.
constexpr DemoFile kDemoFiles[] = {
    {"Bin32/zeph.bin", 0},  // a small start script, written below
    {"Bin32/engine_x64.dll", 96 * 1024},
    {"Bin32/game.dll", 128 * 1024},
    {"Bin64/zeph.bin", 0},
    {"Bin64/engine_x64.dll", 112 * 1024},
    {"Bin64/game.dll", 160 * 1024},
    {"Data/data.pak", 2 * 1024 * 1024},
    {"Data/Animations/Animations.pak", 1536 * 1024},
    {"Data/Dialogs/Dialogs.pak", 384 * 1024},
    {"Data/Sounds/Sounds.pak", 3 * 1024 * 1024},
    {"Data/Strings/Strings.pak", 256 * 1024},
    {"Data/World/World.pak", 4 * 1024 * 1024},
    {"Data/ui/ui.pak", 768 * 1024},
    {"Data/ui/fonts/Demo Sans.ttf", 48 * 1024},
};

constexpr const char* kStartScript =
    "#!/bin/sh\n"
    "# Demo game client: shows its command line and waits a while.\n"
    "echo \"zeph.bin (demo) started with: $*\"\n"
    "sleep 30\n";

// Deterministic filler (xorshift), different per file.
void write_filler(const fs::path& file, std::size_t size, std::uint64_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(64 * 1024);
  // The state must not be 0, since xorshift would then give nothing but zeros; the + 1 keeps even
  // a seed of 0 usable. The same seed gives the same file on each run, so its hash stays the same
  // too.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t done = 0; done < size;) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    // Trims the last block to the size asked for: 96 KiB is written as 64 KiB and then 32 KiB. The
    // state runs on from block to block, so the blocks differ.
    std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

struct NewsPicture {
  // The same number as the news item's id; demo_news builds the picture's address from it.
  int id;
  std::vector<std::string> draw;  // convert's arguments between "convert" and the output
};

// One picture per demo news item, drawn at the card's 16:9 proportions.
const std::vector<NewsPicture>& news_pictures() {
  static const std::vector<NewsPicture> pictures = {
      {3,
       {"-size", "960x540", "radial-gradient:#1d6fa5-#0a0e1a", "-fill", "rgba(0,212,255,0.55)", "-draw",
        "circle 480,300 480,180", "-fill", "#0a0e1a", "-draw", "circle 530,260 530,150", "-blur", "0x2"}},
      {2,
       {"-size", "960x540", "gradient:#2a1458-#0d3b66", "-fill", "rgba(139,92,246,0.5)", "-draw",
        "polygon 0,540 320,200 560,400 760,160 960,420 960,540", "-fill", "rgba(255,255,255,0.35)", "-draw",
        "rectangle 0,500 960,540"}},
      {1,
       {"-size", "960x540", "gradient:#ff3366-#2a1458", "-fill", "rgba(255,215,0,0.8)", "-draw",
        "circle 220,170 220,130", "-draw", "circle 700,120 700,95", "-draw", "circle 520,330 520,300", "-blur", "0x3"}},
  };
  return pictures;
}

// The picture route accepts names of this form alone, so a change here needs the same change in
// its pattern.
std::string news_picture_name(int id) { return "news-" + std::to_string(id) + ".jpg"; }

// Runs `argv` without a shell and waits for it; true when it exits with 0.
bool run_program(const std::vector<std::string>& args) {
  // Holds pointers into `args`, which must not be empty, as argv[0] names the program. Each
  // element reaches the program as one argument, so "circle 480,300 480,180" and "#0a0e1a" need no
  // quoting.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Looks the program up in PATH and returns an error number directly, so any value other than 0
  // means that nothing was started.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR means wait again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted_json(const std::vector<std::string>& items) {
  json j = json::array();
  for (const auto& s : items) j.push_back(s);
  return j.dump(2);
}

}  // namespace

void write_demo_game(const fs::path& dir) {
  std::uint64_t seed = 1;
  for (const DemoFile& f : kDemoFiles) {
    fs::path p = dir / f.path;
    fs::create_directories(p.parent_path());
    if (f.size == 0) {
      std::ofstream(p, std::ios::binary | std::ios::trunc) << kStartScript;
      // A newly written file has no execute permission, and the client could not be started
      // without it.
      fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    } else {
      write_filler(p, f.size, seed);
    }
    // Counts the scripts too, so a file's filler depends on its place in the table. Inserting an
    // entry changes the bytes, and so the hashes, of the files after it.
    ++seed;
  }
}

std::string build_manifest(const fs::path& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes the manifest the same for the same
  // folder.
  std::sort(paths.begin(), paths.end());
  std::string out = "[\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto hash = installation::hash_file_hex(dir / paths[i]);
    json entry = json::object();
    entry["path"] = paths[i];
    entry["size"] = static_cast<std::uint64_t>(fs::file_size(dir / paths[i]));
    // If hashing fails, the file is still listed, with 64 zeros in place of its hash.
    entry["hash"] = hash ? *hash : std::string(64, '0');
    // Puts one entry on each line, with no comma after the last, as JSON requires. An empty folder
    // gives "[", a line break and "]".
    out += "  " + entry.dump() + (i + 1 < paths.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}

bool write_news_images(const fs::path& dir, std::string& error) {
  fs::create_directories(dir);
  for (const NewsPicture& picture : news_pictures()) {
    const fs::path target = dir / news_picture_name(picture.id);
    // Pictures from an earlier run are kept, so convert is needed just for the missing ones. A
    // changed drawing shows up once the old file is deleted.
    if (fs::is_regular_file(target)) continue;
    const fs::path part = dir / (news_picture_name(picture.id) + ".part");
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), picture.draw.begin(), picture.draw.end());
    // The JPEG: prefix names the format, because convert would otherwise go by the extension, and
    // .part says nothing about it.
    args.insert(args.end(), {"-quality", "85", "-strip", "JPEG:" + part.string()});
    if (!run_program(args)) {
      std::error_code ignored;
      fs::remove(part, ignored);
      error = "cannot draw " + target.string() + " with ImageMagick's convert";
      return false;
    }
    fs::rename(part, target);  // a picture is served whole or not at all
  }
  return true;
}

std::string demo_news(const std::string& image_origin) {
  json items = json::array();
  auto item = [&](int id, const char* title, const char* subtitle, const char* content, const char* category,
                  const char* date) {
    json j = json::object();
    j["id"] = id;
    j["title"] = title;
    j["subtitle"] = subtitle;
    j["content"] = content;
    j["image_url"] = image_origin.empty() ? "" : image_origin + "/Game-Launcher/news/images/" + news_picture_name(id);
    j["category"] = category;
    j["created_at"] = date;
    j["updated_at"] = date;
    items.push_back(j);
  };
  item(3, "Demo server online", "Welcome to the local demo of Orvanth",
       "This news comes from the demo operator service on your own machine. Install the game to try the repair.",
       "announcement", "2026-12-01 10:00:00");
  item(2, "Patch 8.4 notes", "World and interface updates",
       "New areas in the World data, a refreshed interface pack and sound fixes.", "patch", "2026-11-20 09:30:00");
  item(1, "Autumn event", "Double experience weekend", "Log in during the weekend for double experience.", "event",
       "2026-10-31 18:00:00");
  json doc = json::object();
  doc["news"] = items;
  return doc.dump(2);
}

// Answers nothing when there is no release folder, when the version or signature is missing or
// empty, or when the release is not newer than the version asked about. The route turns that into
// a 204.
std::optional<std::string> demo_update_manifest(const fs::path& release_dir, const std::string& origin,
                                                const std::string& asked_version) {
  if (release_dir.empty()) return std::nullopt;
  auto read = [&](const char* name) {
    // A file that cannot be opened reads as an empty string. For the version and signature that
    // means no offer; for the notes it means empty notes.
    std::ifstream in(release_dir / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string version = read("version");
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
  const std::string signature = read("hmlauncher.tar.zst.minisig");
  if (version.empty() || signature.empty() || !is_newer_version(version, asked_version)) return std::nullopt;
  // Base64 turns every 3 bytes, or the rest of them, into 4 characters, and EVP_EncodeBlock adds a
  // closing zero byte. A signature of 100 bytes needs 4 * 34 + 1 = 137, and the returned length of
  // 136 then cuts off that zero.
  std::string encoded(4 * ((signature.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                          reinterpret_cast<const unsigned char*>(signature.data()),
                                                          static_cast<int>(signature.size()))));
  json platform = json::object();
  platform["signature"] = encoded;
  platform["url"] = origin + "/launcher-releases/hmlauncher.tar.zst";
  json platforms = json::object();
  platforms[std::string(kUpdatePlatformKey)] = platform;
  json doc = json::object();
  doc["version"] = version;
  doc["notes"] = read("notes");
  doc["pub_date"] = "2026-12-01T10:00:00Z";
  doc["platforms"] = platforms;
  return doc.dump(2);
}

// The handlers run after this function has returned, so they copy the paths and texts they need.
// The server is captured by reference and must outlive its routes.
void add_demo_routes(HttpsServer& server, const DemoSite& site) {
  auto& http = server.http();
  const std::string manifest = site.manifest;
  // Holds the request, saying nothing, while the stall flag exists.
  auto stalled = [&server, flag = site.stall_flag] {
    std::error_code ec;
    if (flag.empty() || !fs::exists(flag, ec)) return false;
    // Looks every 100 ms and ends when the flag file is gone or pause() returns false. The held
    // request is then answered with 503 and not with the content.
    while (fs::exists(flag, ec) && server.pause(std::chrono::milliseconds(100))) {
    }
    return true;
  };
  // Registered before the pattern below, which also matches manifest.json. The handlers are tried
  // in order, so the other way round this name would be looked up as a file in the game folder.
  http.Get("/Game-Launcher/Full-Client/ORVANTH/manifest.json",
           [manifest, stalled](const httplib::Request&, httplib::Response& res) {
             if (stalled()) {
               res.status = 503;
               return;
             }
             res.set_content(manifest, "application/json");
           });
  const fs::path game_dir = site.game_dir;
  http.Get(R"(/Game-Launcher/Full-Client/ORVANTH/(.+))",
           [game_dir](const httplib::Request& req, httplib::Response& res) {
             const std::string relative = req.matches[1];
             // The path comes from the request, so one that confinement_error objects to gets a
             // 404 before it is joined to the game folder.
             if (!installation::confinement_error(relative).empty()) {
               res.status = 404;
               return;
             }
             serve_file(res, (game_dir / relative).string(), "application/octet-stream");
           });
  const fs::path pictures = site.news_image_dir;
  http.Get("/Game-Launcher/news/news.php", [pictures, stalled](const httplib::Request& req, httplib::Response& res) {
    if (stalled()) {
      res.status = 503;
      return;
    }
    // The pictures' origin is the one the client reached.
    const std::string host = req.get_header_value("Host");
    res.set_content(demo_news(pictures.empty() || host.empty() ? "" : "https://" + host), "application/json");
  });
  if (!pictures.empty()) {
    // The pattern has no room for a slash or "..", so the name stays inside the picture folder.
    http.Get(R"(/Game-Launcher/news/images/(news-[0-9]+\.jpg))",
             [pictures](const httplib::Request& req, httplib::Response& res) {
               const fs::path file = pictures / std::string(req.matches[1]);
               if (!fs::is_regular_file(file)) {
                 res.status = 404;
                 return;
               }
               serve_file(res, file.string(), "image/jpeg");
             });
  }
  const std::string whitelist = quoted_json({"Orvanth.exe", "zeph.bin", "hmlauncher", "bash", "systemd", "Xvfb"});
  const std::string blocklist =
      quoted_json({"cheatengine.exe", "cheatengine", "artmoney.exe", "speedhack", "frida.dll"});
  const std::string checklist = quoted_json({"zeph", "orvanth", "gameserver"});
  for (const auto& [path, body] : {std::pair{"/anti-cheat/block-white/whitelist.json", whitelist},
                                   std::pair{"/anti-cheat/block-white/blocklist.json", blocklist},
                                   std::pair{"/anti-cheat/block-white/checklist.json", checklist}}) {
    // Copies `body`, since the list and its strings are gone when the first request comes.
    http.Get(path,
             [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  }
  const fs::path release_dir = site.release_dir;
  // The server's origin is known once it is bound, before the first request.
  http.Get("/8.4/launcher-updates/" + std::string(kUpdatePlatformKey) + "/([^/]+)/update.json",
           [release_dir, &server](const httplib::Request& req, httplib::Response& res) {
             // The matched part is the client's own version: a request for .../0.1.0/update.json
             // gets an offer if the release is newer than 0.1.0. The files are read anew each
             // time, so a release put in the folder later is offered without a restart.
             auto manifest = demo_update_manifest(release_dir, server.origin(), req.matches[1]);
             if (!manifest) {
               res.status = 204;
               return;
             }
             res.set_content(*manifest, "application/json");
           });
  http.Get("/launcher-releases/hmlauncher.tar.zst", [release_dir](const httplib::Request&, httplib::Response& res) {
    // Without this check an empty folder would leave the bare file name, which is looked up in the
    // working directory.
    if (release_dir.empty()) {
      res.status = 404;
      return;
    }
    serve_file(res, (release_dir / "hmlauncher.tar.zst").string(), "application/zstd");
  });
}

}  // namespace hml::demo
