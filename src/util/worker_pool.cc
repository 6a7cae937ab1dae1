/*
 * Passes rounds to sleeping threads through a round number and a busy count, both guarded by one
 * mutex. Start sets the count and raises the number; each Run loop that sees a new number calls
 * the job unlocked, then counts itself out. Wait sleeps until the count is zero.
 */
#include "util/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "util/processors.h"

namespace util {

size_t BulkWorkers() { return std::clamp<size_t>(UsableProcessors(), 1, 8); }

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t w = 0; w < threads; ++w) {
    try {
      threads_.emplace_back([this, w] { Run(w); });
    } catch (const std::system_error&) {
      break;  // the threads started so far will do
    }
  }
}

WorkerPool::~WorkerPool() {
  Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Start(std::function<void(size_t)> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    busy_ = threads_.size();
    ++round_;
  }
  started_.notify_all();
}

void WorkerPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::Run(size_t worker) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    // Only a pointer is taken, since Start may not replace job_ before this round's last worker
    // has counted itself out.
    const std::function<void(size_t)>* job = &job_;
    lock.unlock();
    (*job)(worker);
    lock.lock();
    if (--busy_ == 0) finished_.notify_all();
  }
}

}  // namespace util
