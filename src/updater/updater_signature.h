// Verification of launcher releases against minisign signatures: Ed25519 over
// the file itself (the legacy "Ed" form) or over its BLAKE2b-512 hash (the
// "ED" form minisign writes by default), the key id of the signature matched
// against the public key's, and the trusted comment's global signature.
// Pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/result.h"

namespace hml::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash is signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `base64_file`: the Base64 of a minisign public-key file (comment line and key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// `base64_file`: the Base64 of a minisign signature file (four lines).
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the key id, the file's signature and the trusted comment's global
// signature. Reads the open file once from its start; nothing is written.
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

// The three steps above in one call. The updater passes the open download, so
// that what it extracts afterwards is the file verified here.
Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64, int fd);
Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                            const std::filesystem::path& file);

// Strict standard Base64 (padding required, no whitespace inside).
Result<std::string> decode_base64(std::string_view text);

// A key id as minisign prints it: 16 upper-case hex digits, most significant first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace hml::updater
