// Test releases: tar archives written with libarchive (hostile entries
// included), signed with the fixture key by the real minisign tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hml::testing {

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
  std::string path;
  Kind kind = Kind::File;
  std::string content;  // file content, or the link's target
  int mode = 0644;
};

enum class Compression { Zstd, Gzip, Bzip2 };

void write_archive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                   Compression compression = Compression::Zstd);

// The entries laid out as the release script lays a release out: each under the
// top folder "hmlauncher/" (absolute paths left as they are) and the file list
// "hmlauncher.files" last, naming every path and folder below the top folder.
std::vector<ArchiveEntry> in_release(const std::vector<ArchiveEntry>& entries);

// Makes `dir` a program folder as a release installs it: the files and folders
// of `entries` and the file list naming them.
void install_folder(const std::filesystem::path& dir, const std::vector<ArchiveEntry>& entries);

std::filesystem::path fixture(const std::string& name);

// The Base64 of a file's bytes.
std::string base64_of_file(const std::filesystem::path& file);
std::string base64_of(const std::string& bytes);

// Signs `file` with fixtures/test.key (or `key`) and answers the Base64 of the signature file.
std::string sign_with_minisign(const std::filesystem::path& file, const std::string& key = "test.key");

// The Base64 public key of fixtures/test.pub.
std::string test_public_key();

std::string read_file(const std::filesystem::path& file);

// Every path below `dir`, relative, sorted; links not followed.
std::vector<std::string> tree(const std::filesystem::path& dir);

}  // namespace hml::testing
