// Cases where the permission bits must stop the program, as they stop a
// player. They do not stop root (nor any process holding CAP_DAC_OVERRIDE), so
// such cases skip there; CTest's as_player.* entries run the same binaries as
// an unprivileged user (tests/support/as_player.sh), where they must not skip.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace hml::testing {

class PermissionTest : public SandboxedTest {
 protected:
  // Skips the test where the permission bits do not bind this process; under
  // as_player.sh that fails instead.
  void SetUp() override;
  void TearDown() override;

  // chmod, and undone for the sandbox's removal in TearDown.
  void set_mode(const std::filesystem::path& path, std::filesystem::perms mode);
  // Every path below `dir` (links not followed) with its bytes, or "/" for a folder.
  static std::map<std::string, std::string> contents(const std::filesystem::path& dir);

 private:
  std::vector<std::filesystem::path> changed_;
};

}  // namespace hml::testing
