// Program entry of the test build: the shipped entry plus hooks that only
// this build has. HML_TEST_PAGE_SCRIPT names a script file injected into every
// page after the shell's interface; the pages' console lines go to stdout;
// every asset request is noted with its time on stderr;
// HML_TEST_ANTICHEAT_TIMING=START_MS:INTERVAL_MS shortens the monitor's delays.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "anticheat/monitor.h"
#include "main/app_context.h"
#include "main/command.h"
#include "main/launcher_main.h"
#include "main/setup.h"
#include "shell/shell_app.h"

namespace hml {

int launcher_main() {
  if (const char* timing = std::getenv("HML_TEST_ANTICHEAT_TIMING"); timing && *timing) {
    char* rest = nullptr;
    const unsigned long long start = std::strtoull(timing, &rest, 10);
    const unsigned long long interval = *rest == ':' ? std::strtoull(rest + 1, nullptr, 10) : 30000ULL;
    anticheat::set_monitor_timing(start, interval);
  }
  shell::ShellOptions options;
  options.console_to_stdout = true;
  options.trace_requests = true;
  if (const char* file = std::getenv("HML_TEST_PAGE_SCRIPT"); file && *file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    options.extra_page_script = s.str();
  }
  shell::AppBuilder builder;
  builder.invoke_handler([](CommandInvocation invocation) { dispatch_command(std::move(invocation)); });
  builder.setup(setup_app);
  builder.options(std::move(options));
  auto app = builder.build(app_context());
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}

}  // namespace hml
