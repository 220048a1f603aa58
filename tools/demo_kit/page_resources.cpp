/*
 * Maps the page's font, icon and flag URLs onto files of npm packages. The Inter sheet is joined
 * in memory once, at registration, while the other files are opened per request through
 * serve_file. Paths taken from a URL pass confinement_error before they are joined to a package
 * folder.
 */
#include "page_resources.h"

#include <fstream>
#include <sstream>
#include <string>

#include "modules/installation/game_manifest.h"

namespace hml::demo {
namespace {

namespace fs = std::filesystem;

const char* content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  return "application/octet-stream";
}

// A file that cannot be opened gives an empty string, so a missing weight adds just a newline to
// the sheet.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void add_page_resource_routes(HttpsServer& server, const fs::path& node_modules) {
  auto& http = server.http();
  const fs::path inter = node_modules / "@fontsource/inter";
  std::string sheet;
  for (int weight : {300, 400, 500, 600, 700}) sheet += read_all(inter / (std::to_string(weight) + ".css")) + "\n";
  http.Get("/inter/inter.css", [sheet](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(sheet, "text/css; charset=utf-8");
  });
  // Group 1 is the path below the package folder: "/flag-icons/flags/x.svg" gives "flags/x.svg".
  // The inner css|webfonts group is number 2 and does not shift it.
  const std::pair<const char*, fs::path> trees[] = {
      {R"(/inter/(files/.+))", inter},
      {R"(/fontawesome-free/6\.0\.0/((css|webfonts)/.+))", node_modules / "@fortawesome/fontawesome-free"},
      {R"(/flag-icons/(flags/.+))", node_modules / "flag-icons"},
  };
  for (const auto& [pattern, root] : trees) {
    http.Get(pattern, [root](const httplib::Request& req, httplib::Response& res) {
      const std::string relative = req.matches[1];
      // The ".+" in the patterns also matches ".." segments; an empty error means the path is
      // accepted.
      if (!installation::confinement_error(relative).empty()) {
        res.status = 404;
        return;
      }
      res.set_header("Access-Control-Allow-Origin", "*");
      serve_file(res, (root / relative).string(), content_type_of(relative));
    });
  }
}

}  // namespace hml::demo
