// Digests of the full verification, computed ahead of its loop. The loop pauses
// after every tenth entry; worker threads meanwhile hash the entries after it,
// a bounded window ahead, so the pauses and the hashing overlap. The loop
// still tests, logs and reports every entry itself, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/result.h"
#include "modules/installation/game_manifest.h"
#include "platform/game_files.h"

namespace hml::installation {

// How far ahead of the loop entries are hashed, and by how many threads. The
// window spans more than the ten entries between two pauses.
inline constexpr std::size_t kDigestWindow = 16;
inline constexpr unsigned kDigestThreads = 2;

// `relative[i]` is entry i's name below `folder`, `files[i]` the entry; both
// must outlive this object. reached() and digest() are called from the loop's
// thread only; the workers only read the folder's handle.
class DigestsAhead {
 public:
  DigestsAhead(const platform::GameFolder& folder, const std::vector<GameFile>& files,
               const std::vector<std::string>& relative, std::size_t window = kDigestWindow,
               unsigned threads = kDigestThreads);
  ~DigestsAhead();
  DigestsAhead(const DigestsAhead&) = delete;
  DigestsAhead& operator=(const DigestsAhead&) = delete;

  // The loop is at entry i: entries before it are no longer needed.
  void reached(std::size_t i);

  // What hash_file_hex would give for entry i, waiting for its worker; nothing
  // when the worker found a length other than the entry's (the loop then
  // hashes the file itself). Once per entry, in order, after reached(i).
  std::optional<Result<std::string>> digest(std::size_t i);

  // Entries hashed and not yet taken; for tests.
  std::size_t waiting() const;

 private:
  void work();
  std::optional<Result<std::string>> compute(std::size_t i) const;

  const platform::GameFolder& folder_;
  const std::vector<GameFile>& files_;
  const std::vector<std::string>& relative_;
  const std::size_t window_;

  mutable std::mutex mutex_;
  // Separate wake-ups for the workers (room in the window) and the loop (its
  // entry is done), so that neither wakes the other for nothing.
  std::condition_variable room_;
  std::condition_variable ready_;
  std::size_t reached_ = 0;             // the loop's entry
  std::size_t next_ = 0;                // the next entry a worker takes
  std::optional<std::size_t> awaited_;  // the entry the loop waits for
  bool stopping_ = false;
  std::map<std::size_t, std::optional<Result<std::string>>> done_;
  std::vector<std::thread> workers_;  // last: they start once the rest exists
};

}  // namespace hml::installation
