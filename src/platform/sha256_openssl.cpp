// OpenSSL back end of the SHA-256 reader.
#include <openssl/evp.h>

#include <algorithm>
#include <limits>

#include "platform/sha256.h"

namespace hml::platform {
namespace {

constexpr std::string_view kUnavailable = "SHA-256 is not available";

}  // namespace

struct Sha256Reader::Context {
  // A failed allocation or set-up is kept in `ready` instead of being thrown, so read() can report
  // it as an error on first use.
  Context() : ctx(EVP_MD_CTX_new()) { ready = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1; }
  ~Context() { EVP_MD_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  EVP_MD_CTX* ctx;
  bool ready = false;
};

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    // High half first: 0x3a gives "3", then "a".
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

std::string to_base64(const Sha256Digest& digest) {
  // 32 bytes make (32 + 2) / 3 = 11 groups of four, 44 characters. EVP_EncodeBlock also writes a
  // closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((digest.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(), static_cast<int>(digest.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A buffer of 0 bytes would make each file read return 0, which read() takes for the end of the
// file, hence at least 1.
Sha256Reader::Sha256Reader(ReadOnlyFile file, std::size_t buffer_size)
    : file_(std::move(file)), buffer_(std::max<std::size_t>(buffer_size, 1)), context_(std::make_unique<Context>()) {}

// Defined here because unique_ptr can delete Context only where the type is complete.
Sha256Reader::~Sha256Reader() = default;

Result<std::uint64_t> Sha256Reader::read(std::uint64_t limit) {
  if (!context_->ready) return fail(std::string(kUnavailable));
  std::uint64_t done = 0;
  while (done < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit - done));
    auto n = file_.read(buffer_.data(), want);
    if (!n) return std::move(n).take_error();
    // Only a read of 0 bytes means the end; a short read just goes round again.
    if (*n == 0) break;
    if (EVP_DigestUpdate(context_->ctx, buffer_.data(), *n) != 1) return fail(std::string(kUnavailable));
    done += *n;
  }
  return done;
}

Result<Sha256Digest> Sha256Reader::finish() {
  // Earlier read() calls went into the same context, so the digest covers their bytes too.
  auto rest = read(std::numeric_limits<std::uint64_t>::max());
  if (!rest) return std::move(rest).take_error();
  Sha256Digest digest{};
  unsigned int len = 0;
  // This closes the digest, so finish() has to be the last call on a reader.
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &len) != 1 || len != digest.size()) {
    return fail(std::string(kUnavailable));
  }
  return digest;
}

}  // namespace hml::platform
