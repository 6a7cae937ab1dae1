// A fixed set of threads that run one job at a time on all of them, for bulk work handed out in
// thousands of rounds (an index build's sorting, a new view's group compression): the threads
// start once instead of once per round, and the caller goes on with its own work while a round
// runs. Owned by its user; a round's job and what it touches must outlive the round.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace util {

// Threads worth using for a bulk job: the processors this process may use, at most 8, at least 1.
size_t BulkWorkers();

class WorkerPool {
 public:
  // Starts up to `threads` threads; fewer when the system refuses more (size() tells).
  explicit WorkerPool(size_t threads);
  ~WorkerPool();  // waits for the round in flight, then stops the threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return threads_.size(); }
  // Runs job(worker) once on each thread, worker 0 to size() - 1, and returns at once. `job`
  // must not throw. At most one round at a time: Wait before starting the next.
  void Start(std::function<void(size_t worker)> job);
  // Returns once every thread has finished the round started last.
  void Wait();

 private:
  void Run(size_t worker);

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  std::function<void(size_t)> job_;
  uint64_t round_ = 0;
  size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they use everything above
};

}  // namespace util
