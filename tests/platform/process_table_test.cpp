// The pure rules of the Linux process table: names, system programs, the
// dynamic loader, paths inside a root, the module list read from a maps text,
// and the Unicode lower-case mapping.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process_table.h"
#include "platform/text_case.h"

namespace hml::platform {
namespace {

// The name is the last part of the command's element zero, split at both "/" and "\", so Windows
// paths work too. The second argument is used only when the command is empty or its element zero
// is. The dash of "-bash" is kept, as nothing but folders is taken off.
TEST(ProcessTableRules, NameIsTheInvokedFileName) {
  EXPECT_EQ(process_name({"/usr/bin/Xvfb", ":1"}, "Xvfb"), "Xvfb");
  EXPECT_EQ(process_name({"C:\\Games\\Tools\\cheatengine.exe"}, "wine64-preload"), "cheatengine.exe");
  EXPECT_EQ(process_name({"relative/dir\\mixed/tool.exe"}, "tool.exe"), "tool.exe");
  EXPECT_EQ(process_name({}, "kworker"), "kworker");
  EXPECT_EQ(process_name({""}, "short"), "short");
  EXPECT_EQ(process_name({"-bash"}, "bash"), "-bash");
}

// Two conditions must hold: the executable lies in a system folder, and element zero does not look
// like a Windows path. A drive letter with either slash or a lone backslash is enough to fail the
// second. Folders match as whole names, so /library and /usrlocal do not count, and /usr/local is
// left out although it lies below /usr.
TEST(ProcessTableRules, SystemProgramsByFolderAndNoWindowsElementZero) {
  struct Case {
    const char* exe;
    std::vector<std::string> cmd;
    bool system;
  } cases[] = {
      {"/usr/bin/Xvfb", {"Xvfb", ":1"}, true},
      {"/bin/sh", {"/bin/sh"}, true},
      {"/sbin/init", {}, true},
      {"/lib/systemd/systemd", {"/lib/systemd/systemd", "--user"}, true},
      {"/lib64/ld-linux-x86-64.so.2", {"/lib64/ld-linux-x86-64.so.2"}, true},
      {"/lib32/tool", {"tool"}, true},
      {"/libx32/tool", {"tool"}, true},
      {"/usr/local/bin/systemd", {"systemd", "--user"}, false},
      {"/usr/local/sbin/tool", {"tool"}, false},
      {"/usr/bin/sleep", {"C:\\Tools\\cheatengine.exe", "1000"}, false},
      {"/library/tool", {"tool"}, false},
      {"/usr/bin/wine64-preloader", {"C:\\Tools\\cheat.exe"}, false},
      {"/usr/bin/wine64-preloader", {"c:/tools/cheat.exe"}, false},
      {"/usr/bin/wine64-preloader", {"tools\\cheat.exe"}, false},
      {"/home/p/bin/tool", {"/home/p/bin/tool"}, false},
      {"/usrlocal/tool", {"tool"}, false},
      {"", {"tool"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_system_program(c.exe, c.cmd), c.system) << c.exe;
  }
}

TEST(ProcessTableRules, TheDynamicLoaderAndTheProgramItRuns) {
  // The file name decides and the folder does not matter, which is why a loader in a home folder
  // counts.
  for (const char* exe :
       {"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "/lib/ld-linux.so.2", "/usr/lib/ld-2.31.so",
        "/lib/ld-musl-x86_64.so.1", "/lib64/ld64.so.2", "/usr/bin/ld.so", "/home/p/ld-linux-x86-64.so.2"}) {
    EXPECT_TRUE(is_dynamic_loader(exe)) << exe;
  }
  // Near misses: names that merely begin with "ld", and one that ends in "ld.so" but does not
  // begin with it.
  for (const char* exe :
       {"/usr/bin/ld", "/usr/bin/ldd", "/usr/sbin/ldconfig", "/usr/bin/ld.gold", "/home/p/old-ld.so", ""}) {
    EXPECT_FALSE(is_dynamic_loader(exe)) << exe;
  }
  // The result is an index into the command. In the second case the three options each take a
  // value and fill places 1 to 6, so the program is at 7. In the third, --inhibit-cache takes
  // none, --audit and --inhibit-rpath take one each, and the program is at 6. After "--" the next
  // element is the program even if it begins with dashes. When the elements run out first, there
  // is no program.
  const struct {
    std::vector<std::string> cmd;
    std::optional<std::size_t> program;
  } cases[] = {
      {{"/lib64/ld-linux-x86-64.so.2", "./cheatengine", "--x"}, 1},
      {{"ld.so", "--library-path", "/home/p/lib", "--preload", "libx.so", "--argv0", "bash", "tool"}, 7},
      {{"ld.so", "--inhibit-cache", "--audit", "a.so", "--inhibit-rpath", "b", "tool"}, 6},
      {{"ld.so", "--glibc-hwcaps-prefer", "x86-64-v3", "--glibc-hwcaps-mask", "x", "tool"}, 5},
      {{"ld-musl-x86_64.so.1", "--", "--tool"}, 2},
      {{"ld.so", "--list", "/usr/bin/sleep"}, 2},
      {{"ld.so", "--help"}, std::nullopt},
      {{"ld.so", "--argv0"}, std::nullopt},
      {{"ld.so", "--"}, std::nullopt},
      {{"ld.so"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loader_program(c.cmd), c.program) << c.cmd.back();
}

TEST(ProcessTableRules, PathsResolvedInsideAProcessRoot) {
  // The process id keeps test runs that happen at the same time apart; a folder left by an earlier
  // run with the same id is removed first.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("hml-root-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "usr/lib/x86_64-linux-gnu");
  std::filesystem::create_directories(root / "home/p/x");
  std::ofstream(root / "usr/lib/x86_64-linux-gnu/libc.so.6").put('x');
  std::ofstream(root / "home/p/x/libfrida-agent.so").put('x');
  std::filesystem::create_directory_symlink("usr/lib", root / "lib");
  std::filesystem::create_directory_symlink("/home/p/x", root / "usr/lib/agent");  // absolute: inside the root
  // Climbs one step more than there are folders above it: from home/p, two steps reach the root
  // and the third would leave it. Inside the root that last step must stay at "/".
  std::filesystem::create_directory_symlink("../../..", root / "home/p/up");
  // Leads to itself, so following it has no end; the lookup below must give up with no result.
  std::filesystem::create_symlink("loop", root / "loop");
  const std::string r = root.string();
  EXPECT_EQ(resolve_in_root(r, "/usr/lib/x86_64-linux-gnu/libc.so.6"), "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(resolve_in_root(r, "/lib/x86_64-linux-gnu//libc.so.6"), "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(resolve_in_root(r, "/usr/lib/agent/libfrida-agent.so"), "/home/p/x/libfrida-agent.so");
  // "up" ends at "/", the two ".." stay there, and usr/lib/agent is then followed to /home/p/x.
  EXPECT_EQ(resolve_in_root(r, "/home/p/up/../../usr/./lib/agent"), "/home/p/x");
  EXPECT_EQ(resolve_in_root(r, "/"), "/");
  // The suffix is taken as part of the file name, and no such file exists.
  EXPECT_EQ(resolve_in_root(r, "/usr/lib/x86_64-linux-gnu/libc.so.6 (deleted)"), std::nullopt);
  EXPECT_EQ(resolve_in_root(r, "/loop/x"), std::nullopt);
  std::filesystem::remove_all(root);
}

TEST(ProcessTableRules, ModulesAreDistinctExecutableFileMappingsInOrder) {
  // A file counts when at least one of its mappings is executable, and it counts once. sleep and
  // libc.so.6 have two lines each, one of them executable; LC_NAME and /dev/zero have none. [vdso]
  // is executable but is no file. The path runs to the end of the line, with its spaces and the
  // "(deleted)" mark.
  const std::string maps =
      "55d0a000-55d0b000 r--p 00000000 08:01 1234                       /usr/bin/sleep\n"
      "55d0b000-55d0c000 r-xp 00001000 08:01 1234                       /usr/bin/sleep\n"
      "55d0c000-55d0d000 rw-p 00000000 00:00 0                          [heap]\n"
      "7e000000-7e001000 r--p 00000000 08:01 42                         /usr/lib/locale/C.utf8/LC_NAME\n"
      "7f000000-7f001000 r--p 00000000 08:01 99                         /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f001000-7f002000 rw-p 00000000 00:00 0 \n"
      "7f002000-7f003000 r-xp 00000000 08:01 77                         /home/p/My Mods/hook lib.so (deleted)\n"
      "7f003000-7f004000 r--p 00000000 00:05 0                          /dev/zero (deleted)\n"
      "7f004000-7f005000 r-xp 00001000 08:01 99                         /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7ffd0000-7ffd1000 r-xp 00000000 00:00 0                          [vdso]\n";
  // libc comes before the hook library: the order is that of each file's first mapping.
  EXPECT_EQ(file_mappings(maps), (std::vector<std::string>{"/usr/bin/sleep", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                                           "/home/p/My Mods/hook lib.so (deleted)"}));
  // Past 1024 modules the answer is an empty list, not a shortened one. The names m0 to m1024 are
  // all different, so that each counts.
  std::string many;
  for (int i = 0; i < 1025; ++i) many += "1-2 r-xp 0 08:01 5 /lib/m" + std::to_string(i) + ".so\n";
  EXPECT_TRUE(file_mappings(many).empty());
  // Each line begins with "1-2", so the last match is the start of the last line. Cutting there
  // leaves m0 to m1023, exactly the limit.
  many.resize(many.rfind("1-2"));
  EXPECT_EQ(file_mappings(many).size(), 1024U);
}

// Like the rule for programs, this goes by whole folder names: /usr/locale counts as part of /usr,
// while /usr/local does not. It differs for /bin, which counts for programs but not for libraries.
// A "(deleted)" mark changes nothing, since only the start of the path matters.
TEST(ProcessTableRules, SystemLibrariesByFolder) {
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libgmodule-2.0.so.0.7400.6", true},
      {"/usr/local/lib/libapi.so", false},
      {"/usr/locale/libx.so", true},
      {"/lib/x86_64-linux-gnu/libsystemd.so.0", true},
      {"/lib64/ld-linux-x86-64.so.2", true},
      {"/lib32/libc.so.6", true},
      {"/libx32/libc.so.6", true},
      {"/usr/lib/x86_64-linux-gnu/libc.so.6 (deleted)", true},
      {"/bin/helper.so", false},  // the program folders hold no libraries
      {"/home/p/.local/lib/libfrida-agent.so", false},
      {"/tmp/overlay.so", false},
      {"/opt/game/libmod.so", false},
      {"/library/libx.so", false},
      {"/usrx/libx.so", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_system_library(c.path), c.system) << c.path;
}

// Any one sign is enough: the state letter, the exiting flag or a pending SIGKILL.
TEST(ProcessTableRules, EndedProcesses) {
  struct Case {
    char state;
    unsigned long flags;
    // A mask in hex where signal n is bit n-1: 0x100 is bit 8 and so signal 9, SIGKILL, while
    // 0x4000 is bit 14 and so signal 15, SIGTERM. Text without a number, empty or "-", counts as
    // nothing pending.
    const char* pending;
    bool ended;
  } cases[] = {
      {'S', 0x00400100, "0000000000000000", false},
      {'R', 0x00400100, "0000000000004000", false},  // a SIGTERM it handles
      {'S', 0x00400100, "0000000000000100", true},   // SIGKILL, or a fatal signal
      {'R', 0x00400104, "0000000000000000", true},   // exiting
      {'Z', 0x00400100, "0000000000000000", true},
      {'X', 0, "", true},
      {'S', 0, "", false},
      {'S', 0, "-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_ended(c.state, c.flags, c.pending), c.ended) << c.state << c.pending;
}

// Covers letters beyond ASCII and results longer than their input, so a caller cannot expect byte
// offsets to carry over.
TEST(ProcessTableRules, FullUnicodeLowerCase) {
  EXPECT_EQ(to_lower_full("CheatEngine.EXE"), "cheatengine.exe");
  EXPECT_EQ(to_lower_full("ÄRGER.exe"), "ärger.exe");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // U+0130 lengthens to two code points
  EXPECT_EQ(to_lower_full("ΣΟΦΙΑ"), "σοφια");
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, three bytes for one, and the text before
  // it is still converted.
  EXPECT_EQ(to_lower_full("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hml::platform
