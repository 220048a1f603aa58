/*
 * Turns lists of entries into what the updater tests need: release archives, installed program
 * folders and signatures, and reads files and folders back for comparison. A release usually goes
 * through in_release, write_archive and then sign_with_minisign, which needs the finished file on
 * disk. in_release and install_folder both take their file list from file_list, so an archive and
 * an installed folder follow the same rules on which paths belong to the launcher. write_archive
 * stores paths, modes and link targets without checking them, so tests can build archives that an
 * updater has to refuse.
 */
#include "release_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace hml::testing {
namespace fs = std::filesystem;

void write_archive(const fs::path& file, const std::vector<ArchiveEntry>& entries, Compression compression) {
  archive* a = archive_write_new();
  switch (compression) {
    case Compression::Zstd:
      archive_write_add_filter_zstd(a);
      break;
    case Compression::Gzip:
      archive_write_add_filter_gzip(a);
      break;
    case Compression::Bzip2:
      archive_write_add_filter_bzip2(a);
      break;
  }
  // Plain ustar headers where they suffice, with pax records added where they do not, as for a
  // path of 200 nested folders, which is too long for ustar.
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size stands in the header, so it must be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        // A hard link in a tar archive is an entry with the name of an earlier one and no data of
        // its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Writes the end of the archive and flushes the compressor; the file must not be signed or
  // served before this.
  archive_write_close(a);
  archive_write_free(a);
}

namespace {

// "./lib/" becomes "lib" and "./" becomes empty. A leading slash stays, so callers can still
// recognise an absolute path.
std::string trimmed(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with('/')) path.pop_back();
  return path;
}

// Every path of `entries` and the folders above them, sorted, one a line.
std::string file_list(const std::vector<ArchiveEntry>& entries) {
  // The set sorts the names and drops repeated folders. The list also names itself, so it counts
  // as one of the launcher's files.
  std::set<std::string> paths{"hmlauncher.files"};
  for (const auto& e : entries) {
    std::string path = trimmed(e.path);
    if (path.empty() || path.starts_with('/')) continue;
    // For "lib/mods/a.so" this adds "lib" and "lib/mods"; the full path follows after the loop.
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      paths.insert(path.substr(0, slash));
    paths.insert(path);
  }
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  return text;
}

}  // namespace

std::vector<ArchiveEntry> in_release(const std::vector<ArchiveEntry>& entries) {
  std::vector<ArchiveEntry> out{{"hmlauncher/", ArchiveEntry::Kind::Folder, "", 0755}};
  for (ArchiveEntry e : entries) {
    // The closing slash is put back after trimming, so "lib/" becomes "hmlauncher/lib/".
    if (!e.path.starts_with('/')) e.path = "hmlauncher/" + trimmed(e.path) + (e.path.ends_with('/') ? "/" : "");
    // An entry such as "./" trims to nothing and would repeat the top folder, which is already in
    // the list.
    if (e.path == "hmlauncher//") continue;
    // A hard link's target is counted from the archive's root and needs the prefix; a symbolic
    // link's is relative to its own folder and stays as it is.
    if (e.kind == ArchiveEntry::Kind::Hardlink) e.content = "hmlauncher/" + trimmed(e.content);
    out.push_back(e);
  }
  out.push_back({"hmlauncher/hmlauncher.files", ArchiveEntry::Kind::File, file_list(entries)});
  return out;
}

// Meant for files and folders: any other kind would become a regular file holding its target as
// text. Modes are applied to files only, folders follow the umask.
void install_folder(const fs::path& dir, const std::vector<ArchiveEntry>& entries) {
  fs::create_directories(dir);
  for (const auto& e : entries) {
    const fs::path path = dir / trimmed(e.path);
    if (e.kind == ArchiveEntry::Kind::Folder) {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << e.content;
    fs::permissions(path, fs::perms(e.mode));
  }
  std::ofstream(dir / "hmlauncher.files", std::ios::binary) << file_list(entries);
}

fs::path fixture(const std::string& name) { return fs::path(HML_UPDATER_FIXTURES) / name; }

std::string read_file(const fs::path& file) {
  // A file that cannot be opened reads as an empty string, without an error.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_of(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the zero that
  // EVP_EncodeBlock writes at the end. Four bytes need 8 + 1 = 9, and the resize below cuts that
  // to 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_of_file(const fs::path& file) { return base64_of(read_file(file)); }

std::string sign_with_minisign(const fs::path& file, const std::string& key) {
  fs::path sig = file;
  // Appended to the full name, not put in place of the extension: release.tar.zst gives
  // release.tar.zst.minisig.
  sig += ".minisig";
  // Appended: GCC 12 warns falsely (-Warray-bounds) on `std::string(literal) + ...` when inlined.
  std::string cmd = HML_MINISIGN;
  cmd += " -S -s '" + fixture(key).string() + "' -m '" + file.string() + "' -x '" + sig.string() + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed: " + cmd);
  return base64_of_file(sig);
}

std::string test_public_key() { return base64_of_file(fixture("test.pub")); }

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, because the iterator then starts at its
  // end.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(it->path().lexically_relative(dir).string());
  // Directories are read in no fixed order, so without sorting the comparisons would vary between
  // machines.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hml::testing
