// Program entry of the test build: the shipped entry plus two hooks that only
// this build has. HML_TEST_PAGE_SCRIPT names a script file injected into every
// page after the shell's interface; the pages' console lines go to stdout;
// every asset request is noted with its time on stderr.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "main/app_context.h"
#include "main/command.h"
#include "main/launcher_main.h"
#include "main/setup.h"
#include "shell/shell_app.h"

namespace hml {

int launcher_main() {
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
