// Answers page requests from the embedded asset table. Pure: no GTK here, so
// the lookup and its fallback order are testable without a display.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "main/result.h"
#include "shell/embedded_assets.h"

namespace hml::shell {

struct AssetAnswer {
  std::string path;       // the table entry that answered
  std::string mime_type;  // chosen from that entry's extension
  std::string bytes;      // decompressed content
};

// Decompresses a whole Brotli stream; an error text on a damaged stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

std::string_view mime_type_for(std::string_view path);

class AssetStore {
 public:
  // `note` receives the fallback notes (the shell writes them to stderr).
  explicit AssetStore(std::span<const EmbeddedAsset> assets, std::function<void(std::string_view)> note = default_note);

  // The entry for `path`, else, after a note, the first of path + ".html",
  // path + "/index.html" and "/index.html" that exists. Callable from any thread.
  Result<AssetAnswer> lookup(std::string_view path) const;

  static void default_note(std::string_view text);

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> assets_;
  std::function<void(std::string_view)> note_;
};

}  // namespace hml::shell
