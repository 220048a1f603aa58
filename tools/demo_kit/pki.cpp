/*
 * Creates, stores and reloads a certificate authority and the server certificate it signs.
 * make_pki builds the CA first, because the server certificate takes its issuer name, key
 * identifier and signature from it. save_pki and load_pki carry the two keys and two certificates
 * through PEM files, with from_pem reversing pem_of. Failed creation or writing throws, while a
 * failed load returns null.
 */
#include "pki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hml::demo {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

std::unique_ptr<EVP_PKEY, KeyFree> new_key() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// OpenSSL derives some values from the context: "hash" digests the certificate's own public key,
// and "keyid" copies the issuer's subject key identifier. Both must therefore be in place before
// the call. X509_add_ext appends a copy at position -1, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet; the caller adds them in that order.
std::unique_ptr<X509, CertFree> new_cert(EVP_PKEY* key, const char* cn, long serial) {
  std::unique_ptr<X509, CertFree> cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting 24 hours back lets a client whose clock runs up to a day slow accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("HMLauncher demo"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

// The void pointer lets one function serve certificates and keys; the callers' lambdas cast it
// back. The memory BIO owns the bytes behind `data`, so they are copied out before it is freed.
std::string pem_of(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, object);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

// An unreadable file gives an empty string, which from_pem turns into null, so load_pki returns
// null instead of throwing.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The BIO reads the string's memory in place, so `pem` must stay alive until the read is done. The
// caller owns the parsed object; text that does not parse gives null.
template <class T, class Free>
std::unique_ptr<T, Free> from_pem(const std::string& pem, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* object = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::unique_ptr<T, Free>(object);
}

}  // namespace

std::string Pki::ca_pem() const {
  return pem_of([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, ca_cert.get());
}
std::string Pki::server_cert_pem() const {
  return pem_of([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, server_cert.get());
}
std::string Pki::server_key_pem() const {
  return pem_of(
      [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      server_key.get());
}

std::shared_ptr<const Pki> make_pki() {
  auto pki = std::make_shared<Pki>();
  pki->ca_key = new_key();
  pki->ca_cert = new_cert(pki->ca_key.get(), "HMLauncher demo CA", 1);
  X509* ca = pki->ca_cert.get();
  // Subject and issuer are the same name, which makes this the self-signed root.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Needed before the server certificate is built, whose "keyid" extension copies this identifier.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  // The signature covers the names, dates and extensions, so it comes last; a later change would
  // invalidate it. X509_sign returns the signature's length, or 0 on failure.
  check(X509_sign(ca, pki->ca_key.get(), EVP_sha256()) > 0, "CA signature");

  pki->server_key = new_key();
  pki->server_cert = new_cert(pki->server_key.get(), "127.0.0.1", 2);
  X509* server = pki->server_cert.get();
  X509_set_issuer_name(server, X509_get_subject_name(ca));
  add_ext(server, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(server, ca, NID_ext_key_usage, "serverAuth");
  add_ext(server, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_ext(server, ca, NID_authority_key_identifier, "keyid");
  check(X509_sign(server, pki->ca_key.get(), EVP_sha256()) > 0, "server signature");
  return pki;
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open leaves the stream in an error state too, so this test also catches a missing
  // folder.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void save_pki(const Pki& pki, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  write_text_file(dir / "ca.pem", pki.ca_pem());
  write_text_file(dir / "ca-key.pem", pem_of(
                                          [](BIO* b, void* k) {
                                            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr,
                                                                            nullptr, 0, nullptr, nullptr);
                                          },
                                          pki.ca_key.get()));
  write_text_file(dir / "server.pem", pki.server_cert_pem());
  write_text_file(dir / "server-key.pem", pki.server_key_pem());
  std::filesystem::permissions(dir / "ca-key.pem",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(dir / "server-key.pem",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::shared_ptr<const Pki> load_pki(const std::filesystem::path& dir) {
  auto pki = std::make_shared<Pki>();
  pki->ca_cert = from_pem<X509, CertFree>(read_text(dir / "ca.pem"), PEM_read_bio_X509);
  pki->ca_key = from_pem<EVP_PKEY, KeyFree>(read_text(dir / "ca-key.pem"), PEM_read_bio_PrivateKey);
  pki->server_cert = from_pem<X509, CertFree>(read_text(dir / "server.pem"), PEM_read_bio_X509);
  pki->server_key = from_pem<EVP_PKEY, KeyFree>(read_text(dir / "server-key.pem"), PEM_read_bio_PrivateKey);
  // One unreadable file rejects the whole set.
  if (!pki->ca_cert || !pki->ca_key || !pki->server_cert || !pki->server_key) return nullptr;
  // An expired pair is made again.
  if (X509_cmp_current_time(X509_get0_notAfter(pki->server_cert.get())) <= 0) return nullptr;
  return pki;
}

}  // namespace hml::demo
