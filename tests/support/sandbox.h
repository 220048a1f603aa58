// A test fixture with a fresh temporary directory, removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace hml::testing {

class SandboxedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& sandbox() const { return dir_; }
  // Writes `content` to sandbox()/relative, creating parent folders.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;
  static std::string read_file(const std::filesystem::path& path);

 private:
  std::filesystem::path dir_;
};

// Captures standard output between construction and text().
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text();

 private:
  bool done_ = false;
  std::string text_;
};

}  // namespace hml::testing
