// Releases and program folders through the whole update: what the updater
// replaces, what it keeps and what it refuses. Each row runs the update in a
// child process, so that a row may give it a small file system of its own or
// a system-call filter, and answers the last status and the folder afterwards.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <random>

#include "release_kit.h"
#include "scripted_server.h"
#include "support/child_text.h"
#include "support/sandbox.h"
#include "updater/updater.h"
#include "updater/updater_install.h"

namespace hml::updater {
namespace {

namespace fs = std::filesystem;
using demo::Reply;
using testing::ArchiveEntry;
using Kind = testing::ArchiveEntry::Kind;

// The path the updater must ask for once it has filled in kTemplate: target linux, arch x86_64,
// current version 0.1.0. The server has the manifest at this path, so a wrongly filled placeholder
// finds none.
constexpr const char* kManifestPath = "/8.4/launcher-updates/linux-x86_64/0.1.0/update.json";
// The placeholders stand in their percent-encoded form, %7B%7B and %7D%7D for the double braces,
// so the updater has to recognise them encoded.
constexpr const char* kTemplate =
    "/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json";

// Answers yes to the installation, so an update runs through with nobody at the screen, and no to
// the restart, so the run ends once the new version is in place.
class YesDialogs : public Dialogs {
 public:
  bool ask_to_install(const std::string&, const std::string&, const std::string&) override { return true; }
  void show_progress(const std::string&) override {}
  void progress(std::uint64_t, std::optional<std::uint64_t>) override {}
  void close_progress() override {}
  bool ask_to_restart(const std::string&) override { return false; }
};

// Where the row runs the update.
enum class Place {
  Plain,
  SmallDisk,  // the program folder's parent is a 16 MiB tmpfs
  // EPERM rather than ENOSYS: the call looks forbidden, not unknown to the kernel, and the rows
  // expect the same results as with openat2 at hand.
  NoOpenat2,  // a system-call filter answers EPERM for openat2
};

// Gives the calling process a mount namespace of its own, which it keeps until it exits, so call
// this only in a child. The order matters: the mounts are made private, with everything below "/",
// before the tmpfs is mounted, or the new mount could spread back to the namespace the tests came
// from. Answers false where the process lacks the right to do this.
bool mount_small_disk(const fs::path& at) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
}

// A system-call filter for the rest of the process: `nr` fails with `error`,
// for renameat2 only when its flags are RENAME_EXCHANGE.
bool refuse(long nr, int error) {
  // Flags are the fifth argument of renameat2, args[4] in the filter. Only the exchange is
  // refused, so a plain move through the same call still works.
  const bool exchange_only = nr == SYS_renameat2;
  const unsigned flags = exchange_only ? RENAME_EXCHANGE : 0;
  // How far the flags test jumps when the flags differ. With 1 it passes over the error to the
  // final allow; with 0 both outcomes land on the error, so for other calls args[4] is loaded but
  // decides nothing.
  const unsigned char skip = exchange_only ? 1 : 0;
  // The jump counts are relative to the next instruction. Another architecture is allowed at once,
  // as its call numbers mean something else. A different call number jumps 3 ahead, over the load,
  // the flags test and the error, to the last allow. Adding or removing an instruction means
  // counting these again.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flags, 0, skip),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
  // first. A filter cannot be taken off again and is inherited by child processes, which is why
  // callers do this in a child of their own.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every name below `dir` with its mode, a link's target and a short file's
// content; one a line.
std::string listing(const fs::path& dir) {
  // For example "app/hmlauncher 755 old" for a short file, "app/lib 755" for a folder and "name ->
  // target" for a link.
  std::string out;
  for (const auto& path : testing::tree(dir)) {
    const fs::path p = dir / path;
    // lstat describes a link itself; stat would follow it and report the mode and size of its
    // target.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    char mode[8];
    // The mask keeps setuid, setgid and sticky as well as the nine permission bits, so a folder
    // left at 7777 would show up as such and not as 777.
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    out += path;
    if (S_ISLNK(st.st_mode)) {
      out += " -> " + fs::read_symlink(p).string();
    } else {
      out += std::string(" ") + mode;
      // The file list is left out by name because its text depends on the release; the expected
      // trees give only its mode. A file over 40 bytes also shows just its mode.
      if (S_ISREG(st.st_mode) && st.st_size <= 40 && p.filename() != "hmlauncher.files")
        out += " " + testing::read_file(p);
    }
    out += "\n";
  }
  return out;
}

std::string noise(std::size_t size) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated. Each character
  // takes the low eight bits of one number.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The program folder as a release installs it, with the player's files beside the launcher's.
void installed_with(const fs::path& app, const std::vector<ArchiveEntry>& players) {
  // The player's files are added only after this call, so hmlauncher.files names hmlauncher, lib
  // and lib/old.so but none of theirs. They may still lie inside a listed folder, as
  // lib/mods/mine.so does.
  testing::install_folder(app, {{"hmlauncher", Kind::File, "old", 0755}, {"lib/old.so", Kind::File, "old lib"}});
  for (const auto& e : players) {
    fs::create_directories((app / e.path).parent_path());
    if (e.kind == Kind::Folder)
      fs::create_directories(app / e.path);
    else
      std::ofstream(app / e.path) << e.content;
  }
}

// Each test gets a sandbox and a server of its own. The server's origin goes into both the
// endpoint and the release address, and its CA file into the updater's trust settings.
class ProgramFolderTest : public testing::SandboxedTest {
 protected:
  demo::ScriptedServer server_;
};

// Each row is packed, signed and served by the parent; the child lays out the folder, runs the
// update and describes the outcome as text. Layout and listing both belong in the child, because a
// tmpfs mounted there is not visible to the parent.
TEST_F(ProgramFolderTest, UpdatesReplaceOnlyWhatTheLauncherInstalled) {
  const std::vector<ArchiveEntry> good = {{"hmlauncher", Kind::File, "new", 0755},
                                          {"lib/new.so", Kind::File, "new lib"}};
  // 200 nested folders with one file at the bottom, well over the 64 that the expected error
  // names.
  const std::string deep = [] {
    std::string path;
    for (int i = 0; i < 200; ++i) path += "d/";
    return path + "f";
  }();
  // The old version with nothing beside it.
  const std::string old_tree =
      "app 755\napp/hmlauncher 755 old\napp/hmlauncher.files 644\napp/lib 755\napp/lib/old.so 644 old lib\n";
  // lib/old.so is gone because the old file list named it and the new release lacks it. The row
  // with odd modes expects this same tree: 6777 on the program and 7777 on the folder both end as
  // 755, and 0666 on the library as 644.
  const std::string new_tree =
      "app 755\napp/hmlauncher 755 new\napp/hmlauncher.files 644\napp/lib 755\napp/lib/new.so 644 new lib\n";
  struct Row {
    const char* name;
    // Fills the program folder before the update. It is called in the child, after any mount.
    std::function<void(const fs::path& app)> folder;
    std::vector<ArchiveEntry> release;
    // Compared as a prefix because some messages go on with text the row does not spell out, such
    // as a path.
    const char* status;  // the last one, or the start of it
    std::string tree;    // the program folder's parent afterwards
    Place place = Place::Plain;
    // Zero serves the real archive. The signature is made from the real archive either way; the
    // row with 64 MiB of noise on a 16 MiB disk is expected to stop during the download.
    std::size_t served = 0;  // bytes of noise served instead of the release
    // False only for the launcher without a folder of its own, which has to be refused before the
    // release is requested.
    bool downloads = true;   // whether the release is asked for at all
  } rows[] = {
      {"the launcher alone in a folder with the player's files",
       [](const fs::path& app) {
         fs::create_directories(app / "saves");
         std::ofstream(app / "hmlauncher") << "old";
         std::ofstream(app / "my-notes.txt") << "notes";
         std::ofstream(app / "saves" / "slot1.dat") << "slot";
       },
       good, "ERROR: the launcher is not in a folder of its own: ",
       "app 755\napp/hmlauncher 644 old\napp/my-notes.txt 644 notes\napp/saves 755\napp/saves/slot1.dat 644 slot\n",
       Place::Plain, 0, false},
      {"the player's files beside and inside the launcher's are carried over",
       [](const fs::path& app) {
         installed_with(app, {{"my-notes.txt", Kind::File, "notes"},
                              {"saves/slot1.dat", Kind::File, "slot"},
                              {"lib/mods/mine.so", Kind::File, "mod"},
                              {"keepdir", Kind::Folder, ""}});
       },
       good, "DONE",
       "app 755\napp/hmlauncher 755 new\napp/hmlauncher.files 644\napp/keepdir 755\napp/lib 755\napp/lib/mods 755\n"
       "app/lib/mods/mine.so 644 mod\napp/lib/new.so 644 new lib\napp/my-notes.txt 644 notes\napp/saves 755\n"
       "app/saves/slot1.dat 644 slot\n"},
      {"a release that would replace a file of the player's",
       [](const fs::path& app) {
         installed_with(app, {{"share", Kind::File, "mine"}});
       },
       {{"hmlauncher", Kind::File, "new", 0755}, {"share/notes.txt", Kind::File, "notes"}},
       "ERROR: the update would replace ",
       old_tree + "app/share 644 mine\n"},
      {"links that lead one level out together",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 0755},
        {"D", Kind::Symlink, "d2"},
        {"L", Kind::Symlink, "D/.."},
        {"d2", Kind::Symlink, "."}},
       "ERROR: the release holds a link pointing outside its folder: L",
       old_tree},
      {"links that lead two levels out together",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 0755},
        {"D", Kind::Symlink, "a/b"},
        {"L", Kind::Symlink, "D/../.."},
        {"a/b", Kind::Symlink, ".."}},
       "ERROR: the release holds a link pointing outside its folder: L",
       old_tree},
      {"links in a subfolder that lead out together",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 0755},
        {"sub/D", Kind::Symlink, "d2"},
        {"sub/L", Kind::Symlink, "D/../.."},
        {"sub/d2", Kind::Symlink, "."}},
       "ERROR: the release holds a link pointing outside its folder: sub/L",
       old_tree},
      {"a deep tree",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 0755}, {deep, Kind::File, "deep"}},
       "ERROR: the release holds a path deeper than 64 folders: ",
       old_tree},
      {"a folder with mode 7777",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 06777},
        {"lib/", Kind::Folder, "", 07777},
        {"lib/new.so", Kind::File, "new lib", 0666}},
       "DONE",
       new_tree},
      {"an endless download over a small file system", [](const fs::path& app) { installed_with(app, {}); }, good,
       "ERROR: not enough free space for the release: downloading stopped before the free space fell below 819 KiB",
       old_tree, Place::SmallDisk, std::size_t{64} << 20},
      {"openat2 refused with EPERM", [](const fs::path& app) { installed_with(app, {}); }, good, "DONE", new_tree,
       Place::NoOpenat2},
      {"links that lead out together, openat2 refused",
       [](const fs::path& app) { installed_with(app, {}); },
       {{"hmlauncher", Kind::File, "new", 0755},
        {"D", Kind::Symlink, "a/b"},
        {"L", Kind::Symlink, "D/../.."},
        {"a/b", Kind::Symlink, ".."}},
       "ERROR: the release holds a link pointing outside its folder: L",
       old_tree,
       Place::NoOpenat2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's name doubles as a folder name, so it must be unique in the table and hold no
    // slash. The folder has to exist before the child starts, as it is also the mount point of the
    // small disk.
    const fs::path install = sandbox() / row.name;
    fs::create_directories(install);
    // The same file is written anew for every row, so it must be signed again before the next step
    // reads the signature.
    const fs::path file = sandbox() / "release.tar.zst";
    testing::write_archive(file, testing::in_release(row.release));
    const std::string signature = testing::sign_with_minisign(file);
    server_.on("/releases/new.tar.zst", {Reply::ok(row.served ? noise(row.served) : testing::read_file(file))});
    json doc = {{"version", "0.2.0"},
                {"notes", ""},
                {"pub_date", ""},
                {"platforms",
                 {{"linux-x86_64", {{"signature", signature}, {"url", server_.origin() + "/releases/new.tar.zst"}}}}}};
    server_.on(kManifestPath, {Reply::ok(doc.dump(), "application/json")});

    // The server lives as long as the whole table and its counter runs on, so a row can only be
    // judged by the increase.
    const std::size_t downloads_before = server_.hits("/releases/new.tar.zst");
    auto [text, status] = testing::run_in_child([&]() -> std::string {
      // This must come before anything is created below `install`: a mount hides what the folder
      // held until then.
      if (row.place == Place::SmallDisk && !mount_small_disk(install)) return "skip: no mount namespace here";
      // The victim of a link that leads out: beside the program folder, with one name.
      std::ofstream(install / "victim.txt") << "outside";
      const fs::path app = install / "app";
      row.folder(app);
      // install_folder leaves the folder's own mode to the umask; setting it here makes "app 755"
      // in the expected trees hold everywhere.
      fs::permissions(app, fs::perms(0755));
      // Put in place after the folder is laid out and just before the update, as it stays for the
      // rest of the child's life.
      if (row.place == Place::NoOpenat2 && !refuse(SYS_openat2, EPERM)) return "skip: no seccomp here";
      UpdaterConfig c;
      c.endpoint = server_.origin() + kTemplate;
      c.public_key = testing::test_public_key();
      c.current_version = "0.1.0";
      c.install_dir = app;
      c.trust.extra_ca_file = server_.ca_file().string();
      std::string last;
      Seams s;
      s.dialogs = std::make_shared<YesDialogs>();
      // Every status event overwrites the one before, so what remains is the final one: "DONE"
      // when the error is null, otherwise the status, a colon and the error text.
      s.emit = [&](std::string_view name, const json& payload) {
        if (name != kStatusEvent) return;
        last = payload["status"].get<std::string>();
        if (!payload["error"].is_null()) last += ": " + payload["error"].get<std::string>();
      };
      // Does nothing, so that no restart can take place inside a test.
      s.restart = [] {};
      Updater(c, s).check();
      // An extra hard link to the victim would mean that the update reached outside the program
      // folder. The added line then makes the comparison with the row's tree fail.
      const std::string victim = fs::hard_link_count(install / "victim.txt") == 1 ? "" : "victim has more names\n";
      // Removed before the listing, so the expected trees need not name it.
      fs::remove(install / "victim.txt");
      // The child's variables are lost when it exits, so everything goes back as one text: the
      // status up to the first line break, the tree after it.
      return last + "\n" + listing(install) + victim;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    if (text.starts_with("skip: ")) {
      // A player may make no mount namespace or seccomp filter; root, in the
      // same run, always can.
      if (::geteuid() == 0) ADD_FAILURE() << text;
      continue;
    }
    const auto cut = text.find('\n');
    const std::string last = text.substr(0, cut);
    EXPECT_TRUE(last.starts_with(row.status)) << last;
    // The listing starts at the program folder's parent, so a working folder or partial download
    // left beside "app" fails the row too.
    EXPECT_EQ(text.substr(cut + 1), row.tree);
    EXPECT_EQ(server_.hits("/releases/new.tar.zst") > downloads_before, row.downloads);
  }
}

}  // namespace
}  // namespace hml::updater

namespace hml::updater {
namespace {

// Runs the release script: a release of a program that prints `text`, signed with the fixture key.
fs::path script_release(const fs::path& dir, const std::string& text) {
  // The key and both paths stand in single quotes on the command line, so none of them may contain
  // a single quote.
  fs::create_directories(dir);
  const fs::path program = dir / "program";
  // The text ends up in the program's own bytes, so a test can tell the versions apart by reading
  // the file, without running it.
  std::ofstream(program) << "#!/bin/sh\necho " << text << "\n";
  const fs::path out = dir / "hmlauncher.tar.zst";
  const std::string cmd = "bash '" + std::string(HML_RELEASE_SCRIPT) + "' '" + program.string() + "' '" + out.string() +
                          "' '" + testing::fixture("test.key").string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("the release script failed: " + cmd);
  return out;
}

// A player unpacks a release as the script makes it, keeps files in its
// folder, and updates twice: every file of theirs is where it was.
TEST_F(ProgramFolderTest, ScriptReleasesUpdateTwiceAndKeepThePlayersFiles) {
  const fs::path place = sandbox() / "opt";
  fs::create_directories(place);
  const fs::path first = script_release(sandbox() / "r1", "v1");
  // Unpacked with the system's tar, not with install_folder, so the first version has exactly the
  // layout and file list that the script produces.
  ASSERT_EQ(std::system(("tar --zstd -xf '" + first.string() + "' -C '" + place.string() + "'").c_str()), 0);
  const fs::path app = place / "hmlauncher";
  fs::create_directories(app / "saves");
  std::ofstream(app / "my-notes.txt") << "notes";
  std::ofstream(app / "saves" / "slot1.dat") << "slot";
  // Lies outside the program folder, in the parent where the updater may work; the tree checked
  // below must still hold it.
  std::ofstream(place / "beside.txt") << "beside";

  // The first round goes from 0.1.0 to 0.2.0 with program v2, the second from 0.2.0 to 0.3.0 with
  // v3. The second starts from the folder the updater itself left, so it fails if the first update
  // left a wrong file list or lost track of the player's files.
  for (const auto& [from, to] : {std::pair{"0.1.0", "v2"}, std::pair{"0.2.0", "v3"}}) {
    SCOPED_TRACE(to);
    const fs::path release = script_release(sandbox() / to, to);
    server_.on("/releases/new.tar.zst", {Reply::ok(testing::read_file(release))});
    json doc = {{"version", std::string(from) == "0.1.0" ? "0.2.0" : "0.3.0"},
                {"notes", ""},
                {"pub_date", ""},
                {"platforms",
                 {{"linux-x86_64",
                   {{"signature", testing::base64_of_file(release.string() + ".minisig")},
                    {"url", server_.origin() + "/releases/new.tar.zst"}}}}}};
    // The manifest's path carries the version in use, so each round needs one of its own.
    server_.on("/8.4/launcher-updates/linux-x86_64/" + std::string(from) + "/update.json",
               {Reply::ok(doc.dump(), "application/json")});
    UpdaterConfig c;
    c.endpoint = server_.origin() + kTemplate;
    c.public_key = testing::test_public_key();
    c.current_version = from;
    c.install_dir = app;
    c.trust.extra_ca_file = server_.ca_file().string();
    std::string last;
    Seams s;
    s.dialogs = std::make_shared<YesDialogs>();
    s.emit = [&](std::string_view name, const json& payload) {
      if (name == kStatusEvent) last = payload.dump();
    };
    s.restart = [] {};
    Updater(c, s).check();
    // This compares text, so the order of the keys counts as well: status first, then error.
    EXPECT_EQ(last, R"({"status":"DONE","error":null})");
    EXPECT_EQ(testing::read_file(app / "hmlauncher"), "#!/bin/sh\necho " + std::string(to) + "\n");
    // The complete content of the parent folder: an old version moved aside and not removed, or a
    // leftover working folder, would appear as an extra name.
    EXPECT_EQ(
        testing::tree(place),
        (std::vector<std::string>{"beside.txt", "hmlauncher", "hmlauncher/hmlauncher", "hmlauncher/hmlauncher.desktop",
                                  "hmlauncher/hmlauncher.files", "hmlauncher/hmlauncher.png", "hmlauncher/my-notes.txt",
                                  "hmlauncher/saves", "hmlauncher/saves/slot1.dat"}));
    EXPECT_EQ(testing::read_file(app / "my-notes.txt"), "notes");
    EXPECT_EQ(testing::read_file(app / "saves" / "slot1.dat"), "slot");
  }
  // What the menu needs: a desktop entry and a PNG icon.
  EXPECT_TRUE(testing::read_file(app / "hmlauncher.desktop").starts_with("[Desktop Entry]\n"));
  // The eight bytes that every PNG file begins with.
  EXPECT_EQ(testing::read_file(app / "hmlauncher.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A release larger than the limit is not downloaded: refused by its announced length.
TEST_F(ProgramFolderTest, DownloadLargerThanTheLimitIsRefused) {
  const fs::path app = sandbox() / "install" / "app";
  installed_with(app, {});
  // 4 MiB against a limit of 1 MiB, so the announced length alone is enough to refuse it.
  server_.on("/releases/new.tar.zst", {Reply::ok(noise(4 << 20))});
  json doc = {
      {"version", "0.2.0"},
      {"notes", ""},
      {"pub_date", ""},
      {"platforms", {{"linux-x86_64", {{"signature", "c2ln"}, {"url", server_.origin() + "/releases/new.tar.zst"}}}}}};
  server_.on(kManifestPath, {Reply::ok(doc.dump(), "application/json")});
  UpdaterConfig c;
  c.endpoint = server_.origin() + kTemplate;
  c.public_key = testing::test_public_key();
  c.current_version = "0.1.0";
  c.install_dir = app;
  c.trust.extra_ca_file = server_.ca_file().string();
  c.max_download = 1 << 20;
  std::string last;
  Seams s;
  s.dialogs = std::make_shared<YesDialogs>();
  s.emit = [&](std::string_view name, const json& payload) {
    // Keeps the error text without the status, or nothing when the error is null, so the check
    // below compares the whole message.
    if (name == kStatusEvent) last = payload["error"].is_null() ? "" : payload["error"].get<std::string>();
  };
  s.restart = [] {};
  Updater(c, s).check();
  EXPECT_EQ(last, "the release download is larger than the limit of 1 MiB");
  // The old version is untouched and no partial download remains beside it.
  EXPECT_EQ(testing::tree(sandbox() / "install"),
            (std::vector<std::string>{"app", "app/hmlauncher", "app/hmlauncher.files", "app/lib", "app/lib/old.so"}));
}

}  // namespace
}  // namespace hml::updater

namespace hml::updater {
namespace {

// Where the folders cannot be exchanged in one step the installed one is moved
// aside and the new one in; where the swap fails, the player's entries go back
// into the installed folder. Each runs in a child with a filter on renameat2's
// exchange.
TEST_F(ProgramFolderTest, SwapWithoutExchangeKeepsThePlayersFiles) {
  const fs::path file = sandbox() / "release.tar.zst";
  // This release has no lib folder, so a successful update removes lib/old.so and the emptied lib,
  // while a failed one must leave both. That tells the two results apart.
  testing::write_archive(file, testing::in_release({{"hmlauncher", Kind::File, "new", 0755}}));
  struct Case {
    const char* name;
    int error;  // what the exchange answers
    const char* result;
  } cases[] = {
      {"no exchange on this file system", EINVAL,
       "ok\napp 755\napp/hmlauncher 755 new\napp/hmlauncher.files 644\napp/my-notes.txt 644 notes\n"},
      {"the swap fails", EPERM,
       "cannot swap in the new version: Operation not permitted (os error 1)\napp 755\napp/hmlauncher 755 old\n"
       "app/hmlauncher.files 644\napp/lib 755\napp/lib/old.so 644 old lib\napp/my-notes.txt 644 notes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path install = sandbox() / c.name;
    auto [text, status] = testing::run_in_child([&]() -> std::string {
      installed_with(install / "app", {{"my-notes.txt", Kind::File, "notes"}});
      fs::permissions(install / "app", fs::perms(0755));
      if (!refuse(SYS_renameat2, c.error)) return "skip: no seccomp here";
      // Called directly, without server, manifest or signature, since only the swap matters here.
      auto r = install_release(file, install / "app");
      return (r.ok() ? std::string("ok") : r.error()) + "\n" + listing(install);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_EQ(text, c.result);
  }
}

}  // namespace
}  // namespace hml::updater
