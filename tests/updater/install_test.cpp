/*
 * Installs crafted release archives over a small old version and checks the resulting folder tree,
 * modes and file contents. Good archives must replace the whole program folder; refused, broken or
 * oversized ones must leave it as it was, with no partial folder beside it. Cases that need a
 * mount, another user or a low descriptor limit run in a child process, which hands back a text
 * and an exit status for the parent to judge. The last two tests cover the cleanup of work folders
 * left by an interrupted install.
 */
#include "updater/updater_install.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "release_kit.h"
#include "support/child_text.h"
#include "support/sandbox.h"
#include "updater/updater_leftovers.h"

namespace hml::updater {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = testing::ArchiveEntry::Kind;

class InstallTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    root_ = sandbox() / "root";
    app_ = root_ / "app";
    testing::install_folder(app_,
                            {{"hmlauncher", Kind::File, "old program"}, {"lib/old.so", Kind::File, "old library"}});
    // Set explicitly, so the umask has no say. The two modes differ, which lets the tests tell the
    // program folder's mode from that of the folder holding it.
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(app_, fs::perms(0750));
  }

  // A release laid out as the release script lays it out.
  fs::path archive(const std::vector<ArchiveEntry>& entries,
                   testing::Compression compression = testing::Compression::Zstd) {
    // Wraps the entries in the release layout; raw_archive writes them exactly as given, which the
    // tests of bad layouts need.
    return raw_archive(testing::in_release(entries), compression);
  }
  fs::path raw_archive(const std::vector<ArchiveEntry>& entries,
                       testing::Compression compression = testing::Compression::Zstd) {
    // The counter gives each archive of a test its own file name.
    fs::path file = sandbox() / ("release-" + std::to_string(++count_) + ".tar");
    testing::write_archive(file, entries, compression);
    return file;
  }

  // The old version is in place and nothing else lies beside it.
  void expect_untouched() {
    EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "old program");
    // One refused archive aims a folder entry with mode 0700 at this folder through links, so its
    // mode is checked as well as its contents.
    EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms(0755));
    // The full listing is compared, so a staging folder or stray file beside app fails the test
    // too.
    EXPECT_EQ(testing::tree(root_),
              (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files", "app/lib", "app/lib/old.so"}));
    // Callers create the outside folder first, so that an entry that escaped would have a place to
    // land.
    EXPECT_EQ(testing::tree(sandbox() / "outside"), std::vector<std::string>{});
  }

  fs::path root_;
  fs::path app_;
  int count_ = 0;
};

TEST_F(InstallTest, GoodReleaseReplacesTheWholeFolder) {
  for (auto compression : {testing::Compression::Zstd, testing::Compression::Gzip, testing::Compression::Bzip2}) {
    // The entries cover links that climb but stay inside: share/up goes from share to the top and
    // finds hmlauncher. bin/tool names lib/real, which comes later in the archive, so a link may
    // precede its target. The hard link names its target from the top of the release, not from its
    // own folder.
    auto file = archive({{"./", Kind::Folder, "", 0755},
                         {"./hmlauncher", Kind::File, "new program", 0755},
                         {"./share/notes.txt", Kind::File, "notes"},
                         {"./share/link", Kind::Symlink, "notes.txt"},
                         {"./share/up", Kind::Symlink, "../hmlauncher"},
                         {"./hard", Kind::Hardlink, "./share/notes.txt"},
                         {"./bin/tool", Kind::Symlink, "../lib/real"},
                         {"./lib/real", Kind::File, "real"}},
                        compression);
    // The second and third rounds install over the result of the round before, so they also test
    // replacing a release with itself.
    auto r = install_release(file, app_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "new program");
    // Read through the link, so the check covers where it leads and not just that it exists.
    EXPECT_EQ(testing::read_file(app_ / "share" / "link"), "notes");
    EXPECT_EQ(testing::read_file(app_ / "hard"), "notes");
    EXPECT_EQ(fs::status(app_ / "hmlauncher").permissions() & fs::perms::all, fs::perms(0755));
    // The folder keeps its own mode; the old files and the staging folder are gone.
    EXPECT_EQ(fs::status(app_).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_FALSE(fs::exists(app_ / "lib" / "old.so"));
    EXPECT_EQ(testing::read_file(app_ / "bin" / "tool"), "real");
    // hmlauncher.files is not among the entries above: archive() adds it along with the top
    // folder.
    EXPECT_EQ(testing::tree(root_),
              (std::vector<std::string>{"app", "app/bin", "app/bin/tool", "app/hard", "app/hmlauncher",
                                        "app/hmlauncher.files", "app/lib", "app/lib/real", "app/share",
                                        "app/share/link", "app/share/notes.txt", "app/share/up"}));
  }
}

TEST_F(InstallTest, HostileEntriesAreRefusedAndNothingIsWritten) {
  fs::create_directories(sandbox() / "outside");
  const std::string outside = (sandbox() / "outside").string();
  struct Hostile {
    std::vector<ArchiveEntry> entries;
    // A fragment that the error must contain; the rest of the message is free to change.
    const char* error;
  } cases[] = {
      {{{"hmlauncher", Kind::File, "new"}, {"../outside/x", Kind::File, "escaped"}}, "\"..\""},
      {{{"hmlauncher", Kind::File, "new"}, {"a/../../outside/x", Kind::File, "escaped"}}, "\"..\""},
      {{{"hmlauncher", Kind::File, "new"}, {outside + "/x", Kind::File, "escaped"}}, "absolute path"},
      {{{"hmlauncher", Kind::File, "new"}, {"out", Kind::Symlink, outside}}, "link pointing outside"},
      {{{"hmlauncher", Kind::File, "new"}, {"d/out", Kind::Symlink, "../../outside"}}, "link pointing outside"},
      {{{"hmlauncher", Kind::File, "new"}, {"out", Kind::Symlink, outside}, {"out/x", Kind::File, "escaped"}},
       "link pointing outside"},
      {{{"hmlauncher", Kind::File, "new"}, {"h", Kind::Hardlink, "../outside/x"}}, "\"..\""},
      {{{"hmlauncher", Kind::File, "new"}, {"pipe", Kind::Fifo, ""}}, "neither a file"},
      // Links that stay inside one by one but lead out together.
      {{{"d", Kind::Symlink, "."}, {"up", Kind::Symlink, "d/.."}, {"up", Kind::Folder, "", 0700}},
       "link pointing outside"},
      {{{"up", Kind::File, "x"}, {"up", Kind::Folder, "", 0700}}, "folder over another entry"},
      {{{"hmlauncher", Kind::File, "new"}, {".hmlauncher-carried", Kind::File, "hmlauncher"}}, "keeps for itself"},
  };
  // Layouts the release script never makes.
  struct Layout {
    // These entries carry their own top folder and file list. The good list is one name per line,
    // includes hmlauncher.files itself, and must match what the archive holds.
    std::vector<ArchiveEntry> entries;
    const char* error;
  } layouts[] = {
      {{{"./hmlauncher", Kind::File, "new"}, {"./hmlauncher.files", Kind::File, "hmlauncher\nhmlauncher.files\n"}},
       "does not lie in one top folder"},
      {{{"a/hmlauncher", Kind::File, "new"}, {"b/hmlauncher.files", Kind::File, "hmlauncher\n"}},
       "does not lie in one top folder"},
      {{{"hmlauncher/hmlauncher", Kind::File, "new"}}, "holds no hmlauncher.files"},
      // A list that names what the release does not hold would let the next update remove a file of the player's.
      {{{"hmlauncher/hmlauncher", Kind::File, "new"},
        {"hmlauncher/hmlauncher.files", Kind::File, "hmlauncher\nhmlauncher.files\nsaves\n"}},
       "file list does not match its entries: saves"},
      {{{"hmlauncher/hmlauncher", Kind::File, "new"}, {"hmlauncher/hmlauncher.files", Kind::File, "hmlauncher\n"}},
       "file list does not match its entries: hmlauncher.files"},
      {{}, "the release is empty"},
  };
  // raw_archive is needed here, since archive() would put the entries into a correct layout.
  for (const auto& c : layouts) {
    auto r = install_release(raw_archive(c.entries), app_);
    // Stops the whole test, because once a release has been installed the old program is gone and
    // the later cases would compare against the wrong state.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    expect_untouched();
  }
  // The paths are judged from the release top: a/../../outside/x enters a, returns to the top and
  // then leaves it. In the pair d -> "." and up -> "d/..", d is the top itself, so up is the
  // folder above; the folder entry named up would then change that folder's mode. The refused name
  // .hmlauncher-carried is the one under which a work folder lists the player's entries to put
  // back.
  for (const auto& c : cases) {
    auto r = install_release(archive(c.entries), app_);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    expect_untouched();
  }
}

// Each link looks inside on its own; together they lead out of the new folder,
// whose parent holds a file that must keep its single name.
TEST_F(InstallTest, LinksThatLeadOutTogetherAreRefused) {
  fs::create_directories(sandbox() / "outside");
  // Lies in the folder that holds app, where the chained links lead.
  const fs::path victim = root_ / "victim-parent.txt";
  std::ofstream(victim) << "outside";
  // d1/up leads from d1 back to the release top, so up2 -> d1/up/.. is the folder above it.
  // Shortening the path as text would give d1, which looks inside; the links must be followed to
  // see the difference.
  const std::vector<ArchiveEntry> chain = {{"hmlauncher", Kind::File, "new"},
                                           {"d1/", Kind::Folder, "", 0755},
                                           {"d1/up", Kind::Symlink, ".."},
                                           {"up2", Kind::Symlink, "d1/up/.."}};
  // Works on a copy, so chain stays as it is for the next case.
  auto with = [&](std::vector<ArchiveEntry> more) {
    std::vector<ArchiveEntry> all = chain;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // In the case of a later name, a -> b/.. looks harmless while b does not exist, but b -> "."
  // would turn it into the folder above the release. The error therefore falls on b, the entry
  // that changes what an earlier link means. Hard links are accepted only to a plain file of the
  // same release, reached without passing through a link.
  struct Hostile {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error;
  } cases[] = {
      {"chained links", chain, "link pointing outside"},
      {"hard link through them", with({{"h", Kind::Hardlink, "up2/victim-parent.txt"}}), "link pointing outside"},
      {"link to a link that leaves",
       {{"d/", Kind::Folder, "", 0755}, {"d/up", Kind::Symlink, ".."}, {"e/x", Kind::Symlink, "../d/up/.."}},
       "link pointing outside"},
      {"link through a name that later leads out",
       {{"a", Kind::Symlink, "b/.."}, {"b", Kind::Symlink, "."}},
       "earlier link expects a folder"},
      {"hard link through a link",
       {{"sub/x", Kind::File, "x"}, {"l", Kind::Symlink, "sub"}, {"h", Kind::Hardlink, "l/x"}},
       "hard link to something other than a file"},
      {"hard link to a link",
       {{"hmlauncher", Kind::File, "new"}, {"l", Kind::Symlink, "hmlauncher"}, {"h", Kind::Hardlink, "l"}},
       "hard link to something other than a file"},
      {"hard link to a file of another release",
       {{"h", Kind::Hardlink, "hmlauncher"}},
       "hard link to something other than a file"},
      {"entry below a link",
       {{"sub/", Kind::Folder, "", 0755}, {"l", Kind::Symlink, "sub"}, {"l/x", Kind::File, "x"}},
       "below a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install_release(archive(c.entries), app_);
    // Recorded without ending the loop, so one run names each case that was installed.
    if (r.ok()) {
      ADD_FAILURE() << "installed";
      continue;
    }
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(testing::read_file(app_ / "hmlauncher"), "old program");
    // expect_untouched() does not fit here, as the victim file belongs to the expected listing.
    EXPECT_EQ(testing::tree(root_), (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files",
                                                              "app/lib", "app/lib/old.so", "victim-parent.txt"}));
    // A hard link made through the chain would raise the count to 2 while leaving the contents
    // equal, so the contents alone would not show it.
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
    EXPECT_EQ(testing::read_file(victim), "outside");
  }
}

// A release that unpacks to far more than the small file system holds stops at
// the reserve; its partial folder is removed and the space is free again. The
// file system is a tmpfs mounted in the child's own mount namespace.
TEST_F(InstallTest, BombStopsBeforeTheFreeSpaceReserve) {
  const fs::path small = sandbox() / "small";
  fs::create_directories(small);
  // 64 << 20 is 67108864 bytes, or 64 MiB, against a file system of 16 MiB. Zeros compress to very
  // little, so the archive stays small. It is written outside the small file system and takes none
  // of its space.
  auto bomb = archive({{"hmlauncher", Kind::File, "new"}, {"zeros", Kind::File, std::string(64 << 20, '\0')}});
  auto [text, status] = testing::run_in_child([&]() -> std::string {
    // Needs the right to create mounts. Making the tree private comes before the tmpfs mount,
    // because a shared mount would pass the new one on to the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0)
      return "skip: no mount namespace here";
    const fs::path app = small / "app";
    // Installed after mounting; a folder made earlier would be hidden beneath the tmpfs.
    testing::install_folder(app, {{"hmlauncher", Kind::File, "old program"}});
    struct statvfs before {
    }, after{};
    ::statvfs(small.c_str(), &before);
    auto r = install_release(bomb, app);
    ::statvfs(small.c_str(), &after);
    if (r.ok()) return "installed";
    std::string tree;
    for (const auto& p : testing::tree(small)) tree += p + " ";
    // Compares free blocks from before and after, which shows space still in use even where no
    // name is left in the listing.
    return r.error() + "\n" + tree + "\n" + (after.f_bavail == before.f_bavail ? "space back" : "space gone");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child can only return text, so the prefix tells the parent to skip on its behalf.
  if (text.starts_with("skip: ")) GTEST_SKIP() << text;
  // The child puts a space after each path, hence the one before the line break.
  EXPECT_EQ(text,
            "not enough free space for the release: extracting stopped before the free space fell below 819 KiB\n"
            "app app/hmlauncher app/hmlauncher.files \nspace back");
}

TEST_F(InstallTest, BrokenArchivesLeaveTheOldVersion) {
  fs::create_directories(sandbox() / "outside");
  auto file = archive({{"hmlauncher", Kind::File, std::string(200000, 'x')}, {"more", Kind::File, "y"}});
  // Read whole before the file is reopened, since trunc empties it. Half the bytes make an archive
  // that starts well and ends early, unlike the second text, which is no archive from its first
  // byte.
  std::string bytes = testing::read_file(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  EXPECT_FALSE(install_release(file, app_).ok());
  expect_untouched();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "not an archive";
  EXPECT_FALSE(install_release(file, app_).ok());
  expect_untouched();
}

// Root ignores permissions, so the install runs in a child that has given up root.
TEST_F(InstallTest, UnwritableFolderFailsWithTheSystemsText) {
  fs::create_directories(sandbox() / "outside");
  auto file = archive({{"hmlauncher", Kind::File, "new"}});
  // mkdtemp makes the sandbox for its owner alone; the child's other user must be able to pass
  // through it and read the archive.
  fs::permissions(sandbox(), fs::perms(0755));
  fs::permissions(file, fs::perms(0644));
  // No write permission for anyone, so a test run without root is refused as well, although it
  // owns the folder.
  fs::permissions(root_, fs::perms(0555));
  auto [text, status] = testing::run_in_child([&] {
    // The group goes first, because after setuid the process may no longer change it. Exit code 3
    // makes the parent's status check fail instead of letting the install run as root.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto r = install_release(file, app_);
    return r.ok() ? std::string("ok") : r.error();
  });
  // Restored before the assertions, which may return early, so that TearDown can empty the folder;
  // expect_untouched() also expects 0755.
  fs::permissions(root_, fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(text.find("Permission denied (os error 13)"), std::string::npos) << text;
  expect_untouched();
}

}  // namespace
}  // namespace hml::updater

namespace hml::updater {
namespace {

namespace fs = std::filesystem;

// A start after a kill between carrying the player's entries into the work
// folder and the swap: they go back into the program folder before the work
// folder is removed. One whose name the program folder holds again stays, with
// its work folder.
class LeftoversTest : public testing::SandboxedTest {};

// saves and my-notes.txt are in the work folder but not in the installed entries, so they stand
// for what the player added. The first round puts both back and removes the work folder; the
// second brings a name that app already holds.
TEST_F(LeftoversTest, PlayersEntriesGoBackBeforeTheWorkFolderIsRemoved) {
  const fs::path app = sandbox() / "app";
  testing::install_folder(app, {{"hmlauncher", testing::ArchiveEntry::Kind::File, "old"}});
  const fs::path work = sandbox() / ".app.new-abc123";
  testing::install_folder(work, {{"hmlauncher", testing::ArchiveEntry::Kind::File, "new"}});
  fs::create_directories(work / "saves");
  std::ofstream(work / "saves" / "slot1.dat") << "slot";
  std::ofstream(work / "my-notes.txt") << "notes";
  // Names end in a zero byte: "saves" takes 6 bytes and "my-notes.txt" 13, so 19 in all. The
  // length must be given, as a string built from the literal alone would stop after "saves".
  std::ofstream(work / ".hmlauncher-carried", std::ios::binary) << std::string("saves\0my-notes.txt\0", 19);

  const Leftovers found = remove_leftovers(app);
  EXPECT_EQ(found.removed, std::vector<fs::path>{work});
  // Restored paths are reported in the order of the list, not sorted.
  EXPECT_EQ(found.restored, (std::vector<fs::path>{app / "saves", app / "my-notes.txt"}));
  EXPECT_EQ(testing::tree(sandbox()),
            (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files", "app/my-notes.txt", "app/saves",
                                      "app/saves/slot1.dat"}));

  // The first round removed this folder, so it is made again with only the clashing file.
  fs::create_directories(work);
  std::ofstream(work / "my-notes.txt") << "older notes";
  std::ofstream(work / ".hmlauncher-carried", std::ios::binary) << std::string("my-notes.txt\0", 13);
  const Leftovers again = remove_leftovers(app);
  // Neither copy may be lost: the folder stays with the older notes, and the program folder keeps
  // its own.
  EXPECT_EQ(again.kept, std::vector<fs::path>{work});
  EXPECT_EQ(testing::read_file(work / "my-notes.txt"), "older notes");
  EXPECT_EQ(testing::read_file(app / "my-notes.txt"), "notes");
}

// A work folder far deeper than the descriptors a process may hold is removed.
TEST_F(LeftoversTest, DeepWorkFolderIsRemovedWithFewDescriptors) {
  const fs::path app = sandbox() / "app";
  fs::create_directories(app);
  auto [text, status] = testing::run_in_child([&]() -> std::string {
    const rlimit few{64, 64};
    // Lowered in the child, so the limit ends with it and the test process keeps its own.
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "no rlimit";
    int dir = ::open(sandbox().c_str(), O_RDONLY | O_DIRECTORY);
    const char* name = ".app.new-deep00";
    // The first round makes the work folder and the other 2999 each nest a folder "d" in the last.
    // The full path would be about 6000 characters, beyond Linux's PATH_MAX of 4096, so each level
    // is made relative to an open descriptor. The parent is closed at once, which keeps the
    // builder itself within the 64.
    for (int i = 0; i < 3000; ++i, name = "d") {
      if (::mkdirat(dir, name, 0755) != 0) return "mkdir failed";
      const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY);
      ::close(dir);
      dir = next;
      // Puts a file in every hundredth level, 30 in all, so the removal meets files as well as
      // folders.
      if (i % 100 == 0) ::close(::openat(dir, "f", O_CREAT | O_WRONLY, 0644));
    }
    ::close(dir);
    const Leftovers found = remove_leftovers(app);
    return std::to_string(found.removed.size()) + (fs::exists(sandbox() / ".app.new-deep00") ? " left" : " gone");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "1 gone");
}

}  // namespace
}  // namespace hml::updater
