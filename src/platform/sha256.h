// SHA-256 of files, streamed, and its two written forms. The only place that
// talks to the crypto library's digests. A reader belongs to one thread at a
// time; the functions may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/result.h"
#include "platform/files.h"

namespace hml::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256Digest& digest);
// Standard Base64 with padding (44 characters).
std::string to_base64(const Sha256Digest& digest);

// Feeds the bytes of one open file through SHA-256, `buffer_size` bytes at a
// time. Errors are the file's read errors; "SHA-256 is not available" when the
// crypto library cannot make a digest.
class Sha256Reader {
 public:
  Sha256Reader(ReadOnlyFile file, std::size_t buffer_size);
  ~Sha256Reader();
  Sha256Reader(const Sha256Reader&) = delete;
  Sha256Reader& operator=(const Sha256Reader&) = delete;

  // Reads and digests up to `limit` bytes; how many there were (fewer at the end).
  Result<std::uint64_t> read(std::uint64_t limit);
  // Reads to the end of the file and gives the digest of everything read.
  Result<Sha256Digest> finish();

 private:
  struct Context;
  ReadOnlyFile file_;
  std::vector<unsigned char> buffer_;
  std::unique_ptr<Context> context_;
};

}  // namespace hml::platform
