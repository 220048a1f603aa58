/*
 * Answers requests for paths from a table of Brotli-compressed assets. A lookup finds the entry,
 * or a fallback for it, unpacks it and adds a MIME type taken from the entry's path. Nothing is
 * cached, so each successful lookup decompresses again. The store only views the table, which must
 * therefore outlive it.
 */
#include "shell/asset_store.h"

#include <brotli/decode.h>

#include <array>
#include <cstdio>
#include <memory>

namespace hml::shell {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("cannot create a Brotli decoder");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  while (true) {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers `avail_out` by what it wrote. This comes before the result is looked at,
    // because the call that reports success can also deliver the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was handed over at the start, so a wish for more means the stream was cut
    // short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("truncated Brotli stream");
    return fail(std::string("damaged Brotli stream: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// Compares the end of the path with each extension, case included: "/app.js" gives
// text/javascript, while "/app.JS" gets the general binary type.
std::string_view mime_type_for(std::string_view path) {
  struct Row {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Row, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".mp4", "video/mp4"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  }};
  for (const Row& row : kTypes) {
    if (path.size() >= row.ext.size() && path.substr(path.size() - row.ext.size()) == row.ext) return row.mime;
  }
  return "application/octet-stream";
}

AssetStore::AssetStore(std::span<const EmbeddedAsset> assets, std::function<void(std::string_view)> note)
    : assets_(assets), note_(std::move(note)) {}

void AssetStore::default_note(std::string_view text) {
  // The length is passed along because a string_view need not end in NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  for (const EmbeddedAsset& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<AssetAnswer> AssetStore::lookup(std::string_view path) const {
  const EmbeddedAsset* hit = find(path);
  if (!hit) {
    if (note_) note_("asset not found: " + std::string(path) + ", trying fallbacks");
    const std::string p(path);
    // "/about" tries "/about.html", "/about/index.html", then "/index.html". With that last entry
    // in the table, an unknown path gets the start page instead of an error.
    for (const std::string& candidate : {p + ".html", p + "/index.html", std::string("/index.html")}) {
      if ((hit = find(candidate))) break;
    }
  }
  if (!hit) return fail("asset not found: " + std::string(path));
  auto bytes = brotli_decompress(hit->brotli);
  // Fallbacks are for missing entries only; a damaged one is an error under its own path.
  if (!bytes) return fail("asset " + std::string(hit->path) + " cannot be read: " + bytes.error());
  // Path and type come from the entry that was found, so "/about" answered by "/about.html" is
  // text/html.
  return AssetAnswer{std::string(hit->path), std::string(mime_type_for(hit->path)), std::move(bytes).value()};
}

}  // namespace hml::shell
