// Debug builds check the thread notes of the headers ("Main thread.") against
// the thread that runs the main loop.
#pragma once

#include <cassert>

namespace hml {

// Whether the calling thread runs the main loop, as the installed check says.
// Without one (the headless entry, tests without a shell) every thread does.
bool on_main_thread();

// Installs the shell's check, once, on its main thread before the loop runs.
void set_main_thread_check(bool (*check)());

}  // namespace hml

#define HML_ASSERT_MAIN_THREAD() assert(::hml::on_main_thread())
