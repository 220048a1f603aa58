/*
 * Checks the helper that hashes listed files on worker threads ahead of the install loop. The loop
 * announces its position with `reached(i)` and may then take the result with `digest(i)`, which
 * has to match what `hash_file_hex` gives for the same file. Finished digests wait in a window of
 * limited size that moves with the loop, and `waiting()` tells how many are held.
 */
#include "modules/installation/digests_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/digest.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml::installation {
namespace {

namespace fs = std::filesystem;
using testing::sha256_hex;

class DigestsAheadTest : public testing::SandboxedTest {
 protected:
  // `listed` supplies the size and hash of the manifest entry, and `local` is what lies on disk,
  // with nullopt for no file. Both vectors grow together, so an index means the same entry in
  // each.
  void add(const std::string& name, std::string_view listed, std::optional<std::string_view> local) {
    files_.push_back({name, listed.size(), sha256_hex(listed)});
    names_.push_back(name);
    if (local) write_file("game/" + name, *local);
  }

  std::vector<GameFile> files_;
  std::vector<std::string> names_;
};

// Each digest is what hashing the file in the loop would give, failures included.
TEST_F(DigestsAheadTest, GivesWhatHashingInTheLoopGives) {
  add("Bin64/good.dll", "good", "good");
  add("Bin64/changed.dll", "four", "FOUR");
  add("Bin64/missing.dll", "gone", std::nullopt);
  add("Bin64/folder.dll", "", std::nullopt);
  fs::create_directories(sandbox() / "game/Bin64/folder.dll");
  add("Bin64/outside.dll", "out", std::nullopt);
  write_file("elsewhere.dll", "out");
  fs::create_symlink(sandbox() / "elsewhere.dll", sandbox() / "game/Bin64/outside.dll");
  add("Bin64/longer.dll", "short", "much longer");
  platform::GameFolder folder(sandbox() / "game");
  DigestsAhead ahead(folder, files_, names_);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    ahead.reached(i);
    auto got = ahead.digest(i);
    // Listed with 5 bytes but 11 on disk. The size alone settles this one, so no digest is
    // offered.
    if (files_[i].path == "Bin64/longer.dll") {
      EXPECT_FALSE(got.has_value()) << "a file of another length is left to the loop";
      continue;
    }
    ASSERT_TRUE(got.has_value()) << files_[i].path;
    auto inline_digest = hash_file_hex(folder, names_[i]);
    ASSERT_EQ(got->ok(), inline_digest.ok()) << files_[i].path;
    // Two steps lead to the text: the optional says whether a digest was offered, the result
    // inside whether hashing worked.
    EXPECT_EQ(got->ok() ? **got : got->error(), inline_digest.ok() ? *inline_digest : inline_digest.error());
  }
  // Taken results leave the window, so nothing may be left over at the end.
  EXPECT_EQ(ahead.waiting(), 0u);
}

// While the loop stands still (as in its pauses) the workers hash the window
// ahead of it, and no further.
TEST_F(DigestsAheadTest, HashesAWindowAheadOfTheLoop) {
  for (int i = 0; i < 40; ++i) add("Data/f" + std::to_string(i), "x", "x");
  platform::GameFolder folder(sandbox() / "game");
  DigestsAhead ahead(folder, files_, names_, 16, 2);
  ahead.reached(0);
  EXPECT_TRUE(testing::wait_for([&] { return ahead.waiting() == 16; }));
  // Gives the workers time to run past the window if nothing held them back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ahead.waiting(), 16u);
  // The loop passes entries without asking for them (missing or of another length).
  ahead.reached(10);
  // Entries 0 to 9 are dropped unasked, which frees their places, and the window fills up again
  // with 10 to 25. If skipped entries kept their places, the workers would come to a halt.
  EXPECT_TRUE(testing::wait_for([&] { return ahead.waiting() == 16; }));
  for (std::size_t i = 10; i < files_.size(); ++i) {
    ahead.reached(i);
    auto got = ahead.digest(i);
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(**got, sha256_hex("x"));
  }
}

TEST_F(DigestsAheadTest, WithoutWorkersTheLoopHashesItself) {
  add("a", "a", "a");
  add("b", "b", "B");
  platform::GameFolder folder(sandbox() / "game");
  // A window of 16 with zero workers: `digest` has to do the hashing itself when asked, and it
  // gives the hash of the content on disk, "B", not the listed one.
  DigestsAhead ahead(folder, files_, names_, 16, 0);
  ahead.reached(0);
  EXPECT_EQ(**ahead.digest(0), sha256_hex("a"));
  ahead.reached(1);
  EXPECT_EQ(**ahead.digest(1), sha256_hex("B"));
}

}  // namespace
}  // namespace hml::installation
