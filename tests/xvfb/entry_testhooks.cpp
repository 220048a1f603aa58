// Program entry of the test build: the shipped entry plus two hooks that only
// this build has. HML_TEST_PAGE_SCRIPT names a script file injected into every
// page after the shell's interface; the pages' console lines go to stdout;
// every asset request is noted with its time on stderr. The updater's endpoint,
// public key and extra CA file come from HML_TEST_UPDATER_ENDPOINT,
// HML_TEST_UPDATER_PUBKEY and HML_TEST_CA_FILE; without an endpoint the
// updater asks a loopback port that refuses, so no test reaches outside.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  options.updater_endpoint = env("HML_TEST_UPDATER_ENDPOINT");
  if (options.updater_endpoint.empty()) options.updater_endpoint = "https://127.0.0.1:9/none/update.json";
  options.updater_public_key = env("HML_TEST_UPDATER_PUBKEY");
  options.updater_ca_file = env("HML_TEST_CA_FILE");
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
