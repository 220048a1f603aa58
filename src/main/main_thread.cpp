/*
 * Answers the main-thread question through one atomic function pointer, which may be read from any
 * thread.
 */
#include "main/main_thread.h"

#include <atomic>

namespace hml {

namespace {

std::atomic<bool (*)()> installed_check{nullptr};

}  // namespace

bool on_main_thread() {
  // Loaded once, so the null test and the call see the same pointer.
  bool (*check)() = installed_check.load();
  return check == nullptr || check();
}

void set_main_thread_check(bool (*check)()) { installed_check.store(check); }

}  // namespace hml
