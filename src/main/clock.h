// The one source of time for code whose timing matters: the wall clock, the
// monotonic clock and pauses. Bodies take a Clock& so tests can pass a fake one
// (tests/support/fake_clock.h). Implementations are safe to call from any
// thread at once.
#pragma once

#include <chrono>

namespace hml {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for timestamps shown or stored.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Monotonic time, for measuring how long something took.
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Holds the calling thread for `duration`.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The real clocks and std::this_thread::sleep_for; one for the process, never destroyed.
Clock& system_clock();

}  // namespace hml
