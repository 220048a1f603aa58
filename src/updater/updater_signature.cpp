/*
 * Decides whether a release file carries a valid minisign signature for a given public key. Key
 * and signature each arrive as Base64 around a small text file whose key and signature lines are
 * Base64 again, so the parsers decode twice before they cut fixed offsets out of the raw bytes.
 * verify_release chains parsing and checking and hands on the first error; its path overload opens
 * the file and delegates to the descriptor one. verify_file compares key ids, then checks the
 * file's signature, then the one over the trusted comment.
 */
#include "updater/updater_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os_error.h"

namespace hml::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Splits a text into lines at line feeds; a carriage return before one is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so the decoded string behind it must outlive them. `a\r\nb\n`
  // gives `a` and `b`, with no empty line after the last line feed.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// `sig` must point at 64 bytes. No digest is named because Ed25519 does its own hashing, and the
// whole message goes in with one call. Only a result of exactly 1 counts as a match, since OpenSSL
// also reports errors with other values.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const void* message, std::size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(message), size) == 1;
}

// The bytes the file signature covers: the file's BLAKE2b-512 hash or the whole
// file, read from its start by offset so that the descriptor's position is left alone.
Result<std::vector<std::uint8_t>> signed_message(int fd, bool prehashed) {
  std::vector<std::uint8_t> out;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(prehashed ? EVP_MD_CTX_new() : nullptr);
  if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1))
    return fail("BLAKE2b-512 is not available");
  std::vector<std::uint8_t> buffer(1 << 20);
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read is repeated at the same offset, so no bytes are skipped or hashed twice.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the release file: " + platform::os_error_text(errno));
    if (n == 0) break;
    offset += n;
    if (prehashed) {
      EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    } else {
      // The legacy form keeps the whole file in memory, because ed25519_verify needs its message
      // in one piece.
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  if (prehashed) {
    out.resize(64);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != 64) return fail("BLAKE2b-512 failed");
  }
  return out;
}

}  // namespace

// The length and alphabet are checked first because EVP_DecodeBlock is laxer: it strips white
// space at the ends, for example.
Result<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return fail("invalid Base64 length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '='));
    if (!ok) return fail("invalid Base64 character");
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid Base64");
  // EVP_DecodeBlock counts padding as zero bytes. `QUI=` decodes to 3 bytes, and taking off 1 for
  // the padding leaves `AB`.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored least significant byte first, so it is printed from the last byte down: 01
  // followed by seven 00 bytes gives `0000000000000001`.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the updater's public key is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail("the updater's public key is not a minisign public key");
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the copy offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail("the updater's public key is not a minisign Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the release signature is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail("the release signature is not a minisign signature");
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The exact size keeps the copies
  // below within `raw`.
  if (!raw || raw->size() != 74) return fail("the release signature is not a minisign signature");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return fail("the release signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("the release signature's trusted comment signature is malformed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  // Compared before the file is read, so a release signed with another key gets an error that
  // names both ids. The id alone proves nothing; the signature checks below do.
  if (signature.key_id != key.key_id) {
    return fail("the release is signed with key " + key_id_text(signature.key_id) + ", not with the updater's key " +
                key_id_text(key.key_id));
  }
  auto message = signed_message(fd, signature.prehashed);
  if (!message) return std::move(message).take_error();
  if (!ed25519_verify(key, signature.signature.data(), message->data(), message->size()))
    return fail("the release signature does not match the release file");
  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // which ties the comment to this one signature. Changing the order or adding a separator would
  // make valid releases fail.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), global.data(), global.size()))
    return fail("the release signature's trusted comment does not verify");
  return {};
}

Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64, int fd) {
  auto key = parse_public_key(public_key_base64);
  if (!key) return std::move(key).take_error();
  auto sig = parse_signature(signature_base64);
  if (!sig) return std::move(sig).take_error();
  return verify_file(*key, *sig, fd);
}

Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                            const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the release file: " + platform::os_error_text(errno));
  auto r = verify_release(public_key_base64, signature_base64, fd);
  ::close(fd);
  return r;
}

}  // namespace hml::updater
