// Program entry of the windowed build: the application from the compiled-in
// context, with the command dispatcher and the set-up hook.
#include <cstdio>

#include "main/app_context.h"
#include "main/command.h"
#include "main/launcher_main.h"
#include "main/setup.h"
#include "shell/shell_app.h"

namespace hml {

int launcher_main() {
  shell::AppBuilder builder;
  builder.invoke_handler([](CommandInvocation invocation) { dispatch_command(std::move(invocation)); });
  builder.setup(setup_app);
  auto app = builder.build(app_context());
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}

}  // namespace hml
