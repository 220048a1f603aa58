// Times monitor cycles (without their pause) and list_running_processes over
// the processes of the current PID namespace, and the monitor's CPU use while
// it pauses. bench/anticheat.sh starts it only inside a private PID namespace:
// the cycles judge, and may end, every process they see.
//
//   hml_bench_anticheat CYCLES
// Prints "cycle_wall_ms cycle_cpu_ms list_wall_ms list_cpu_ms processes pause_cpu_ms".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "anticheat/commands.h"
#include "anticheat/monitor_thread.h"
#include "main/app_handle.h"

namespace {

using namespace hml;
using namespace hml::anticheat;

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class QuietApp : public AppHandle {
 public:
  void broadcast_event(std::string_view, const json&) override {}
  std::shared_ptr<WindowHandle> get_window(std::string_view) override { return nullptr; }
  std::string package_version() const override { return "0.1.0"; }
  std::optional<std::filesystem::path> app_config_dir() const override { return std::nullopt; }
};

AntiCheatConfig builtin_config() {
  BlocklistSplit split = split_exe_patterns(List(FALLBACK_BLOCKLIST.begin(), FALLBACK_BLOCKLIST.end()));
  return build_config("/nonexistent", split, List(FALLBACK_WHITELIST.begin(), FALLBACK_WHITELIST.end()),
                      List(FALLBACK_CHECKLIST.begin(), FALLBACK_CHECKLIST.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // bench/anticheat.sh runs it as a child of the namespace's first process.
  if (::getppid() != 1) {
    std::fprintf(stderr, "refusing to run outside a private PID namespace\n");
    return 2;
  }
  const int cycles = argc > 1 ? std::stoi(argv[1]) : 10;
  // The log lines would dominate the timing; the figures go to standard error.
  // HML_BENCH_LOG names a file that keeps them instead.
  const char* log = std::getenv("HML_BENCH_LOG");
  if (!std::freopen(log && *log ? log : "/dev/null", "w", stdout)) return 1;
  MonitorEnv env = system_monitor_env();
  env.start_delay_ms = 0;
  env.check_interval_ms = 60000;
  AntiCheat monitor = AntiCheat::create(builtin_config(), env);
  monitor.server_process_patterns->value = monitor.config.blacklisted_processes;
  monitor.checklist_patterns->value = monitor.config.checklist;
  QuietApp app;

  double wall = 0;
  double cpu = 0;
  std::size_t processes = 0;
  for (int i = 0; i < cycles; ++i) {
    std::lock_guard lock(monitor.process_table->mutex);
    const double w0 = wall_ms();
    const double c0 = cpu_ms();
    run_cycle_checks(monitor, *monitor.process_table->value, app, env);
    wall += wall_ms() - w0;
    cpu += cpu_ms() - c0;
    processes = monitor.process_table->value->processes().size();
  }
  double list_wall = 0;
  double list_cpu = 0;
  for (int i = 0; i < cycles; ++i) {
    const double w0 = wall_ms();
    const double c0 = cpu_ms();
    (void)list_running_processes(env.new_process_source);
    list_wall += wall_ms() - w0;
    list_cpu += cpu_ms() - c0;
  }

  // A real monitor thread: after its first cycle it pauses for a minute.
  auto shared_app = std::make_shared<QuietApp>();
  start_monitoring(monitor, shared_app, env);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double pause0 = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double pause_cpu = cpu_ms() - pause0;

  std::fprintf(stderr, "%.2f %.2f %.2f %.2f %zu %.3f\n", wall / cycles, cpu / cycles, list_wall / cycles,
               list_cpu / cycles, processes, pause_cpu);
  return 0;
}
