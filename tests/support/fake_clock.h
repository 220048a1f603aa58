// A Clock for tests: time stands still until the test moves it, and a sleep
// returns at once after recording its length and moving both clocks on by it.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "main/clock.h"

namespace hml::testing {

class FakeClock : public Clock {
 public:
  // Starts at `wall` (Unix time 1 700 000 000 s unless given) and steady time zero.
  explicit FakeClock(std::chrono::system_clock::time_point wall =
                         std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  void sleep(std::chrono::milliseconds duration) override;

  // Moves both clocks on.
  void advance(std::chrono::milliseconds duration);
  // Sets the wall clock only (a clock set back or before 1970).
  void set_wall(std::chrono::system_clock::time_point wall);
  // The pauses asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace hml::testing
