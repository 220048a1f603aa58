// The main page's outside resources as the demo serves them from the npm
// packages of package-lock.json: the Inter font style sheet and its files,
// Font Awesome 6.0.0 free, and the flag images.
#pragma once

#include <filesystem>

#include "https_server.h"

namespace hml::demo {

// Registers "/inter/inter.css" (weights 300 to 700) with "/inter/files/...",
// "/fontawesome-free/6.0.0/..." and "/flag-icons/..." below `node_modules`.
// Answers carry "Access-Control-Allow-Origin: *": the page loads fonts and the
// icon sheet (with its integrity digest) cross-origin.
void add_page_resource_routes(HttpsServer& server, const std::filesystem::path& node_modules);

}  // namespace hml::demo
