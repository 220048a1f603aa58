// The monitor over the real process table, ending real processes. CTest starts
// this binary as the first process of a private PID namespace
// (unshare --pid --fork --mount-proc, which gives it a private mount namespace
// too); anywhere else every test skips, since the checks judge and end
// processes by name.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "anticheat/commands.h"
#include "anticheat/initialisation.h"
#include "anticheat/monitor_thread.h"
#include "anticheat/termination.h"
#include "platform/process.h"
#include "scripted_server.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"
#include "support/wait_for.h"

namespace hml::anticheat {
namespace {

namespace fs = std::filesystem;
using platform::ProcessEntry;

constexpr std::chrono::minutes kStateWait{1};  // a guard against hangs, not a speed goal

// The CPU time `pid` has used so far (user and system), in clock ticks.
unsigned long long cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (comm) "
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

class MonitorInNamespace : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    if (::getpid() != 1) GTEST_SKIP() << "ends processes by name: runs only as pid 1 of a private PID namespace";
    SandboxedTest::SetUp();
  }
  void TearDown() override {
    // Whatever a failed test left running ends here.
    for (int pid : started_) ::kill(pid, SIGKILL);
    if (::getpid() == 1) SandboxedTest::TearDown();
  }

  // A copy of a system program under `name` in the sandbox, started with
  // `args` and noted as a game start so that the table shows it.
  platform::ChildProcess start_copy(const char* program, const std::string& name,
                                    const std::vector<std::string>& args = {"1000"}) {
    fs::path copy = sandbox() / name;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    return start(copy, args);
  }

  // `program` started with `args` and noted as a game start.
  platform::ChildProcess start(const fs::path& program, const std::vector<std::string>& args) {
    auto child = platform::spawn_process(program, args, std::nullopt);
    EXPECT_TRUE(child.ok()) << program;
    started_.push_back(child->pid());
    platform::note_game_process(static_cast<std::uint32_t>(child->pid()));
    return std::move(*child);
  }

  static Result<std::vector<std::string>> table_modules(int pid) {
    return platform::make_system_process_source()->process_modules(static_cast<std::uint32_t>(pid));
  }

  static std::optional<ProcessEntry> find(std::uint32_t pid) {
    auto table = platform::make_system_process_source();
    for (const ProcessEntry& p : table->processes()) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }

  // Waits until the process shows `argv0` as element 0 of its command line.
  static bool wait_for_argv0(int pid, const std::string& argv0) {
    return testing::wait_for([&] {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string first;
      std::getline(in, first, '\0');
      return first == argv0;
    });
  }

  std::vector<int> started_;
  std::shared_ptr<testing::FakeApp> app_ = testing::FakeApp::create();
  MonitorEnv env_ = system_monitor_env();
};

TEST_F(MonitorInNamespace, TheTableHoldsGameStartsButNotTheLaunchersOwnHelpers) {
  fs::copy_file("/usr/bin/sleep", sandbox() / "helper");
  auto helper = platform::spawn_process(sandbox() / "helper", {"1000"}, std::nullopt);
  ASSERT_TRUE(helper.ok());
  started_.push_back(helper->pid());
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto busy = start_copy("/usr/bin/sha256sum", "busy.exe", {"/dev/zero"});

  // The table's CPU figure for the busy process lies between what its own CPU
  // time says for the shortest and the longest interval the two refreshes can
  // span, whatever share of a core a busy machine leaves it.
  using Clock = std::chrono::steady_clock;
  const auto w0 = Clock::now();
  const auto t0 = cpu_ticks(busy.pid());
  auto table = platform::make_system_process_source();
  const auto t1 = cpu_ticks(busy.pid());
  const auto w1 = Clock::now();
  const long hertz = ::sysconf(_SC_CLK_TCK);
  ASSERT_TRUE(
      testing::wait_for([&] { return cpu_ticks(busy.pid()) >= t1 + static_cast<unsigned>(hertz / 10); }, kStateWait));
  const auto w2 = Clock::now();
  const auto t2 = cpu_ticks(busy.pid());
  table->refresh();
  const auto t3 = cpu_ticks(busy.pid());
  const auto w3 = Clock::now();
  const auto share = [hertz](unsigned long long ticks, Clock::duration d) {
    return static_cast<double>(ticks) / static_cast<double>(hertz) / std::chrono::duration<double>(d).count() * 100.0;
  };
  const double lowest = share(t2 - t1, w3 - w0);
  const double highest = share(t3 - t0, w2 - w1);
  std::map<std::uint32_t, ProcessEntry> by_pid;
  for (const ProcessEntry& p : table->processes()) by_pid[p.pid] = p;
  EXPECT_FALSE(by_pid.contains(1)) << "the launcher itself";
  EXPECT_FALSE(by_pid.contains(static_cast<std::uint32_t>(helper->pid()))) << "a helper of the launcher";
  ASSERT_TRUE(by_pid.contains(static_cast<std::uint32_t>(cheat.pid())));
  const ProcessEntry& c = by_pid[static_cast<std::uint32_t>(cheat.pid())];
  EXPECT_EQ(c.name, "cheatengine.exe");
  EXPECT_EQ(c.cmd, (std::vector<std::string>{(sandbox() / "cheatengine.exe").string(), "1000"}));
  EXPECT_GT(c.memory, 0U);
  EXPECT_FALSE(c.system_program);
  const double cpu = by_pid[static_cast<std::uint32_t>(busy.pid())].cpu_usage;
  EXPECT_GT(cpu, 0.0);
  EXPECT_GE(cpu, lowest * 0.999);
  EXPECT_LE(cpu, highest * 1.001);

  // The system's libraries (libc, the loader) are no modules; the program itself is.
  auto modules = table->process_modules(c.pid);
  ASSERT_TRUE(modules.ok());
  EXPECT_EQ(*modules, (std::vector<std::string>{(sandbox() / "cheatengine.exe").string()}));
  // Dead but not reaped, a zombie still has its /proc files: it counts as gone.
  ::kill(cheat.pid(), SIGKILL);
  ASSERT_TRUE(testing::wait_for([&] {
    std::ifstream in("/proc/" + std::to_string(cheat.pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stat.find(") Z ") != std::string::npos;
  }));
  auto zombie = table->process_modules(c.pid);
  ASSERT_FALSE(zombie.ok());
  EXPECT_EQ(zombie.error(), "Failed to open process: No such process (os error 3)");
  for (auto* child : {&*helper, &cheat, &busy}) {
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
  }
  auto gone = table->process_modules(c.pid);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Failed to open process: No such file or directory (os error 2)");
}

// Passes every tool call on to the real tools and notes whom `kill` was aimed at.
class RecordingTools : public platform::ToolRunner {
 public:
  explicit RecordingTools(std::shared_ptr<platform::ToolRunner> real) : real_(std::move(real)) {}
  Result<platform::ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    if (program == "kill" && !args.empty()) signalled.insert(static_cast<std::uint32_t>(std::stoul(args.back())));
    return real_->run(program, args);
  }
  std::set<std::uint32_t> signalled;

 private:
  std::shared_ptr<platform::ToolRunner> real_;
};

bool maps_hold(int pid, std::string_view text) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream maps;
  maps << in.rdbuf();
  return maps.str().find(text) != std::string::npos;
}

std::string exe_of(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A bind mount from here would reach the host's mount table unless every mount is private.
bool all_mounts_private() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.find(" shared:") != std::string::npos) return false;
  }
  return true;
}

// A process that tries a way past the monitor: a bash script run with the
// sandbox as $1, what /proc/PID/exe and the maps show once it runs ($1 the
// sandbox there too), and the finding it gives (nullptr: none, it lives).
struct Hole {
  const char* script;
  const char* exe;
  const char* mapped;  // "" for nothing to wait for
  const char* kind;
  const char* pattern;
};

struct ListRow {
  const char* title;
  const char* whitelist;  // a list body; nullptr: the download fails (404)
  const char* blocklist;
  const char* checklist;
  const char* tool_pattern;  // the pattern that finds the tool and the Wine program
  std::vector<Hole> holes = {};
};

std::string with_sandbox(std::string text, const fs::path& sandbox) {
  for (std::size_t at; (at = text.find("$1")) != std::string::npos;) text.replace(at, 2, sandbox.string());
  return text;
}

// A bind mount of `from` over `to` for the life of the object.
struct BindMount {
  BindMount(const fs::path& from, const char* to) : target(to) {
    ok = ::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) == 0;
    if (!ok) error = std::strerror(errno);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (ok) ::umount2(target, MNT_DETACH);
  }
  const char* target;
  bool ok = false;
  std::string error;
};

// `private FOLDER SOURCE COMMAND...`: COMMAND in a mount namespace of its own
// where a tmpfs over FOLDER holds a copy of the folder SOURCE.
constexpr const char* kPrivateFolder =
    R"(private() { local folder=$1 source=$2; shift 2; exec unshare -m --propagation private bash -c )"
    R"('mount -t tmpfs tmpfs "$0" && cp -a "$1/." "$0/" && shift && exec "$@"' "$folder" "$source" "$@"; }; )";

TEST_F(MonitorInNamespace, HostileAndBuiltInListsEndTheToolsAndNeverTheDesktop) {
  ASSERT_TRUE(all_mounts_private()) << "the namespace's mounts must not reach the host";
  for (const char* folder : {"/usr/lib/systemd", "/usr/games", "/usr/local"}) ASSERT_TRUE(fs::is_directory(folder));

  // The desktop's programs: an X server, a session bus, a service manager
  // named systemd installed under /usr (a copy of sleep bound over
  // /usr/lib/systemd in this namespace only) and the player's GLib program in
  // a user folder. The same way a memory scanner lies in /usr/games, as the
  // package manager installs it, and the player's own tool and library in
  // /usr/local.
  for (const char* folder : {"lib-systemd", "games", "local/bin", "local/lib", "private/bin", "private/lib"}) {
    fs::create_directories(sandbox() / folder);
  }
  fs::copy_file("/usr/bin/sleep", sandbox() / "lib-systemd" / "systemd");
  fs::copy_file("/usr/bin/sleep", sandbox() / "games" / "scanmem");
  fs::copy_file("/usr/bin/sleep", sandbox() / "local/bin/cheatengine-x86_64");
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", sandbox() / "local/lib/libfrida-agent.so");
  // What another mount namespace shows at /usr/local or /usr/games, and this one nowhere.
  fs::copy_file("/usr/bin/sleep", sandbox() / "private/bin/cheatengine-amd64");
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", sandbox() / "private/lib/libfrida-gadget.so");
  BindMount binds[] = {{sandbox() / "lib-systemd", "/usr/lib/systemd"},
                       {sandbox() / "games", "/usr/games"},
                       {sandbox() / "local", "/usr/local"}};
  for (const BindMount& b : binds) ASSERT_TRUE(b.ok) << b.target << ": " << b.error;
  fs::create_directory(sandbox() / "watched");
  fs::copy_file("/usr/bin/gio", sandbox() / "gio-watch");
  fs::copy_file("/usr/bin/sleep", sandbox() / "cheatengine-x86_64");
  fs::copy_file("/usr/bin/sleep", sandbox() / "sloth");
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", sandbox() / "libfrida-agent.so");

  const ListRow rows[] = {
      {"an empty blocklist entry", nullptr, R"j(["", "cheatengine.exe", "frida.dll"])j", nullptr, "cheatengine.exe"},
      {"an empty checklist entry", nullptr, nullptr, R"j([""])j", "cheatengine.exe"},
      {"a checklist letter inside Xvfb and libblkid", nullptr, nullptr, R"j(["b"])j", "cheatengine.exe"},
      {"a blocklist letter inside dbus-daemon", nullptr, R"j(["e", "frida.dll"])j", nullptr, "e"},
      {"a DLL pattern that is empty without .dll", nullptr, R"j([".dll", "cheatengine.exe", "frida.dll"])j", nullptr,
       "cheatengine.exe"},
      {"an empty whitelist entry", R"j(["", ".exe"])j", nullptr, nullptr, "cheatengine.exe"},
      {"the built-in lists", nullptr, nullptr, nullptr, "cheatengine.exe"},
      {"a library injected into a system program",
       nullptr,
       nullptr,
       nullptr,
       "cheatengine.exe",
       {{R"(LD_PRELOAD=$1/libfrida-agent.so exec /usr/bin/sleep 1000)", "/usr/bin/sleep", "libfrida-agent.so",
         "blacklisted_dll", "frida.dll"}}},
      {"a tool and a library the player installed in /usr/local",
       nullptr,
       nullptr,
       nullptr,
       "cheatengine.exe",
       {{"exec /usr/local/bin/cheatengine-x86_64 1000", "/usr/local/bin/cheatengine-x86_64", "", "blacklisted_process",
         "cheatengine.exe"},
        {R"(LD_PRELOAD=/usr/local/lib/libfrida-agent.so exec $1/sloth 1000)", "$1/sloth",
         "/usr/local/lib/libfrida-agent.so", "blacklisted_dll", "frida.dll"}}},
      {"a system program named exactly by the blocklist",
       nullptr,
       R"j(["scanmem", "cheatengine.exe", "frida.dll"])j",
       nullptr,
       "cheatengine.exe",
       {{"exec /usr/games/scanmem 1000", "/usr/games/scanmem", "", "blacklisted_process", "scanmem"}}},
      {"a tool and a library in another mount namespace",
       nullptr,
       nullptr,
       nullptr,
       "cheatengine.exe",
       {{"private /usr/local $1/private env LD_PRELOAD=/usr/local/lib/libfrida-gadget.so "
         "/usr/local/bin/cheatengine-amd64 1000",
         "/usr/local/bin/cheatengine-amd64", "/usr/local/lib/libfrida-gadget.so", "blacklisted_process",
         "cheatengine.exe"},
        {"private /usr/local $1/private env LD_PRELOAD=/usr/local/lib/libfrida-gadget.so $1/sloth 1000", "$1/sloth",
         "/usr/local/lib/libfrida-gadget.so", "blacklisted_dll", "frida.dll"},
        {"private /usr/games $1/private/bin /usr/games/cheatengine-amd64 1000", "/usr/games/cheatengine-amd64", "",
         "blacklisted_process", "cheatengine.exe"}}},
      {"a tool run by the dynamic loader",
       nullptr,
       nullptr,
       nullptr,
       "cheatengine.exe",
       {{"cd $1 && exec /lib64/ld-linux-x86-64.so.2 ./cheatengine-x86_64 1000",
         "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "$1/cheatengine-x86_64", "blacklisted_process",
         "cheatengine.exe"},
        // The system's own program run by the loader is still the system's.
        {"exec /lib64/ld-linux-x86-64.so.2 /usr/bin/sleep 1000", "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
         "/usr/bin/sleep", nullptr, nullptr}}},
  };
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.title);
    // A desktop of its own for each row, so that every row shows what its lists reach.
    const std::string display = std::to_string(3000 + std::random_device{}() % 3000);  // /tmp is the host's
    const fs::path bus_socket = sandbox() / "bus";
    fs::remove(bus_socket);
    std::vector<platform::ChildProcess> desktop;
    desktop.push_back(start("/usr/bin/Xvfb", {":" + display, "-nolisten", "tcp"}));
    desktop.push_back(
        start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + bus_socket.string()}));
    desktop.push_back(start("/usr/lib/systemd/systemd", {"1000"}));
    desktop.push_back(start(sandbox() / "gio-watch", {"monitor", (sandbox() / "watched").string()}));
    const int manager = desktop[2].pid();
    const int glib = desktop[3].pid();
    ASSERT_TRUE(testing::wait_for(
        [&] {
          return fs::exists("/tmp/.X11-unix/X" + display) && fs::exists(bus_socket) &&
                 exe_of(manager) == "/usr/lib/systemd/systemd" && maps_hold(glib, "libgmodule-2.0.so");
        },
        kStateWait));
    auto manager_entry = find(static_cast<std::uint32_t>(manager));
    ASSERT_TRUE(manager_entry);
    EXPECT_EQ(manager_entry->name, "systemd");
    EXPECT_TRUE(manager_entry->system_program);
    EXPECT_EQ(*table_modules(glib), (std::vector<std::string>{(sandbox() / "gio-watch").string()}));

    // The player's tools: a native one, one run through Wine under its
    // Windows name, and a program with a frida library preloaded.
    auto tool = start(sandbox() / "cheatengine-x86_64", {"1000"});
    auto wine = start("/bin/bash", {"-c", R"(exec -a 'C:\Tools\cheatengine.exe' /usr/bin/sleep 1000)"});
    auto injected = start("/bin/bash", {"-c", "LD_PRELOAD=" + (sandbox() / "libfrida-agent.so").string() + " exec " +
                                                  (sandbox() / "sloth").string() + " 1000"});
    ASSERT_TRUE(testing::wait_for(
        [&] {
          return exe_of(tool.pid()) == (sandbox() / "cheatengine-x86_64").string() &&
                 exe_of(wine.pid()) == "/usr/bin/sleep" && maps_hold(injected.pid(), "libfrida-agent.so");
        },
        kStateWait));
    ASSERT_TRUE(wait_for_argv0(wine.pid(), R"(C:\Tools\cheatengine.exe)"));
    std::vector<platform::ChildProcess> holes;
    for (const Hole& h : row.holes) {
      holes.push_back(start("/bin/bash", {"-c", std::string(kPrivateFolder) + h.script, "bash", sandbox().string()}));
      const int hole = holes.back().pid();
      ASSERT_TRUE(testing::wait_for(
          [&] {
            return exe_of(hole) == with_sandbox(h.exe, sandbox()) && maps_hold(hole, with_sandbox(h.mapped, sandbox()));
          },
          kStateWait))
          << h.script;
    }

    demo::ScriptedServer server;
    const std::pair<std::string_view, const char*> bodies[] = {
        {kWhitelistPath, row.whitelist}, {kBlocklistPath, row.blocklist}, {kChecklistPath, row.checklist}};
    for (auto [path, body] : bodies) {
      if (body) server.on(std::string(path), {demo::Reply::ok(body, "application/json")});
    }
    auto tools = std::make_shared<RecordingTools>(env_.tools);
    MonitorEnv env = env_;
    env.tools = tools;
    auto app = testing::FakeApp::create();
    testing::StdoutCapture capture;
    auto monitor = build_monitor(sandbox().string(), {server.origin(), {server.ca_file().string()}}, env);
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    {
      std::lock_guard lock(monitor->process_table->mutex);
      run_cycle_checks(*monitor, *monitor->process_table->value, *app, env);
    }
    const std::string log = capture.text();

    const auto pid = [](const platform::ChildProcess& c) { return static_cast<std::uint32_t>(c.pid()); };
    std::map<std::uint32_t, std::pair<std::string, std::string>> expected{
        {pid(tool), {"blacklisted_process", row.tool_pattern}},
        {pid(wine), {"blacklisted_process", row.tool_pattern}},
        {pid(injected), {"blacklisted_dll", "frida.dll"}}};
    std::vector<platform::ChildProcess*> found{&tool, &wine, &injected};
    std::vector<platform::ChildProcess*> innocent;
    for (std::size_t i = 0; i < holes.size(); ++i) {
      if (row.holes[i].kind) {
        expected[pid(holes[i])] = {row.holes[i].kind, row.holes[i].pattern};
        found.push_back(&holes[i]);
      } else {
        innocent.push_back(&holes[i]);
      }
    }
    std::set<std::uint32_t> found_pids;
    for (const platform::ChildProcess* c : found) found_pids.insert(pid(*c));
    EXPECT_EQ(tools->signalled, found_pids) << log;
    std::map<std::uint32_t, std::pair<std::string, std::string>> detected;
    for (const auto& e : app->events_named("cheat-detected")) {
      detected[e.payload["pid"].get<std::uint32_t>()] = {e.payload["type"], e.payload.value("pattern", "")};
    }
    EXPECT_EQ(detected, expected) << log;
    std::set<std::uint32_t> ended;
    for (const auto& e : app->events_named("cheat-terminated")) ended.insert(e.payload["pid"].get<std::uint32_t>());
    EXPECT_EQ(ended, found_pids) << log;
    EXPECT_TRUE(app->events_named("cheat-termination-failed").empty()) << log;
    for (platform::ChildProcess* child : found) {
      // One that the monitor missed would sleep on: it ends here, by another signal.
      if (!tools->signalled.contains(pid(*child))) ::kill(child->pid(), SIGKILL);
      auto status = child->wait();
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(status->signal, SIGTERM);
    }
    for (platform::ChildProcess* child : innocent) desktop.push_back(std::move(*child));
    for (platform::ChildProcess& d : desktop) {
      EXPECT_TRUE(find(static_cast<std::uint32_t>(d.pid())).has_value()) << "desktop process " << d.pid() << " ended";
      ::kill(d.pid(), SIGTERM);  // Xvfb removes its lock file
      (void)d.wait();
    }
  }
}

TEST_F(MonitorInNamespace, AProcessThatEndsOnTheGracefulRequest) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  const std::uint32_t pid = static_cast<std::uint32_t>(cheat.pid());
  auto entry = find(pid);
  ASSERT_TRUE(entry);
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(pid) + ")";
  std::vector<std::string> log = testing::log_messages(capture.text());
  // Confirmed by the fresh table, or by ps when the table still caught it dying.
  std::string confirmed = "VERIFICATION: Process " + who + " confirmed terminated";
  if (log.size() > 2 && log[2] == confirmed + " via tasklist") confirmed += " via tasklist";
  EXPECT_EQ(log,
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ", confirmed}));
  auto events = app_->events_named("cheat-terminated");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload.dump(), json({{"type", "process"},
                                            {"name", "cheatengine.exe"},
                                            {"pid", pid},
                                            {"message", "Suspicious tool terminated: cheatengine.exe"}})
                                          .dump());
  auto status = cheat.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST_F(MonitorInNamespace, AProcessThatIgnoresTheGracefulRequestIsForced) {
  auto child = platform::spawn_process("/bin/bash", {"-c", "trap '' TERM; exec -a cheatengine.exe /usr/bin/sleep 1000"},
                                       std::nullopt);
  ASSERT_TRUE(child.ok());
  started_.push_back(child->pid());
  platform::note_game_process(static_cast<std::uint32_t>(child->pid()));
  ASSERT_TRUE(wait_for_argv0(child->pid(), "cheatengine.exe"));
  const std::uint32_t pid = static_cast<std::uint32_t>(child->pid());
  auto entry = find(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "cheatengine.exe");
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(pid) + ")";
  std::vector<std::string> log = testing::log_messages(capture.text());
  // The forced end is confirmed by the fresh table, or by ps when the table
  // still caught the process dying.
  std::string confirmed = "VERIFICATION: Process " + who + " confirmed terminated";
  if (log.size() > 6 && log[6] == confirmed + " via tasklist") confirmed += " via tasklist";
  EXPECT_EQ(log,
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ",
                                      "VERIFICATION FAILED: Process " + who + " still running!",
                                      "Graceful termination reported success but process " + who + " still running!",
                                      "Attempting force kill for process " + who,
                                      "Force kill command succeeded for " + who + ". Output: ", confirmed,
                                      "VERIFIED: Successfully force killed process " + who}));
  auto events = app_->events_named("cheat-terminated");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload["message"], "Suspicious tool force terminated: cheatengine.exe");
  auto status = child->wait();
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(MonitorInNamespace, AProcessAlreadyGoneCountsAsEnded) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto entry = find(static_cast<std::uint32_t>(cheat.pid()));
  ASSERT_TRUE(entry);
  ::kill(cheat.pid(), SIGKILL);
  (void)cheat.wait();
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  auto lines = testing::parse_log_lines(capture.text());
  const std::string who = "cheatengine.exe (PID: " + std::to_string(entry->pid) + ")";
  auto warnings = testing::texts_at(lines, "WARNING");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("Failed to terminate process " + who + " gracefully. Error: kill: ("));
  EXPECT_TRUE(testing::texts_at(lines, "ERROR").empty()) << capture.text();
  EXPECT_TRUE(testing::has_line(lines, "INFO", "VERIFICATION: Process " + who + " confirmed terminated"));
  auto ended = app_->events_named("cheat-terminated");
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].payload["message"], "Suspicious tool terminated: cheatengine.exe");
  EXPECT_TRUE(app_->events_named("cheat-termination-failed").empty());
}

TEST_F(MonitorInNamespace, AZombieCountsAsEnded) {
  auto cheat = start_copy("/usr/bin/sleep", "cheatengine.exe");
  auto entry = find(static_cast<std::uint32_t>(cheat.pid()));
  ASSERT_TRUE(entry);
  ::kill(cheat.pid(), SIGKILL);
  // Dead but not reaped: a zombie, which the table never shows.
  ASSERT_TRUE(testing::wait_for([&] { return !find(entry->pid).has_value(); }));
  testing::StdoutCapture capture;
  terminate_process(*entry, *app_, env_);
  const std::string who = "cheatengine.exe (PID: " + std::to_string(entry->pid) + ")";
  EXPECT_EQ(testing::log_messages(capture.text()),
            (std::vector<std::string>{"Attempting to terminate process " + who,
                                      "Graceful termination command succeeded for " + who + ". Output: ",
                                      "VERIFICATION: Process " + who + " confirmed terminated"}));
  EXPECT_EQ(app_->events_named("cheat-terminated").size(), 1U);
  (void)cheat.wait();
}

// A process that ends while the table is read hides its executable before it
// is listed as ended; listed then, a shell of the system's would match the
// blocklist by its short name ("sh" in "processhacker").
TEST_F(MonitorInNamespace, AProcessEndingAsTheTableIsReadIsNeverAStranger) {
  auto shells = start("/bin/bash", {"-c", "while :; do /bin/sh -c :; done"});
  auto table = platform::make_system_process_source();
  int seen = 0;
  std::vector<ProcessEntry> strangers;
  // Bounded by refreshes, not time: a busy machine slows the shells and the
  // table alike.
  int refreshes = 0;
  for (; seen < 3000 && refreshes < 1000000; ++refreshes) {
    table->refresh();
    for (const ProcessEntry& p : table->processes()) {
      if (p.name != "sh") continue;
      ++seen;
      if (!p.system_program) strangers.push_back(p);
    }
  }
  ASSERT_GE(seen, 3000) << "in " << refreshes << " refreshes";
  EXPECT_TRUE(strangers.empty()) << strangers.size() << " of " << seen << " shells listed as no system program";
  ::kill(shells.pid(), SIGKILL);
  (void)shells.wait();
}

TEST_F(MonitorInNamespace, ListRunningProcessesOverTheRealTable) {
  auto cheat = start_copy("/usr/bin/sleep", "CheatEngine.EXE");
  const std::string text = list_running_processes(env_.new_process_source);
  EXPECT_EQ(text, "Found 1 relevant processes:\nPID: " + std::to_string(cheat.pid()) +
                      " - Name: CheatEngine.EXE - Full: cheatengine.exe");
  ::kill(cheat.pid(), SIGKILL);
  (void)cheat.wait();
}

}  // namespace
}  // namespace hml::anticheat
