#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <memory>

#include "main/utf8.h"

namespace hml::platform {
namespace {

namespace fs = std::filesystem;

Error errno_error() { return fail(os_error_text(errno)); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0 when every byte was written, else the errno of the failing write.
int write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The file a save really replaces: the target of a symbolic link to a regular
// file, so that a linked settings file stays linked. A link to anything else
// (a device, a pipe, nothing) is replaced itself: its target's folder is no
// place for our temporary file.
fs::path replacement_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  if (!fs::is_regular_file(fs::status(path, ec))) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// Removes the temporary files named `stem`{pid}-{n} in `folder` that no writer
// holds locked any more: those of a save that was killed. This process's own
// are all live. A writer locks its file right after creating it; another
// process's caught in between is taken for stale and its save fails once,
// which a later save mends.
void remove_stale_temporaries(const fs::path& folder, const std::string& stem) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  const std::string own = stem + std::to_string(::getpid()) + "-";
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(stem) || name.starts_with(own)) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
}

std::atomic<unsigned> temp_counter{0};

// A std::filesystem call on paths that pass check_path, its error worded as
// the system's.
template <class Call>
Result<void> library_call(std::initializer_list<std::reference_wrapper<const fs::path>> paths, Call call) {
  for (const fs::path& p : paths) {
    if (auto ok = check_path(p); !ok) return ok;
  }
  std::error_code ec;
  call(ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

}  // namespace

Result<void> check_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  return {};
}

Result<void> create_folders(const fs::path& path) {
  return library_call({path}, [&](std::error_code& ec) { fs::create_directories(path, ec); });
}

Result<void> create_folder(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return ok;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error_text(err));
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return std::move(ok).take_error();
  int fd = open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return errno_error();
      return entries;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), folder});
  }
}

Result<void> remove_entry(const fs::path& path) {
  return library_call({path}, [&](std::error_code& ec) { fs::remove(path, ec); });
}

Result<void> remove_tree(const fs::path& path) {
  return library_call({path}, [&](std::error_code& ec) { fs::remove_all(path, ec); });
}

Result<void> rename_entry(const fs::path& from, const fs::path& to) {
  if (auto ok = check_path(from); !ok) return ok;
  if (auto ok = check_path(to); !ok) return ok;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

Result<void> copy_regular_file(const fs::path& from, const fs::path& to) {
  return library_call({from, to},
                      [&](std::error_code& ec) { fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec); });
}

Result<FileMetadata> file_metadata(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return std::move(ok).take_error();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error();
  return FileMetadata{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

bool path_exists(const fs::path& path) { return file_metadata(path).ok(); }

bool is_folder(const fs::path& path) {
  auto meta = file_metadata(path);
  return meta && meta->is_directory;
}

Result<std::string> read_file_bytes(const fs::path& path) {
  auto file = ReadOnlyFile::open_regular(path);
  if (!file) return std::move(file).take_error();
  return file->read_to_end();
}

Result<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  if (auto ok = check_path(path); !ok) return ok;
  const fs::path target = replacement_target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string stem = "." + target.filename().string() + ".tmp-";
  remove_stale_temporaries(folder, stem);
  const std::string own_stem = stem + std::to_string(::getpid()) + "-";

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder / (own_stem + std::to_string(temp_counter.fetch_add(1)));
    fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno_error();
  }
  // Held until the file is renamed or removed; the lock ends with the process.
  (void)::flock(fd, LOCK_EX | LOCK_NB);

  auto abandon = [&](int errnum) -> Error {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(errnum));
  };

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return abandon(errno);
  }
  if (int err = write_fd_all(fd, bytes); err != 0) return abandon(err);
  if (::fsync(fd) != 0) return abandon(errno);
  // Renamed while still open and locked, so no other save takes it for stale.
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  ::close(fd);  // after fsync, closing reports nothing about the data

  // The new content is in place; syncing the folder only makes the rename
  // itself survive a power loss, so a folder that cannot be synced does not
  // turn the save into a failure.
  if (int dir = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return std::move(ok).take_error();
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  return ReadOnlyFile(fd);
}

Result<ReadOnlyFile> ReadOnlyFile::open_regular(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return std::move(ok).take_error();
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_error();
  return adopt_regular(fd);
}

Result<ReadOnlyFile> ReadOnlyFile::adopt_regular(int fd) {
  ReadOnlyFile file(fd);
  // A folder opens on Linux but is no file to read; pipes and devices are no
  // files to stream through and may never end.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ReadOnlyFile::read(unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error();
  }
}

Result<std::string> ReadOnlyFile::read_to_end() {
  auto size = this->size();
  if (!size) return std::move(size).take_error();
  std::string out(static_cast<std::size_t>(*size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read(reinterpret_cast<unsigned char*>(out.data()) + done, out.size() - done);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;  // shrunk meanwhile, or read from a later position
    done += *n;
  }
  out.resize(done);
  return out;
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno_error();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<WritableFile> WritableFile::create(const fs::path& path) {
  if (auto ok = check_path(path); !ok) return std::move(ok).take_error();
  // Truncated only once it is known to be a regular file.
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno_error();
  WritableFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (::ftruncate(fd, 0) != 0) return errno_error();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<WritableFile> WritableFile::create_nonblocking(const fs::path& path, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return errno_error();
  WritableFile file(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Linux runs only files marked executable.
  if (executable && ::fchmod(fd, 0755) != 0) return errno_error();
  return file;
}

WritableFile::WritableFile(WritableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> WritableFile::write_all(std::string_view bytes) {
  if (int err = write_fd_all(fd_, bytes); err != 0) return fail(os_error_text(err));
  return {};
}

}  // namespace hml::platform
