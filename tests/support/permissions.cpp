/*
 * Finds out by trial whether permission bits hold for this process, and lets a test change modes
 * that are undone before the sandbox is deleted. Tests take contents() before and after an action
 * and compare the two maps.
 */
#include "support/permissions.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace hml::testing {
namespace {

namespace fs = std::filesystem;

// Whether a folder without write permission refuses this process a new file.
bool permission_bits_bind(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  fs::create_directory(probe);
  fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path file = probe / "file";
  const bool refused = !std::ofstream(file);
  // The file exists only where the bits did not bind; otherwise remove finds nothing and returns
  // false.
  fs::remove(file);
  fs::permissions(probe, fs::perms::owner_all);
  fs::remove(probe);
  return refused;
}

}  // namespace

void PermissionTest::SetUp() {
  SandboxedTest::SetUp();
  if (permission_bits_bind(sandbox())) return;
  if (std::getenv("HML_TEST_AS_PLAYER")) {
    FAIL() << "the permission bits do not bind uid " << ::geteuid() << ", which as_player.sh chose to hold them";
  }
  GTEST_SKIP() << "the permission bits do not bind uid " << ::geteuid()
               << "; CTest's as_player.* entries run this case as an unprivileged user";
}

void PermissionTest::TearDown() {
  std::error_code ec;
  // Newest first: a parent closed after its child must open again before the child can be reached.
  // Errors go to ec, so a path that is gone does not stop the cleanup.
  for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) fs::permissions(*it, fs::perms::owner_all, ec);
  SandboxedTest::TearDown();
}

void PermissionTest::set_mode(const fs::path& path, fs::perms mode) {
  fs::permissions(path, mode);
  changed_.push_back(path);
}

std::map<std::string, std::string> PermissionTest::contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // is_directory follows links, so without the second test a link to a folder would be recorded
    // as one.
    if (e.is_directory() && !e.is_symlink()) {
      out[rel] = "/";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[rel] = in ? s.str() : "(unreadable)";
  }
  return out;
}

}  // namespace hml::testing
