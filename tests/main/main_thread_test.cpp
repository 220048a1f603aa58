/*
 * Checks on_main_thread from the test's own thread and from a std::async thread, first with no
 * check installed and then with one that compares against loop_thread.
 */
#include "main/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace hml {
namespace {

std::atomic<std::thread::id> loop_thread;
bool on_loop_thread() { return std::this_thread::get_id() == loop_thread.load(); }

TEST(MainThread, EveryThreadPassesUntilACheckIsInstalledThenOnlyItsThread) {
  EXPECT_TRUE(on_main_thread());
  EXPECT_TRUE(std::async(std::launch::async, [] { return on_main_thread(); }).get());

  loop_thread = std::this_thread::get_id();
  set_main_thread_check(&on_loop_thread);
  EXPECT_TRUE(on_main_thread());
  EXPECT_FALSE(std::async(std::launch::async, [] { return on_main_thread(); }).get());
  // Takes the check out again, so it does not outlast this test.
  set_main_thread_check(nullptr);
}

}  // namespace
}  // namespace hml
