/*
 * Gives each test its own new folder and deletes it afterwards, and wraps GoogleTest's capture of
 * standard output so that it ends once. A derived fixture calls this SetUp before it uses
 * sandbox().
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hml::testing {

void SandboxedTest::SetUp() {
  std::string templ = (std::filesystem::temp_directory_path() / "hml-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
  char* made = mkdtemp(templ.data());
  ASSERT_NE(made, nullptr);
  dir_ = made;
}

void SandboxedTest::TearDown() {
  std::error_code ec;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path SandboxedTest::write_file(const std::filesystem::path& relative, std::string_view content) const {
  std::filesystem::path p = dir_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string SandboxedTest::read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

StdoutCapture::StdoutCapture() { ::testing::internal::CaptureStdout(); }

// GoogleTest allows one stdout capture at a time, so one nobody read must end here.
StdoutCapture::~StdoutCapture() { text(); }

std::string StdoutCapture::text() {
  if (!done_) {
    // Fetching the text also ends the capture, so later calls answer from text_.
    text_ = ::testing::internal::GetCapturedStdout();
    done_ = true;
  }
  return text_;
}

}  // namespace hml::testing
