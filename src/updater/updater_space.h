// The free-space reserve of the updater's writes: the download and the
// extraction stop before the free space of the file system beside the program
// folder falls below 5 % of it (at most 1 GiB), so that a release that is too
// large, a server that never stops or a bomb cannot fill the disk the player's
// other programs and the launcher's settings share.
// One object per write; used on the thread that writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/result.h"

namespace hml::updater {

class SpaceReserve {
 public:
  // `doing`: what stops, for the error text ("extracting", "downloading").
  explicit SpaceReserve(std::string_view doing) : doing_(doing) {}

  // Reads the size and free space of the file system that holds `fd`.
  Result<void> start(int fd);
  // Before `bytes` more are written to that file system. The free space is read
  // again whenever the bytes written since the last reading could have used up
  // the headroom.
  Result<void> take(int fd, std::uint64_t bytes);

 private:
  Result<void> read_again(int fd, std::uint64_t bytes);

  std::string doing_;
  std::uint64_t reserve_ = 0;
  std::uint64_t headroom_ = 0;
};

// "819 KiB", "512 MiB".
std::string size_text(std::uint64_t bytes);

}  // namespace hml::updater
