// The common end of the program entries (the shipped one and the test
// build's): each sets its command handler and options on the builder, then
// this adds the set-up hook, builds the application from the compiled-in
// context and runs its event loop. Main thread; returns the exit status.
#pragma once

#include <cstdio>

#include "app/setup.h"
#include "main/app_context.h"
#include "main/main_thread.h"
#include "shell/shell_app.h"

namespace hml::shell {

// `context` outlives the application and `startup_clock` the start-up thread;
// a test build may pass its own.
inline int run_launcher(AppBuilder& builder, const AppContext& context = app_context(),
                        Clock& startup_clock = system_clock()) {
  HML_ASSERT_MAIN_THREAD();
  builder.setup([&startup_clock](std::shared_ptr<AppHandle> app) { return setup_app(std::move(app), startup_clock); });
  auto app = builder.build(context);
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}

}  // namespace hml::shell
