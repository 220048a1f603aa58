#include "main/clock.h"

#include <thread>

namespace hml {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: detached threads may still read it at exit.
  static auto* clock = new SystemClock();
  return *clock;
}

}  // namespace hml
