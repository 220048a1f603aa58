/*
 * Checks that TaskPool grows when its workers are blocked, reuses and retires idle ones, and
 * survives a task that throws. Tasks report through atomics, which the tests poll with wait_for.
 */
#include "main/task_pool.h"

#include <atomic>
#include <latch>

#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace hml {
namespace {

TEST(TaskPool, BlockedTasksNeverKeepANewTaskFromStarting) {
  TaskPool pool;
  constexpr int kBlocked = 64;
  std::latch release(1);
  std::atomic<int> started{0};
  for (int i = 0; i < kBlocked; ++i) {
    pool.spawn([&] {
      ++started;
      release.wait();
    });
  }
  // Once all 64 tasks are counted, 64 threads are held at the latch, so the next task needs a
  // further one.
  ASSERT_TRUE(testing::wait_for([&] { return started.load() == kBlocked; }));
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(testing::wait_for([&] { return ran.load(); }));
  release.count_down();
}

TEST(TaskPool, IdleWorkersAreReusedAndRetire) {
  TaskPool pool(std::chrono::milliseconds(100));
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&] { ++done; });
    ASSERT_TRUE(testing::wait_for([&] { return done.load() == i + 1; }));
  }
  // The counter rises inside the task, before its worker is idle again, so the next spawn may
  // still need a second worker.
  EXPECT_LE(pool.worker_count(), 2u) << "sequential tasks should reuse an idle worker";
  EXPECT_TRUE(testing::wait_for([&] { return pool.worker_count() == 0; }));
}

TEST(TaskPool, AThrowingTaskDoesNotStopThePool) {
  TaskPool pool;
  pool.spawn([] { throw std::runtime_error("task failure"); });
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(testing::wait_for([&] { return ran.load(); }));
}

}  // namespace
}  // namespace hml
