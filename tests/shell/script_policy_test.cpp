/*
 * Runs tables of accepted and refused inputs through the checks for script calls, file paths,
 * opened links and HTTP addresses. The refused rows are mostly near misses of accepted ones, so
 * together they mark where each rule begins. Calls are checked by module and operation name; the
 * other checks take a module looked up in the application context, which must therefore hold Fs,
 * Shell and Http. Only the path tests touch the disk, inside a sandbox.
 */
#include "shell/script_policy.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace hml::shell {
namespace {

namespace fs = std::filesystem;

// Two refusals are told apart: an unknown module is named alone, while a known module with a
// refused operation gives both names. Names are case-sensitive, so `window` is unknown although
// `Window` exists.
TEST(ScriptCalls, FollowTheAllowAndRefuseLists) {
  struct Case {
    std::string_view module;
    std::string_view op;
    std::string_view error;  // empty: allowed
  };
  const auto& c = app_context();
  for (const Case& k : {
           Case{"App", "getVersion", ""},
           Case{"App", "getName", ""},
           Case{"Window", "innerSize", ""},
           Case{"Window", "isDecorated", ""},
           Case{"Window", "availableMonitors", ""},
           Case{"Window", "setTitle", "`Window.setTitle` is not allowed"},
           Case{"Window", "close", "`Window.close` is not allowed"},
           Case{"Window", "show", "`Window.show` is not allowed"},
           Case{"Window", "startDragging", "`Window.startDragging` is not allowed"},
           Case{"Window", "center", "`Window.center` is not allowed"},  // named on neither list
           Case{"Fs", "readTextFile", ""},
           Case{"Fs", "removeDir", ""},
           Case{"Shell", "open", ""},
           Case{"Shell", "execute", "`Shell.execute` is not allowed"},
           Case{"Shell", "sidecar", "`Shell.sidecar` is not allowed"},
           Case{"Event", "emit", ""},
           Case{"Dialog", "ask", ""},
           Case{"Dialog", "confirm", "`Dialog.confirm` is not allowed"},
           Case{"Notification", "isPermissionGranted", ""},
           Case{"Notification", "sendNotification", "`Notification.sendNotification` is not allowed"},
           Case{"Http", "fetch", ""},
           Case{"Path", "desktopDir", "module `Path` is not part of the script interface"},
           Case{"Process", "relaunch", "module `Process` is not part of the script interface"},
           Case{"window", "innerSize", "module `window` is not part of the script interface"},
       }) {
    auto r = check_script_call(c, k.module, k.op);
    if (k.error.empty()) {
      EXPECT_TRUE(r.ok()) << k.module << "." << k.op << ": " << r.error();
    } else {
      // An assertion rather than an expectation, because error() on the next line is meaningful
      // only for a failed result; it ends the test at that row.
      ASSERT_FALSE(r.ok()) << k.module << "." << k.op;
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

// Gives each test fresh roots for the two variables, with a sibling folder `outside` that belongs
// to neither.
class FsScopeTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    roots.appdata = sandbox() / "config" / "com.orvanth.app.84";
    roots.localdata = sandbox() / "local";
    // The roots must exist on disk, since fs::canonical in the tests throws for a missing path.
    fs::create_directories(*roots.appdata);
    fs::create_directories(*roots.localdata);
    fs::create_directories(sandbox() / "outside");
  }
  // Reads `roots` at each call, so a test can change them first.
  Result<fs::path> resolve(const std::string& p) { return resolve_fs_path(p, roots, *module); }

  FsRoots roots;
  const ScriptModule* module = find_script_module(app_context(), "Fs");
};

TEST_F(FsScopeTest, ResolvesPathsInsideTheScopes) {
  // Expected paths start from the canonical root, because a sandbox reached through a symbolic
  // link would otherwise compare unequal. The folders `logs/new` are never created: a path need
  // not exist to be resolved.
  auto canonical_app = fs::canonical(*roots.appdata);
  EXPECT_EQ(*resolve("$APPDATA/settings.json"), canonical_app / "settings.json");
  EXPECT_EQ(*resolve("$APPDATA/logs/new/file.txt"), canonical_app / "logs/new/file.txt");
  EXPECT_EQ(*resolve("$LOCALDATA/x"), fs::canonical(*roots.localdata) / "x");
  // An absolute path is accepted too when it lies under a root, and its `./` is dropped.
  EXPECT_EQ(*resolve((*roots.appdata / "./a.txt").string()), canonical_app / "a.txt");
}

TEST_F(FsScopeTest, RefusesPathsThatLeaveTheScopes) {
  write_file("outside/secret.txt", "s");
  // Both links lie inside the root by name but lead outside it. The target of `dangling` does not
  // exist, so a check that follows only existing targets would miss that a write there creates a
  // file outside.
  fs::create_directory_symlink(sandbox() / "outside", *roots.appdata / "link");
  fs::create_symlink(sandbox() / "outside" / "new.txt", *roots.appdata / "dangling");
  // `$APPDATA/a/../../x` goes down one folder and up two, ending beside the root. `$APPDATAX` only
  // shares the variable's first letters, and the root itself, with or without a slash, is refused
  // as well.
  for (std::string p : {std::string("$APPDATA/../outside/secret.txt"), std::string("$APPDATA/a/../../x"),
                        (sandbox() / "outside/secret.txt").string(), std::string("/etc/passwd"),
                        std::string("relative/file.txt"), std::string("$APPDATA"), std::string("$APPDATA/"),
                        std::string("$APPDATAX/file"), std::string("$APPDATA/link/secret.txt"),
                        std::string("$APPDATA/dangling"), std::string("$HOME/x"), std::string("")}) {
    EXPECT_FALSE(resolve(p).ok()) << p;
  }
}

TEST_F(FsScopeTest, RefusesAVariableWithoutAFolder) {
  // With no folder set, the variable cannot be expanded; the error has to name it.
  roots.localdata.reset();
  auto r = resolve("$LOCALDATA/x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("$LOCALDATA"), std::string::npos);
}

TEST(ShellOpen, AcceptsOnlyThePatternsLinks) {
  const ScriptModule& m = *find_script_module(app_context(), "Shell");
  for (std::string_view ok :
       {"https://orvanth.example/news", "http://a.b", "mailto:support@x.example", "tel:12345", "https://xy"}) {
    EXPECT_TRUE(shell_open_allowed(m, ok)) << ok;
  }
  for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///x", "ftp://x.y",
                               "mailto:", "tel:+123", "https://x", " https://x.y", "HTTPS://x.y", "https://-x"}) {
    EXPECT_FALSE(shell_open_allowed(m, bad)) << bad;
  }
}

// Narrower than links in one way: plain `http` is refused. A port, a query or a missing final
// slash is accepted, but an empty host or a user name before the host is not.
TEST(HttpScope, AcceptsAnyHttpsHost) {
  const ScriptModule& m = *find_script_module(app_context(), "Http");
  for (std::string_view ok :
       {"https://content.orvanth.example/x.json", "https://a/", "https://a", "https://h:8443/p?q"}) {
    EXPECT_TRUE(http_url_allowed(m, ok)) << ok;
  }
  for (std::string_view bad : {"http://a/", "https:///x", "ftp://a/", "https://user@evil/", "file:///x", ""}) {
    EXPECT_FALSE(http_url_allowed(m, bad)) << bad;
  }
}

}  // namespace
}  // namespace hml::shell
