/*
 * Decides whether a page's call, file path, link or web request is permitted, working only from
 * its arguments and, for file paths, the state of the disk. File paths take the longest way: a
 * leading variable is replaced by its folder, the result is resolved through symbolic links, and
 * only then is it compared with the scope folders, which are resolved the same way. Links and URLs
 * are matched as text against the module's scopes. In these scope checks one matching scope is
 * enough, and an empty scope list permits nothing.
 */
#include "shell/script_policy.h"

#include <regex>
#include <system_error>

namespace hml::shell {

namespace fs = std::filesystem;

Result<void> check_script_call(const AppContext& context, std::string_view module, std::string_view operation) {
  const ScriptModule* m = find_script_module(context, module);
  if (!m) return fail("module `" + std::string(module) + "` is not part of the script interface");
  if (!script_operation_allowed(*m, operation)) {
    return fail("`" + std::string(module) + "." + std::string(operation) + "` is not allowed");
  }
  return {};
}

namespace {

// The deepest part of `p` that exists (a dangling link counts as existing).
fs::path deepest_existing(const fs::path& p, fs::path& rest) {
  // Climbs from the full path towards the root, collecting the missing tail in `rest`. If only
  // /data exists, /data/a/b returns /data with `rest` = a/b. The loop must stop at the root path,
  // whose parent is itself.
  fs::path probe = p;
  rest.clear();
  std::error_code ec;
  while (!probe.empty() && probe != probe.root_path()) {
    // symlink_status looks at the link itself, so a dangling link stops the climb here and then
    // makes canonical() fail, instead of passing as a plain missing name.
    if (fs::symlink_status(probe, ec).type() != fs::file_type::not_found && !ec) return probe;
    rest = rest.empty() ? probe.filename() : probe.filename() / rest;
    probe = probe.parent_path();
  }
  return probe;
}

// The real path behind `p`, with every symbolic link of its existing part resolved.
Result<fs::path> real_path(const fs::path& p) {
  fs::path rest;
  fs::path existing = deepest_existing(p, rest);
  std::error_code ec;
  fs::path base = fs::canonical(existing, ec);
  if (ec) return fail("path " + p.string() + " cannot be resolved: " + ec.message());
  // Joining an empty `rest` would add a trailing slash, so that case returns the base alone.
  return rest.empty() ? base : (base / rest).lexically_normal();
}

// Compares whole path parts, not characters: /data/app2 is not inside /data/app. The root itself,
// with or without a trailing slash, does not count as inside.
bool strictly_inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  if (r != root.end()) return false;
  for (; q != p.end(); ++q) {
    if (!q->empty()) return true;  // at least one more part than the root
  }
  return false;
}

std::optional<fs::path> scope_root(std::string_view pattern, const FsRoots& roots) {
  // Patterns have the form "$VARIABLE/*": everything inside that folder.
  if (pattern == "$APPDATA/*") return roots.appdata;
  if (pattern == "$LOCALDATA/*") return roots.localdata;
  return std::nullopt;
}

}  // namespace

Result<fs::path> resolve_fs_path(std::string_view requested, const FsRoots& roots, const ScriptModule& fs_module) {
  std::string text(requested);
  // Gives true when replaced, false when the text does not start with this variable, and an error
  // when the variable has no folder.
  auto substitute = [&](std::string_view var, const std::optional<fs::path>& root) -> Result<bool> {
    if (text.compare(0, var.size(), var) != 0) return false;
    // "$APPDATAX/a" must not count as "$APPDATA"; left unreplaced, it fails the absolute check
    // below.
    if (text.size() > var.size() && text[var.size()] != '/') return false;
    if (!root) return fail("path variable " + std::string(var) + " names no folder on this computer");
    text = root->string() + text.substr(var.size());
    return true;
  };
  for (auto [var, root] : {std::pair{std::string_view("$APPDATA"), &roots.appdata},
                           std::pair{std::string_view("$LOCALDATA"), &roots.localdata}}) {
    auto r = substitute(var, *root);
    if (!r) return std::move(r).take_error();
    if (*r) break;
  }
  fs::path p(text);
  if (!p.is_absolute()) return fail("path " + std::string(requested) + " is not absolute");
  // Must run before lexically_normal(), which would fold the ".." parts away unseen.
  for (const fs::path& part : p) {
    if (part == "..") return fail("path " + std::string(requested) + " must not contain ..");
  }
  auto real = real_path(p.lexically_normal());
  if (!real) return std::move(real).take_error();
  for (std::string_view pattern : fs_module.scopes) {
    auto root = scope_root(pattern, roots);
    if (!root) continue;
    // The root may itself lie behind a link, so both sides are compared in resolved form. The
    // caller gets the resolved path, the one that was checked.
    auto real_root = real_path(fs::absolute(*root).lexically_normal());
    if (real_root && strictly_inside(*real, *real_root)) return *real;
  }
  return fail("path " + std::string(requested) + " is outside the allowed scope");
}

bool shell_open_allowed(const ScriptModule& shell_module, std::string_view link) {
  for (std::string_view pattern : shell_module.scopes) {
    try {
      std::regex re(pattern.begin(), pattern.end(), std::regex::ECMAScript);
      if (std::regex_search(link.begin(), link.end(), re)) return true;
    } catch (const std::regex_error&) {
      continue;  // a pattern that does not compile allows nothing
    }
  }
  return false;
}

bool http_url_allowed(const ScriptModule& http_module, std::string_view url) {
  for (std::string_view scope : http_module.scopes) {
    // "scheme://*/": any host of that scheme, any path below it.
    auto star = scope.find("*/");
    if (star == std::string_view::npos || scope.substr(star) != "*/") continue;
    std::string_view prefix = scope.substr(0, star);
    if (url.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = url.substr(prefix.size());
    std::size_t host_end = rest.find_first_of("/?#");
    std::string_view host = rest.substr(0, host_end);
    // Text before an "@" is user information, not the host, and some URL parsers read a backslash
    // as a slash.
    if (host.empty() || host.find_first_of(" \\@") != std::string_view::npos) continue;
    return true;
  }
  return false;
}

Result<void> check_http_url(const ScriptModule& http_module, std::string_view url) {
  if (!http_url_allowed(http_module, url)) return fail("url `" + std::string(url) + "` is outside the allowed scope");
  return {};
}

}  // namespace hml::shell
