/*
 * Starts child processes and collects how they end. A started child is either handed back as an
 * object that owns its pid, or run to its end with its output captured; both ways share the same
 * spawn settings, argument array and waiting loop. An owned pid is waited for once: by an explicit
 * wait, or by a detached thread when the object is dropped or overwritten. Apart from that, the
 * launcher's direct children can be listed from /proc and ended together, politely first and then
 * by force.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace hml::platform {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  // Takes ownership of the descriptor; any negative value means there is nothing to close.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever the launcher's threads have set for themselves.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    // The mask and the default set take effect only through these flags; without them posix_spawn
    // ignores both.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// The array borrows its pointers from argv0 and args, so both must outlive the spawn call and stay
// unchanged until then. The two extra slots hold the program name and the closing null: two
// arguments give four elements.
std::vector<char*> make_argv(const std::string& argv0, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Blocks until the child ends. A signal that interrupts the wait only restarts it; any other
// failure, such as ECHILD for a child already reaped, is returned as an error.
Result<ExitStatus> wait_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  ExitStatus s;
  // No flags were given to waitpid, so a merely stopped child is not reported here: what isn't a
  // signal death is a normal exit, whose code lies in 0 to 255.
  if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.signal = WTERMSIG(status);
  } else {
    s.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return s;
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_pid(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the launcher ends;
    // nothing else is lost, so the caller is not troubled with it.
  }
}

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are watched together because reading one to its end first could hang: the child may
  // be blocked writing to the other, full one.
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 4096> buf{};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, not just POLLIN: a closed write end shows as POLLHUP, and the
      // read then yields what is left in the pipe, and 0 after that.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      }
    }
  }
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.signaled) {
    std::string text = "signal: " + std::to_string(status.signal);
    // The name is null for a number the C library doesn't know, which leaves the number alone.
    // Signal 9 gives "signal: 9 (SIGKILL)".
    if (const char* name = sigabbrev_np(status.signal)) text += " (SIG" + std::string(name) + ")";
    return text;
  }
  // Codes with the top bit set are shown in hex: 3 gives "exit code: 3", 0xC0000005 gives "exit
  // code: 0xc0000005".
  if (static_cast<std::int32_t>(status.code) >= 0) return "exit code: " + std::to_string(status.code);
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "%x", static_cast<unsigned>(status.code));
  return "exit code: 0x" + std::string(hex.data());
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far goes to the background reaper before its pid is overwritten; otherwise
    // nothing would wait for it.
    release();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

Result<ExitStatus> ChildProcess::wait() {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  pid_t pid = pid_;
  // Cleared before waiting, so the destructor won't reap the same pid again, and a second call
  // gets ECHILD even if this wait fails.
  pid_ = -1;
  return wait_pid(pid);
}

void ChildProcess::release() {
  if (pid_ <= 0) return;
  reap_in_background(pid_);
  pid_ = -1;
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& working_dir) {
  // The system would start the program cut at a NUL; such a path names nothing.
  if (auto ok = check_path(program); !ok) return std::move(ok).take_error();
  if (working_dir) {
    if (auto ok = check_path(*working_dir); !ok) return std::move(ok).take_error();
  }
  // A relative program names a file from the launcher's own folder, also when
  // the child starts elsewhere.
  std::error_code ec;
  std::filesystem::path exec_path = program;
  if (exec_path.is_relative()) {
    exec_path = std::filesystem::absolute(program, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  const std::string exec_text = exec_path.string();
  // The child sees the path as the caller wrote it, while the absolute form is used only to find
  // the file. These strings are named locals because the spawn call uses pointers into them.
  const std::string argv0 = program.string();
  const std::string dir_text = working_dir ? working_dir->string() : std::string();

  SpawnSetup setup;
  if (working_dir) posix_spawn_file_actions_addchdir_np(setup.actions(), dir_text.c_str());
  // Leaves the child only descriptors 0 to 2, which it shares with the launcher.
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);

  std::vector<char*> argv = make_argv(argv0, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exec_text.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  // posix_spawn returns the error number itself, so errno isn't consulted.
  if (rc != 0) return fail(os_error_text(rc));
  return ChildProcess(pid);
}

Result<ToolOutput> run_tool(const std::string& program, const std::vector<std::string>& args) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  // Close-on-exec keeps a program started meanwhile by another thread from inheriting a write end,
  // which would hold back the end of the output.
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order added: the pipe ends must be copied to 1 and 2 before everything
  // from 3 on is closed.
  posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);

  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = -1;
  // A program name without a slash is looked up in PATH, unlike in spawn_process.
  int rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  // The launcher's own write ends must be closed before draining; while they are open the pipes
  // never report their end and drain would not return.
  out_write.reset();
  err_write.reset();

  ToolOutput output;
  // Drained before waiting, since a child blocked on a full pipe would never exit.
  drain(out_read.get(), err_read.get(), output.out, output.err);
  auto status = wait_pid(pid);
  if (!status) return std::move(status).take_error();
  output.status = *status;
  return output;
}

namespace {

class SystemToolRunner final : public ToolRunner {
 public:
  Result<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    return run_tool(program, args);
  }
};

}  // namespace

ToolRunner& system_tool_runner() {
  // Never destroyed, so the reference stays valid even while other static objects are torn down.
  static auto* runner = new SystemToolRunner();
  return *runner;
}

std::vector<int> child_process_ids() {
  std::vector<int> ids;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read as a stream: the file's size reads as 0.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // ended meanwhile
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
      ids.push_back(std::stoi(name));
  }
  return ids;
}

std::size_t end_child_processes(std::chrono::milliseconds grace) {
  std::vector<int> left = child_process_ids();
  // The result counts the children found at the start, including those that had already ended but
  // weren't reaped, not those that had to be killed.
  const std::size_t count = left.size();
  for (int pid : left) ::kill(pid, SIGTERM);
  // A child is gone once reaped here, or by a child watch of its own (ECHILD).
  auto reaped = [](int pid, int flags) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, flags);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG a child still running gives 0 and stays in the list for the next round.
    std::erase_if(left, [&](int pid) { return reaped(pid, WNOHANG); });
    if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int pid : left) {
    ::kill(pid, SIGKILL);
    // This wait blocks, as SIGKILL can't be caught or ignored; it is repeated only when a signal
    // interrupts it.
    while (!reaped(pid, 0) && errno == EINTR) {
    }
  }
  return count;
}

}  // namespace hml::platform
