// The pages and resources compiled into the program, Brotli-compressed.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace hml::shell {

struct EmbeddedAsset {
  std::string_view path;                  // the path the pages request, e.g. "/index.html"
  std::span<const unsigned char> brotli;  // the stored, compressed bytes
};

// Generated at build time from web/; fixed for the program's life.
std::span<const EmbeddedAsset> embedded_assets();

// The application icon file, stored as it is (not compressed).
std::span<const unsigned char> embedded_icon();

}  // namespace hml::shell
