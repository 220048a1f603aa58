// A throw-away certificate authority and a loopback server certificate signed
// by it (subject alternative names IP 127.0.0.1 and DNS localhost), for the
// demo service and the HTTPS tests. Clients trust the CA through their trust
// settings; verification is never switched off.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

namespace hml::demo {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

struct Pki {
  std::unique_ptr<EVP_PKEY, KeyFree> ca_key;
  std::unique_ptr<X509, CertFree> ca_cert;
  std::unique_ptr<EVP_PKEY, KeyFree> server_key;
  std::unique_ptr<X509, CertFree> server_cert;

  std::string ca_pem() const;
  std::string server_cert_pem() const;
  std::string server_key_pem() const;
};

// A fresh CA and server certificate; throws std::runtime_error when OpenSSL fails.
std::shared_ptr<const Pki> make_pki();

// Reads a CA and server pair written by save_pki, or nothing when absent or broken.
std::shared_ptr<const Pki> load_pki(const std::filesystem::path& dir);
// Writes ca.pem, ca-key.pem, server.pem and server-key.pem into `dir`.
void save_pki(const Pki& pki, const std::filesystem::path& dir);

// Writes the CA certificate as PEM to `file`.
void write_text_file(const std::filesystem::path& file, const std::string& text);

}  // namespace hml::demo
