/*
 * Hashes files on worker threads a bounded distance ahead of a loop that takes the results in
 * order. next_ hands out entries, reached_ limits how far ahead they may run, and done_ holds
 * results until digest() takes them or reached() drops them. mutex_ guards all three and is
 * released while a file is hashed.
 */
#include "modules/installation/digests_ahead.h"

namespace hml::installation {

DigestsAhead::DigestsAhead(const platform::GameFolder& folder, const std::vector<GameFile>& files,
                           const std::vector<std::string>& relative, std::size_t window, unsigned threads)
    : folder_(folder), files_(files), relative_(relative), window_(window == 0 ? 1 : window) {
  for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

DigestsAhead::~DigestsAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& w : workers_) w.join();
}

void DigestsAhead::reached(std::size_t i) {
  std::size_t moved = 0;
  {
    std::lock_guard lock(mutex_);
    moved = i > reached_ ? i - reached_ : 0;
    reached_ = i;
    done_.erase(done_.begin(), done_.lower_bound(i));
  }
  // A step of one opens one slot, enough for one worker: with a window of 16, going from 0 to 1
  // admits entry 16.
  if (moved == 1) {
    room_.notify_one();
  } else if (moved > 1) {
    room_.notify_all();
  }
}

std::optional<Result<std::string>> DigestsAhead::digest(std::size_t i) {
  std::unique_lock lock(mutex_);
  if (workers_.empty() || next_ <= i) {
    // Not taken by a worker yet: hashed here, and no worker takes it later.
    if (next_ <= i) next_ = i + 1;
    lock.unlock();
    return compute(i);
  }
  awaited_ = i;
  ready_.wait(lock, [&] { return done_.count(i) != 0; });
  awaited_.reset();
  // The result leaves the map, so a second call for the same entry would find nothing to wait for.
  auto node = done_.extract(i);
  return std::move(node.mapped());
}

std::size_t DigestsAhead::waiting() const {
  std::lock_guard lock(mutex_);
  return done_.size();
}

void DigestsAhead::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    room_.wait(lock, [&] { return stopping_ || (next_ < files_.size() && next_ < reached_ + window_); });
    if (stopping_) return;
    const std::size_t i = next_++;
    lock.unlock();
    auto result = compute(i);
    lock.lock();
    // An entry the loop has passed meanwhile is not kept.
    if (i >= reached_) done_.emplace(i, std::move(result));
    if (awaited_ == i) ready_.notify_one();
  }
}

std::optional<Result<std::string>> DigestsAhead::compute(std::size_t i) const {
  auto opened = folder_.open_regular(relative_[i]);
  if (opened) {
    auto length = opened->size();
    // A different length already rules out a match, so the hashing is spared. A failed opening
    // goes on, and hash_file_hex words the error.
    if (length && *length != files_[i].size) return std::nullopt;
  }
  return hash_file_hex(std::move(opened));
}

}  // namespace hml::installation
