// Program entry of the windowed build: the application from the compiled-in
// context, with the command dispatcher and the set-up hook.
#include "app/launcher_main.h"
#include "main/command.h"
#include "shell/launcher_entry.h"
#include "shell/shell_app.h"

namespace hml {

int launcher_main() {
  shell::AppBuilder builder;
  builder.invoke_handler([](CommandInvocation invocation) { dispatch_command(std::move(invocation)); });
  return shell::run_launcher(builder);
}

}  // namespace hml
