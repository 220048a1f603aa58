/*
 * Starts real child processes and checks what comes back from them: exit status, start errors,
 * inherited descriptors and captured output. Several scripts leave their findings in a file under
 * the sandbox folder, and the test reads it only after waiting for the child, so the content is
 * complete. run_tool needs no such file, as it returns both streams and the status together. The
 * last test works on the children of the test process itself: it forks them by hand and needs no
 * sandbox.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <csignal>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml::platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public testing::SandboxedTest {
 protected:
  // Runs `script` with /bin/sh and waits for it.
  Result<ExitStatus> run_sh(const std::string& script, std::optional<fs::path> dir = std::nullopt) {
    // Without `dir` the script runs in the sandbox, so a relative name such as `fds` in a redirect
    // lands where read_file looks for it.
    auto child = spawn_process("/bin/sh", {"-c", script}, dir ? dir : sandbox());
    // A failed start becomes the error of the returned result, so callers check a single ok() for
    // both starting and waiting.
    if (!child) return std::move(child).take_error();
    return child->wait();
  }
};

TEST_F(ProcessTest, ChildStartsInTheWorkingFolderWithEachArgumentWhole) {
  fs::create_directories(sandbox() / "work dir");
  // With -c, sh takes the first argument after the script as $0, so "argv0" is not part of "$@"
  // and the loop sees three arguments. The brackets make the empty one visible, as `[]`.
  auto child = spawn_process("/bin/sh",
                             {"-c", "pwd -P > ../out; for a in \"$@\"; do echo \"[$a]\" >> ../out; done", "argv0",
                              "two words", "", "con_disable_console 0"},
                             sandbox() / "work dir");
  ASSERT_TRUE(child.ok()) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  // pwd -P prints the path with symbolic links resolved, so the expected path must be canonical
  // too.
  EXPECT_EQ(read_file(sandbox() / "out"),
            fs::canonical(sandbox() / "work dir").string() + "\n[two words]\n[]\n[con_disable_console 0]\n");
}

TEST_F(ProcessTest, ExitCodesAndSignalsAreReported) {
  struct Case {
    std::string script;
    ExitStatus expected;
  };
  // $$ is the shell's own process id, so the last two scripts kill the shell itself. A signaled
  // child reports code 0, and an exited one reports signal 0.
  const Case cases[] = {
      {"exit 0", {false, 0, 0}},
      {"exit 42", {false, 42, 0}},
      {"kill -KILL $$", {true, 0, SIGKILL}},
      {"kill -TERM $$", {true, 0, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto status = run_sh(c.script);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->signaled, c.expected.signaled);
    EXPECT_EQ(status->code, c.expected.code);
    EXPECT_EQ(status->signal, c.expected.signal);
  }
}

TEST_F(ProcessTest, RefusedStartsCarryTheSystemsText) {
  write_file("not-executable", "#!/bin/sh\n");
  fs::create_directories(sandbox() / "a-folder");
  struct Case {
    fs::path program;
    std::optional<fs::path> dir;
    std::string error;
  };
  // The last case has a good program and a missing working folder. It gives the same text as a
  // missing program, so the error alone does not tell which of the two was absent.
  const Case cases[] = {
      {sandbox() / "missing", sandbox(), "No such file or directory (os error 2)"},
      {sandbox() / "not-executable", sandbox(), "Permission denied (os error 13)"},
      {sandbox() / "a-folder", sandbox(), "Permission denied (os error 13)"},
      {"/bin/sh", sandbox() / "no-such-folder", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.string());
    auto child = spawn_process(c.program, {}, c.dir);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST_F(ProcessTest, RelativeProgramIsFoundFromTheLaunchersFolder) {
  write_file("bin/prog", "#!/bin/sh\npwd -P > here\n");
  // The script needs its execute bit, or the start would be refused with error 13 as in the test
  // above.
  fs::permissions(sandbox() / "bin/prog", fs::perms::owner_all);
  fs::create_directories(sandbox() / "elsewhere");
  const fs::path before = fs::current_path();
  fs::current_path(sandbox());
  // bin/prog exists under the sandbox but not under `elsewhere`, so the start fails if the name is
  // looked up after the change to the child's folder.
  auto child = spawn_process("bin/prog", {}, sandbox() / "elsewhere");
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the test at once and later tests would run in the sandbox.
  fs::current_path(before);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(read_file(sandbox() / "elsewhere/here"), fs::canonical(sandbox() / "elsewhere").string() + "\n");
}

TEST_F(ProcessTest, OnlyTheStandardStreamsAreInherited) {
  // A descriptor without close-on-exec, as some library might leave one.
  // Placed high, away from the descriptors the shell uses for itself.
  int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  // F_DUPFD takes the lowest free number from 50 up and clears close-on-exec on the copy, so the
  // copy would survive exec unless the launcher closes it.
  int leaky = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(leaky, 50);
  const std::string fd = "/proc/$$/fd/" + std::to_string(leaky);
  auto status =
      run_sh("{ [ -e " + fd + " ] && echo leaked || echo clean; [ -e /proc/$$/fd/2 ] && echo has-stderr; } > fds");
  ::close(leaky);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(read_file(sandbox() / "fds"), "clean\nhas-stderr\n");
}

TEST_F(ProcessTest, ReleasedChildIsReapedWhenItEnds) {
  pid_t pid = 0;
  {
    auto child = spawn_process("/bin/sh", {"-c", "exit 0"}, sandbox());
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    child->release();
  }
  // A child that has ended but was not waited for keeps its /proc entry. The entry going away
  // therefore shows that it was reaped, not just that it exited.
  EXPECT_TRUE(testing::wait_for([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(30)));
}

TEST_F(ProcessTest, ToolRunCapturesBothStreamsWithEmptyInput) {
  // cat returns only at end of input, so an input left open would hang the run, and inherited text
  // would show up before `out`.
  auto out = run_tool("sh", {"-c", "cat; echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status.code, 3U);
  EXPECT_FALSE(out->status.signaled);
}

TEST_F(ProcessTest, ToolRunDrainsLargeOutputOnBothStreams) {
  // Both amounts exceed the usual 64 KiB of a Linux pipe. Reading stdout to its end before
  // touching stderr would deadlock: the child blocks on stderr while its shell still holds stdout
  // open.
  auto out = run_tool("sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->out.size(), 300000U);
  EXPECT_EQ(out->err.size(), 200000U);
}

TEST_F(ProcessTest, MissingToolIsAnError) {
  auto out = run_tool("hml-no-such-tool-anywhere", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
}

// What a restart does before exec: every child ends and is reaped, also one
// that ignores SIGTERM and one that has ended already (a zombie).
TEST(ChildProcesses, EndedAndReapedBeforeExec) {
  // The forked child leaves through _exit, so it neither flushes the test program's copied output
  // buffers nor runs its exit handlers.
  auto start = [](bool ignore_term, bool exit_at_once) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (ignore_term) std::signal(SIGTERM, SIG_IGN);
      if (!exit_at_once) ::pause();
      ::_exit(0);
    }
    return static_cast<int>(pid);
  };
  std::vector<int> started{start(false, false), start(true, false), start(false, true)};
  for (int pid : started) ASSERT_GT(pid, 0);
  std::sort(started.begin(), started.end());
  std::vector<int> seen = child_process_ids();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, started);

  // SIGTERM cannot end the second child, so a count of 3 needs a stronger step once the 200 ms are
  // over.
  EXPECT_EQ(end_child_processes(std::chrono::milliseconds(200)), 3u);
  EXPECT_TRUE(child_process_ids().empty());
  for (int pid : started) {
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;  // reaped already
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace hml::platform
