// The async runtime of the command layer: a pool of worker threads on which
// every spawned task runs detached to its end. A task that blocks (network,
// file, sleep) never keeps another from starting: when no worker is idle a new
// one is started, and workers idle for a while retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace hml {

class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Waits for running tasks to end; queued tasks still run first.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Callable from any thread; the task starts without further action.
  void spawn(std::function<void()> task);

  std::size_t worker_count() const;

  // The process-wide pool of the command layer, created on first use and never
  // destroyed (detached workers may outlive static destruction).
  static TaskPool& shared();

 private:
  void worker_loop();

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hml
