/*
 * Compares a game folder with the manifest, or reports how the manifest address answers, and
 * changes no game file in either case. The update check downloads and parses the manifest, hashes
 * the files present and lists the entries that differ, with a reason for each. The probe takes the
 * response as it comes and turns status, headers and the start of the body into text, for which
 * the quoting and cutting helpers serve.
 */
#include "modules/installation/manifest_check.h"

#include <algorithm>
#include <cctype>

#include "main/log.h"
#include "modules/installation/game_manifest.h"
#include "platform/game_files.h"

namespace hml::installation {
namespace {

using enum LogLevel;
constexpr std::size_t kExcerptChars = 500;

// Quotes and backslashes get a backslash, and control bytes become hex, so a line feed turns into
// `\x0a`. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. The loop variable is
// unsigned because a negative char would pass the `< 0x20` test and index `kHex` out of range.
std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The first `chars` characters of UTF-8 text, never cutting one.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The limit is tested
    // only where the next character starts, so the last one keeps all its bytes: one character of
    // "é!" gives the two bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) break;
    ++seen;
  }
  return text.substr(0, i);
}

}  // namespace

std::string manifest_file_name(const std::string& path) {
  std::string last;
  std::size_t start = 0;
  // Empty and "." parts are passed over, so "a/b/" and "a/b/." both give "b". `<=` lets the loop
  // look once at the empty part after a final separator, and the step past `end` then stops it.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // A path ending in ".." names no file, so it comes back whole.
  if (last.empty() || last == "..") return path;
  return last;
}

// Any failure before the comparison ends the check with an error; after that, a bad file only adds
// an entry. Each file present is hashed in full, so the time grows with the size of the
// installation.
Result<UpdateCheckResult> check_manifest_for_updates(const std::string& game_path, const http::Site& site) {
  launcher_log(INFO, "Checking manifest for updates in: " + game_path);
  const std::string url = manifest_url(site.origin);
  launcher_log(INFO, "Manifest URL: " + url);
  auto client = http::make_client(update_check_profile(site.trust));
  if (!client) return fail("Failed to create HTTP client: " + client.error());

  launcher_log(INFO, "Sending HTTP request to manifest URL...");
  launcher_log(DEBUG, "Request headers: " + std::string(http::kLauncherRequestHeader) + ": " +
                          std::string(http::kLauncherRequestValue));
  http::Fetched answer = http::fetch(**client, {url, {}}, http::BodyAs::Text);
  // Handled before the status is logged, since a request that failed to go out has none.
  if (answer.failure == http::Fetched::Failure::Send) {
    launcher_log(ERROR, "HTTP request failed: " + answer.error);
    return fail("Failed to download manifest: " + answer.error);
  }
  launcher_log(INFO, "HTTP response status: " + http::status_text(answer.status));
  if (answer.failure == http::Fetched::Failure::Status) {
    // The body is only extra detail for the message; if it cannot be read, an empty text takes its
    // place.
    auto body = answer.answer->text();
    const std::string text = body ? *body : std::string();
    launcher_log(ERROR, "HTTP error response body: " + text);
    return fail("Failed to download manifest: HTTP " + answer.error + " - " + text);
  }
  if (!answer.ok()) return fail("Failed to read manifest response: " + answer.error);
  launcher_log(DEBUG, "Manifest response size: " + std::to_string(answer.body.size()) + " bytes");
  auto manifest = parse_game_manifest(answer.body);
  if (!manifest) return fail("Failed to parse manifest: " + manifest.error());

  UpdateCheckResult result;
  // Resolved beneath the game folder: a link that leads outside counts as
  // missing and is never read.
  platform::GameFolder folder(game_path);
  for (const GameFile& f : *manifest) {
    const std::string rel = with_forward_slashes(f.path);
    const char* reason = nullptr;
    if (!folder.exists(rel)) {
      reason = "missing";
    } else if (auto digest = hash_file_hex(folder, rel); !digest) {
      reason = "unreadable";
    } else if (*digest != f.hash) {
      reason = "hash_mismatch";
    }
    // No reason means that the file is there and its digest matches.
    if (!reason) continue;
    result.files_to_update.push_back(FileInfo{manifest_file_name(f.path), f.path, f.size, f.hash, std::nullopt, 0});
    // Adds the manifest's full size of the entry, whatever is already on disk.
    result.total_update_size += f.size;
    // Keyed by path: a path listed twice yields two entries in `files_to_update` but a single
    // reason.
    result.reasons[f.path] = reason;
  }
  result.needs_update = !result.files_to_update.empty();
  if (result.needs_update) {
    launcher_log(INFO, "Updates needed: " + std::to_string(result.files_to_update.size()) + " files, " +
                           std::to_string(result.total_update_size) + " bytes total");
  } else {
    launcher_log(INFO, "No updates needed - all files match manifest");
  }
  return result;
}

std::string debug_headers(const http::Headers& headers) {
  // Group by lower-case name in order of first arrival.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // A search through a vector keeps the order of arrival, which a sorted map would lose.
  // `Set-Cookie: a`, `Date: b`, `set-cookie: c` come out as `{"set-cookie": "a", "set-cookie":
  // "c", "date": "b"}`.
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == lower; });
    if (it == groups.end()) {
      groups.emplace_back(std::move(lower), std::vector<std::string>{value});
    } else {
      it->second.push_back(value);
    }
  }
  std::string out = "{";
  bool first = true;
  for (const auto& [name, values] : groups) {
    for (const std::string& value : values) {
      if (!first) out += ", ";
      first = false;
      out += debug_quoted(name) + ": " + debug_quoted(value);
    }
  }
  return out + "}";
}

// An error status is not a failure here but part of the report. Only a client that cannot be made
// or a request without a response returns an error; an unreadable body leaves the excerpt empty.
Result<std::string> test_manifest_access(const http::Site& site) {
  launcher_log(INFO, "Testing manifest URL accessibility...");
  auto client = http::make_client(probe_profile(site.trust));
  if (!client) return fail("Failed to create HTTP client: " + client.error());
  auto response = (*client)->get({manifest_url(site.origin), {}});
  if (!response) return fail("HTTP request failed: " + response.error());
  const std::string status = http::status_text((*response)->status());
  const http::Headers headers = (*response)->headers();
  auto body = (*response)->text();
  const std::string text = body ? *body : std::string();
  std::string report = "Status: " + status + "\nHeaders: " + debug_headers(headers) +
                       "\nBody (first 500 chars): " + std::string(first_chars(text, kExcerptChars));
  launcher_log(INFO, report);
  return report;
}

}  // namespace hml::installation
