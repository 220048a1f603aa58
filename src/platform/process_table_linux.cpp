// The process table on Linux: libproc2 for the processes, /proc/PID/maps for
// the modules of one of them.
#include <fcntl.h>
#include <libproc2/pids.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "main/utf8.h"
#include "platform/os_error.h"
#include "platform/process_table.h"

namespace hml::platform {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr unsigned long kExitingFlag = 0x00000004;       // PF_EXITING
constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
constexpr std::size_t kMaxModules = 1024;
constexpr int kMaxLinks = 40;  // as the kernel's own lookups allow

// The folders the system installs into, and whether its libraries live there.
// A program run through Wine lies here too, which is why a system program's
// element 0 is looked at as well. /usr/local is the player's or the admin's
// own, installed by hand, so it is no system folder.
constexpr std::string_view kLocalFolder = "/usr/local/";
struct SystemFolder {
  std::string_view prefix;
  bool libraries;
};
constexpr std::array<SystemFolder, 7> kSystemFolders{{{"/usr/", true},
                                                      {"/bin/", false},
                                                      {"/sbin/", false},
                                                      {"/lib/", true},
                                                      {"/lib32/", true},
                                                      {"/lib64/", true},
                                                      {"/libx32/", true}}};

std::mutex& game_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::uint32_t>& game_pids() {
  static std::set<std::uint32_t> pids;
  return pids;
}

// The dynamic loader's options that take a value (glibc's and musl's).
constexpr std::array<std::string_view, 7> kLoaderValueOptions{
    "--library-path",        "--inhibit-rpath",    "--audit", "--preload", "--argv0",
    "--glibc-hwcaps-prefer", "--glibc-hwcaps-mask"};

enum Item : std::uint8_t { Pid, Ppid, Ruid, State, Flags, ShortName, Resident, Tics, Exe, Pending, ItemCount };

std::array<pids_item, ItemCount> items() {
  return {PIDS_ID_PID, PIDS_ID_PPID, PIDS_ID_RUID,  PIDS_STATE, PIDS_FLAGS,
          PIDS_CMD,    PIDS_MEM_RES, PIDS_TICS_ALL, PIDS_EXE,   PIDS_SIGPENDING};
}

// The command line split at its NULs. Read here rather than through libproc2,
// which stands in "-" for a line it cannot read and so hides a real "-".
std::vector<std::string> read_cmdline(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(to_utf8_lossy(arg));
  return args;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool in_system_folder(std::string_view path, bool libraries_only) {
  if (starts_with(path, kLocalFolder)) return false;
  return std::any_of(kSystemFolders.begin(), kSystemFolders.end(), [&](const SystemFolder& f) {
    return (f.libraries || !libraries_only) && starts_with(path, f.prefix);
  });
}

std::string proc_dir(std::uint32_t pid) { return "/proc/" + std::to_string(pid); }

std::optional<std::string> read_link(const std::string& path) {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) == buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// The whole of a /proc file; nothing, with errno set, when it cannot be opened.
std::optional<std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 16384> buf{};
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Whether a process sees the file system as the launcher does: the same mount
// namespace ("mnt:[N]") and the same root (which the launcher reads as "/").
// Links read rather than followed: this runs for every system program of
// every refresh.
bool shares_view(std::uint32_t pid, const std::string& own_namespace) {
  const std::string dir = proc_dir(pid);
  return !own_namespace.empty() && read_link(dir + "/ns/mnt") == own_namespace && read_link(dir + "/root") == "/";
}

// The file a mapping names as the process sees it, inside `root`; one that is
// gone (" (deleted)") or cannot be reached keeps the name the kernel gave.
std::string resolved(const std::string& root, const std::string& path) {
  return resolve_in_root(root, path).value_or(path);
}

// The program file that a process run by the dynamic loader runs, as `arg`
// (relative to its working folder) names it, when the process has it mapped
// for execution; else empty. The working folder may have changed since the
// start, and the command line is the process's own to rewrite: only a mapped
// file counts.
std::string loaded_program(std::uint32_t pid, const std::string& arg) {
  std::string path = arg;
  if (!starts_with(arg, "/")) {
    auto cwd = read_link(proc_dir(pid) + "/cwd");
    if (!cwd) return {};
    path = *cwd + "/" + arg;
  }
  auto file = resolve_in_root(proc_dir(pid) + "/root", path);
  if (!file) return {};
  const std::vector<std::string> mapped = file_mappings(read_text(proc_dir(pid) + "/maps").value_or(""));
  return std::find(mapped.begin(), mapped.end(), *file) == mapped.end() ? std::string() : *file;
}

// A raw row of the selection, before the launcher's own family is taken out.
struct Row {
  ProcessEntry entry;
  std::uint32_t ppid = 0;
  unsigned long long tics = 0;
};

class LinuxProcessSource : public ProcessSource {
 public:
  LinuxProcessSource()
      : hertz_(static_cast<double>(::sysconf(_SC_CLK_TCK))),
        own_namespace_(read_link("/proc/self/ns/mnt").value_or("")) {
    auto list = items();
    if (procps_pids_new(&info_, list.data(), static_cast<int>(list.size())) < 0) info_ = nullptr;
    refresh();
  }
  LinuxProcessSource(const LinuxProcessSource&) = delete;
  LinuxProcessSource& operator=(const LinuxProcessSource&) = delete;
  ~LinuxProcessSource() override {
    if (info_) procps_pids_unref(&info_);
  }

  void refresh() override {
    table_.clear();
    if (!info_) return;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - previous_time_).count();
    std::vector<Row> rows = read_rows();

    std::unordered_map<std::uint32_t, std::uint32_t> parent;
    for (const Row& r : rows) parent[r.entry.pid] = r.ppid;
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::unordered_set<std::uint32_t> ancestors;
    for (std::uint32_t p = self; p != 0 && ancestors.insert(p).second;) {
      auto it = parent.find(p);
      p = it == parent.end() ? 0 : it->second;
    }
    std::set<std::uint32_t> games;
    {
      std::lock_guard lock(game_mutex());
      games = game_pids();
    }

    std::unordered_map<std::uint32_t, unsigned long long> tics;
    for (Row& r : rows) {
      if (ancestors.contains(r.entry.pid) || helper_of(r.entry.pid, self, parent, games)) continue;
      tics[r.entry.pid] = r.tics;
      if (auto it = previous_tics_.find(r.entry.pid);
          it != previous_tics_.end() && seconds > 0 && r.tics >= it->second) {
        r.entry.cpu_usage = static_cast<float>(static_cast<double>(r.tics - it->second) / hertz_ / seconds * 100.0);
      }
      table_.push_back(std::move(r.entry));
    }
    previous_tics_ = std::move(tics);
    previous_time_ = now;
  }

  const std::vector<ProcessEntry>& processes() const override { return table_; }

  Result<std::vector<std::string>> process_modules(std::uint32_t pid) override {
    // A process ended by an earlier check of the cycle may still hold its
    // mappings on a loaded machine; like the table, it is gone.
    if (ended(pid)) return fail("Failed to open process: " + os_error_text(ESRCH));
    const std::optional<std::string> maps = read_text(proc_dir(pid) + "/maps");
    if (!maps) return fail("Failed to open process: " + os_error_text(errno));
    // Within the launcher's own view the kernel's names are free of links and
    // are the ones the process sees; any other view is walked in its own root.
    const bool shared = shares_view(pid, own_namespace_);
    const std::string root = proc_dir(pid) + "/root";
    std::vector<std::string> modules;
    for (std::string& path : file_mappings(*maps)) {
      if (!is_system_library(shared ? path : resolved(root, path))) modules.push_back(std::move(path));
    }
    return modules;
  }

 private:
  std::vector<Row> read_rows() {
    unsigned uid = ::getuid();
    pids_fetch* fetched = procps_pids_select(info_, &uid, 1, PIDS_SELECT_UID);
    std::vector<Row> rows;
    if (!fetched) return rows;
    const int total = fetched->counts->total;
    rows.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
      pids_stack* s = fetched->stacks[i];
      const int pid = PIDS_VAL(Pid, s_int, s, info_);
      const char state = static_cast<char>(PIDS_VAL(State, s_ch, s, info_));
      if (pid <= 1 || PIDS_VAL(Ruid, u_int, s, info_) != uid) continue;
      const unsigned long flags = PIDS_VAL(Flags, ul_int, s, info_);
      if ((flags & kKernelThreadFlag) != 0) continue;
      const char* pending = PIDS_VAL(Pending, str, s, info_);
      if (has_ended(state, flags, pending ? pending : "")) continue;
      Row r;
      r.entry.pid = static_cast<std::uint32_t>(pid);
      r.ppid = static_cast<std::uint32_t>(std::max(0, PIDS_VAL(Ppid, s_int, s, info_)));
      r.tics = PIDS_VAL(Tics, ull_int, s, info_);
      r.entry.cmd = read_cmdline(pid);
      const char* short_name = PIDS_VAL(ShortName, str, s, info_);
      const std::string kernel_name = to_utf8_lossy(short_name ? short_name : "");
      r.entry.name = process_name(r.entry.cmd, kernel_name);
      r.entry.memory = static_cast<std::uint64_t>(PIDS_VAL(Resident, ul_int, s, info_)) * 1024U;
      const char* exe = PIDS_VAL(Exe, str, s, info_);
      judge_program(r.entry, exe ? exe : "", kernel_name);
      // A process that exits hides its executable, root and namespaces, so one
      // that ended after its state was read may look like no system program.
      if (!r.entry.system_program && !still_running(r.entry.pid)) continue;
      rows.push_back(std::move(r));
    }
    return rows;
  }

  // Sets the entry's system-program mark; a process run by the dynamic loader
  // becomes the program the loader runs. Within the launcher's own view the
  // kernel's name of the executable is free of links and is the path the
  // process sees; a process with another view is no system program.
  void judge_program(ProcessEntry& entry, std::string exe, const std::string& kernel_name) {
    if (is_dynamic_loader(exe)) {
      if (auto at = loader_program(entry.cmd)) {
        entry.cmd.erase(entry.cmd.begin(), entry.cmd.begin() + static_cast<std::ptrdiff_t>(*at));
        entry.name = process_name(entry.cmd, kernel_name);
        // A loader of the player's own runs even the system's programs as it likes.
        exe = is_system_program(exe, entry.cmd) ? loaded_program(entry.pid, entry.cmd[0]) : std::string();
      }
    }
    entry.system_program = is_system_program(exe, entry.cmd) && shares_view(entry.pid, own_namespace_);
  }

  static bool ended(std::uint32_t pid) { return stat_says_ended(pid).value_or(false); }  // gone: its maps say so
  static bool still_running(std::uint32_t pid) { return !stat_says_ended(pid).value_or(true); }

  // Read from /proc/PID/stat alone (its state, flags and pending signals),
  // where a selection would read four files: this runs before every module
  // list. Nothing when the process is gone.
  static std::optional<bool> stat_says_ended(std::uint32_t pid) {
    const std::optional<std::string> stat = read_text(proc_dir(pid) + "/stat");
    const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;  // from field 3, the state, on
    for (std::string_view rest = std::string_view(*stat).substr(close + 1); !rest.empty();) {
      const std::size_t start = rest.find_first_not_of(" \n");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    constexpr std::size_t kFlags = 9 - 3;
    constexpr std::size_t kSignal = 31 - 3;  // the thread's pending signals, in decimal
    if (fields.size() <= kSignal || fields[0].empty()) return false;
    unsigned long flags = 0;
    unsigned long long pending = 0;
    std::from_chars(fields[kFlags].data(), fields[kFlags].data() + fields[kFlags].size(), flags);
    std::from_chars(fields[kSignal].data(), fields[kSignal].data() + fields[kSignal].size(), pending);
    std::array<char, 24> hex{};
    const auto [end, ec] = std::to_chars(hex.data(), hex.data() + hex.size(), pending, 16);
    return has_ended(fields[0][0], flags, std::string_view(hex.data(), static_cast<std::size_t>(end - hex.data())));
  }

  // A descendant of the launcher that no game start started.
  static bool helper_of(std::uint32_t pid, std::uint32_t self,
                        const std::unordered_map<std::uint32_t, std::uint32_t>& parent,
                        const std::set<std::uint32_t>& games) {
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t p = pid; p != 0 && seen.insert(p).second;) {
      if (games.contains(p)) return false;
      if (p == self) return true;
      auto it = parent.find(p);
      p = it == parent.end() ? 0 : it->second;
    }
    return false;
  }

  pids_info* info_ = nullptr;
  double hertz_;
  std::string own_namespace_;  // the launcher's mount namespace, "mnt:[N]"
  std::vector<ProcessEntry> table_;
  std::unordered_map<std::uint32_t, unsigned long long> previous_tics_;
  std::chrono::steady_clock::time_point previous_time_{};
};

}  // namespace

std::unique_ptr<ProcessSource> make_system_process_source() { return std::make_unique<LinuxProcessSource>(); }

void note_game_process(std::uint32_t pid) {
  std::lock_guard lock(game_mutex());
  game_pids().insert(pid);
}

std::vector<std::string> file_mappings(std::string_view maps) {
  // A module is a file mapped for execution (the program and its shared
  // objects); data files that every program maps (locale archives, fonts,
  // caches) are not code and would only match the list words by chance.
  std::vector<std::string_view> order;
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> executable;
  while (!maps.empty()) {
    const std::size_t nl = maps.find('\n');
    std::string_view line = maps.substr(0, nl);
    maps = nl == std::string_view::npos ? std::string_view() : maps.substr(nl + 1);
    // address perms offset dev inode, then the path padded by blanks.
    std::size_t pos = 0;
    std::string_view perms;
    std::string_view inode;
    for (int field = 0; field < 5 && pos < line.size(); ++field) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      const std::size_t start = pos;
      while (pos < line.size() && line[pos] != ' ') ++pos;
      if (field == 1) perms = line.substr(start, pos - start);
      if (field == 4) inode = line.substr(start, pos - start);
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::string_view path = line.substr(pos);
    if (inode.empty() || inode == "0" || path.empty() || path[0] != '/') continue;
    if (seen.insert(path).second) order.push_back(path);
    if (perms.size() >= 3 && perms[2] == 'x') executable.insert(path);
  }
  std::vector<std::string> paths;
  for (std::string_view path : order) {
    if (executable.contains(path)) paths.emplace_back(path);
  }
  if (paths.size() > kMaxModules) paths.clear();
  return paths;
}

std::string process_name(const std::vector<std::string>& cmd, const std::string& short_name) {
  if (cmd.empty() || cmd[0].empty()) return short_name;
  const std::size_t cut = cmd[0].find_last_of("/\\");
  return cut == std::string::npos ? cmd[0] : cmd[0].substr(cut + 1);
}

bool has_ended(char state, unsigned long flags, std::string_view pending) {
  if (state == 'Z' || state == 'X' || (flags & kExitingFlag) != 0) return true;
  unsigned long long bits = 0;
  auto [end, ec] = std::from_chars(pending.data(), pending.data() + pending.size(), bits, 16);
  return ec == std::errc() && (bits & kKillBit) != 0;
}

bool is_system_library(std::string_view path) { return in_system_folder(path, true); }

bool is_dynamic_loader(std::string_view exe) {
  const std::size_t cut = exe.rfind('/');
  const std::string_view name = cut == std::string_view::npos ? exe : exe.substr(cut + 1);
  return (starts_with(name, "ld-") || starts_with(name, "ld.so") || starts_with(name, "ld64.so")) &&
         name.find(".so") != std::string_view::npos;
}

std::optional<std::size_t> loader_program(const std::vector<std::string>& cmd) {
  for (std::size_t i = 1; i < cmd.size(); ++i) {
    const std::string& arg = cmd[i];
    if (arg == "--") return i + 1 < cmd.size() ? std::optional(i + 1) : std::nullopt;
    if (std::find(kLoaderValueOptions.begin(), kLoaderValueOptions.end(), arg) != kLoaderValueOptions.end()) {
      ++i;
    } else if (!starts_with(arg, "--")) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_in_root(const std::string& root, std::string_view path) {
  std::vector<std::string> todo;  // the components still to walk, the next one last
  const auto push = [&todo](std::string_view p) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= p.size();) {
      const std::size_t slash = std::min(p.find('/', start), p.size());
      if (slash > start) parts.emplace_back(p.substr(start, slash - start));
      start = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  std::string seen;  // the path walked so far, empty for the root
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {  // never above the root
      seen.resize(seen.empty() ? 0 : seen.rfind('/'));
      continue;
    }
    std::string next = seen + "/" + part;
    struct stat st {};
    if (::lstat((root + next).c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) {
      seen = std::move(next);
      continue;
    }
    auto target = read_link(root + next);
    if (!target || ++links > kMaxLinks) return std::nullopt;
    if (starts_with(*target, "/")) seen.clear();
    push(*target);
  }
  return seen.empty() ? std::string("/") : seen;
}

bool is_system_program(const std::string& exe, const std::vector<std::string>& cmd) {
  if (!in_system_folder(exe, false)) return false;
  if (cmd.empty()) return true;
  const std::string& first = cmd[0];
  const bool drive = first.size() >= 2 && first[1] == ':' &&
                     ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
  return !drive && first.find('\\') == std::string::npos;
}

}  // namespace hml::platform
