// The built-in updater wired into the shell: its native dialogs on GTK, the
// restart by replacing the process image, and the start-up check.
#pragma once

#include <memory>

namespace hml::shell {

class ShellApp;

// Starts the updater when the application context has it active: one check
// on the task pool now, and a check or an install on each request a page
// emits. Main thread, once, from within the running main loop.
void start_updater(ShellApp& app);

}  // namespace hml::shell
