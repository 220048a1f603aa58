/*
 * Keeps an updater write from using up the disk: start() fixes the reserve, then take() is called
 * before each write and reads the file system again only when the known headroom is too small.
 */
#include "updater/updater_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"

namespace hml::updater {

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

Result<void> SpaceReserve::start(int fd) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0)
    return fail("cannot read the free space beside the program folder: " + platform::os_error_text(errno));
  // A twentieth of the file system: 10 GiB gives 512 MiB, and from 20 GiB up the 1 GiB cap holds.
  reserve_ = std::min<std::uint64_t>(std::uint64_t{st.f_blocks} * st.f_frsize / 20, std::uint64_t{1} << 30);
  return read_again(fd, 0);
}

Result<void> SpaceReserve::take(int fd, std::uint64_t bytes) {
  if (bytes <= headroom_) {
    headroom_ -= bytes;
    return {};
  }
  return read_again(fd, bytes);
}

Result<void> SpaceReserve::read_again(int fd, std::uint64_t bytes) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0)
    return fail("cannot read the free space beside the program folder: " + platform::os_error_text(errno));
  const std::uint64_t free = std::uint64_t{st.f_bavail} * st.f_frsize;
  // The first test keeps the unsigned subtraction from wrapping round when the free space is
  // already below the reserve.
  if (free < reserve_ || free - reserve_ < bytes)
    return fail("not enough free space for the release: " + doing_ + " stopped before the free space fell below " +
                size_text(reserve_));
  headroom_ = free - reserve_ - bytes;
  return {};
}

}  // namespace hml::updater
