/*
 * Runs queued tasks on detached threads that share one mutex-guarded queue and its counters. spawn
 * either wakes a waiting worker or starts a thread, and a worker keeps taking tasks until it idles
 * out or finds the queue empty while stopping. The last worker to leave signals the destructor.
 */
#include "main/task_pool.h"

#include <exception>
#include <string>
#include <thread>

#include "main/log.h"

namespace hml {

TaskPool::TaskPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return workers_ == 0; });
}

TaskPool& TaskPool::shared() {
  static TaskPool* pool = new TaskPool();  // intentionally leaked
  return *pool;
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // idle_ drops only after a woken worker regains the lock, so the queue length stands for
  // sleepers already claimed: with one idle worker, a second quick spawn sees 1 < 2 and starts a
  // thread.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  std::thread([this] { worker_loop(); }).detach();
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
    }
    if (queue_.empty()) break;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      launcher_log(LogLevel::ERROR, std::string("A background task ended with an exception: ") + e.what());
    } catch (...) {
      launcher_log(LogLevel::ERROR, "A background task ended with an unknown exception");
    }
    task = nullptr;  // release captures outside the lock
    lock.lock();
  }
  --workers_;
  if (workers_ == 0) all_done_.notify_all();
}

}  // namespace hml
