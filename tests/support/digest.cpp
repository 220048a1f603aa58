/*
 * Hashes the data in one OpenSSL call, then writes each byte as two digits, high half first: 0x0f
 * becomes `0f`.
 */
#include "support/digest.h"

#include <openssl/evp.h>

namespace hml::testing {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace hml::testing
