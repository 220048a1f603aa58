// Program entry of the test build: the shipped entry plus hooks that only this
// build has. HML_TEST_PAGE_SCRIPT names a script file injected into every page
// after the shell's interface; the pages' console lines go to stdout; every
// asset request is noted with its time on stderr; the command
// hmltest_answer_later answers late while it broadcasts events, as a long
// install does; hmltest_burst broadcasts a burst of events, then answers;
// HML_TEST_ANTICHEAT_TIMING=START_MS:INTERVAL_MS shortens the monitor's
// delays; HML_TEST_ANTICHEAT_GATE=FILE holds the monitor in its start delay
// until FILE exists, so a scenario sees it not yet running however slowly the
// page gets there. HML_TEST_HOLD_SPLASH=1 keeps the splash open (its close() does
// nothing, and close_splash is answered without the hand-over), so both pages
// stay however slowly a scenario runs on a loaded machine.
// HML_TEST_HANDOVER_GATE=FILE holds the start-up thread at its first pause
// until FILE exists, so a scenario looks at the splash, or clicks it, before
// the thread can hand over; HML_TEST_PAGE_HANDOVER_GATE=FILE answers the
// page's close_splash without a hand-over until FILE exists. Each close_splash
// is noted on stderr with its wall-clock time in ms. The updater's
// endpoint, public key and extra CA file come from HML_TEST_UPDATER_ENDPOINT,
// HML_TEST_UPDATER_PUBKEY and HML_TEST_CA_FILE; without an endpoint the
// updater asks a loopback port that refuses, so no test reaches outside. Built
// with HML_TEST_VERSION_TEXT, the program carries that version in place of
// the build's: the newer release of the updater scenarios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "anticheat/monitor.h"
#include "app/launcher_main.h"
#include "main/clock.h"
#include "main/command.h"
#include "main/task_pool.h"
#include "shell/launcher_entry.h"
#include "shell/shell_app.h"

namespace hml {

namespace {

// hmltest_answer_later {quiet, busy, tag}: on the task pool, broadcasts one
// "hmltest_tick" {tag, n}, waits `quiet` seconds, broadcasts one every 250 ms
// for `busy` seconds (each at most 30), then resolves with {tag, ticks}: the
// pattern of an install whose attempts fail one after another.
void answer_later(CommandInvocation invocation) {
  TaskPool::shared().spawn([inv = std::move(invocation)] {
    const json args = inv.args.is_object() ? inv.args : json::object();
    auto seconds = [&](const char* key) {
      const json v = args.value(key, json(0));
      return std::chrono::duration<double>(v.is_number() ? std::clamp(v.get<double>(), 0.0, 30.0) : 0.0);
    };
    const json tag = args.value("tag", json(nullptr));
    auto app = inv.window ? inv.window->app() : nullptr;
    int ticks = 0;
    auto tick = [&] {
      if (app) app->broadcast_event("hmltest_tick", json{{"tag", tag}, {"n", ticks}});
      ++ticks;
    };
    tick();
    std::this_thread::sleep_for(seconds("quiet"));
    const auto end = std::chrono::steady_clock::now() + seconds("busy");
    while (std::chrono::steady_clock::now() < end) {
      tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    inv.respond(CommandAnswer::resolve(json{{"tag", tag}, {"ticks", ticks}}));
  });
}

// hmltest_burst {count}: on the task pool, broadcasts `count` events (at most
// 100000) as fast as it can, then resolves with the count. Event n is
// "hmltest_burst_a" for even n and "hmltest_burst_b" for odd n, with the
// payload {n, pad}: pad is (n * 37) % 2000 dots, and 300000 for the middle event,
// so that the burst outgrows any one delivery.
void burst(CommandInvocation invocation) {
  TaskPool::shared().spawn([inv = std::move(invocation)] {
    const json args = inv.args.is_object() ? inv.args : json::object();
    const json c = args.value("count", json(0));
    const int count = c.is_number_integer() ? std::clamp(c.get<int>(), 0, 100000) : 0;
    auto app = inv.window ? inv.window->app() : nullptr;
    for (int n = 0; app && n < count; ++n) {
      const std::size_t pad = n == count / 2 ? 300000 : static_cast<std::size_t>(n) * 37 % 2000;
      app->broadcast_event(n % 2 ? "hmltest_burst_b" : "hmltest_burst_a",
                           json{{"n", n}, {"pad", std::string(pad, '.')}});
    }
    inv.respond(CommandAnswer::resolve(count));
  });
}

// A clock whose every pause first waits for the gate file: the start-up
// thread's, and the monitor's when a scenario gates it.
class GateClock final : public Clock {
 public:
  explicit GateClock(std::string gate) : gate_(std::move(gate)) {}
  std::chrono::system_clock::time_point now() override { return system_clock().now(); }
  std::chrono::steady_clock::time_point steady_now() override { return system_clock().steady_now(); }
  void sleep(std::chrono::milliseconds duration) override {
    std::error_code ec;
    while (!gate_.empty() && !std::filesystem::exists(gate_, ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system_clock().sleep(duration);
  }

 private:
  std::string gate_;
};

}  // namespace

int launcher_main() {
  std::fprintf(stderr, "[shell-trace] main entered, epoch %.6f\n",
               std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  if (const char* timing = std::getenv("HML_TEST_ANTICHEAT_TIMING"); timing && *timing) {
    char* rest = nullptr;
    const unsigned long long start = std::strtoull(timing, &rest, 10);
    const unsigned long long interval = *rest == ':' ? std::strtoull(rest + 1, nullptr, 10) : 30000ULL;
    anticheat::set_monitor_timing(start, interval);
  }
  if (const char* gate = std::getenv("HML_TEST_ANTICHEAT_GATE"); gate && *gate)
    anticheat::set_monitor_clock(std::make_shared<GateClock>(gate));
  shell::ShellOptions options;
  options.console_to_stdout = true;
  options.trace_requests = true;
  if (const char* file = std::getenv("HML_TEST_PAGE_SCRIPT"); file && *file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    options.extra_page_script = s.str();
  }
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  options.updater_endpoint = env("HML_TEST_UPDATER_ENDPOINT");
  if (options.updater_endpoint.empty()) options.updater_endpoint = "https://127.0.0.1:9/none/update.json";
  options.updater_public_key = env("HML_TEST_UPDATER_PUBKEY");
  options.updater_ca_file = env("HML_TEST_CA_FILE");
  const bool hold_splash = env("HML_TEST_HOLD_SPLASH") == "1";
  options.keep_splash = hold_splash;
  shell::AppBuilder builder;
  // Before the page gate opens, the page's own hand-over requests are answered
  // without a hand-over, so only the start-up thread's is seen.
  const std::string page_gate = env("HML_TEST_PAGE_HANDOVER_GATE");
  builder.invoke_handler([hold_splash, page_gate](CommandInvocation invocation) {
    std::error_code ec;
    const bool page_held = !page_gate.empty() && !std::filesystem::exists(page_gate, ec);
    if (invocation.command == "close_splash") {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::fprintf(stderr, "hmltest close_splash at %lld\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      if (hold_splash || page_held) return invocation.respond(CommandAnswer::resolve(nullptr));
    }
    if (invocation.command == "hmltest_answer_later") return answer_later(std::move(invocation));
    if (invocation.command == "hmltest_burst") return burst(std::move(invocation));
    dispatch_command(std::move(invocation));
  });
  builder.options(std::move(options));
  static GateClock startup_clock(env("HML_TEST_HANDOVER_GATE"));
#ifdef HML_TEST_VERSION_TEXT
  static const AppContext context = [] {
    AppContext c = app_context();
    c.version_text = HML_TEST_VERSION_TEXT;
    return c;
  }();
  return shell::run_launcher(builder, context, startup_clock);
#else
  return shell::run_launcher(builder, app_context(), startup_clock);
#endif
}

}  // namespace hml
