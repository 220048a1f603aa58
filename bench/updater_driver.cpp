// The updater's release check and install from a shell, for bench/updater.sh:
//   hml_updater_bench PUBLIC_KEY_FILE SIGNATURE_FILE ARCHIVE INSTALL_DIR
// verifies ARCHIVE against the minisign signature, then installs it into
// INSTALL_DIR (a program folder of the launcher's own: it holds hmlauncher.files) exactly as the shell's updater does.
#include <fcntl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/updater_install.h"
#include "updater/updater_signature.h"

namespace {

std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      static_cast<int>(bytes.size()))));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PUBLIC_KEY_FILE SIGNATURE_FILE ARCHIVE INSTALL_DIR\n", argv[0]);
    return 2;
  }
  using namespace hml::updater;
  // One open file for both, as the updater has.
  const int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  if (auto v = verify_release(base64_of_file(argv[1]), base64_of_file(argv[2]), fd); !v) {
    std::fprintf(stderr, "%s\n", v.error().c_str());
    return 1;
  }
  if (auto r = install_release(fd, argv[4]); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
