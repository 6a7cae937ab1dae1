#include "store/sqlite/group_encoder.h"

#include <new>
#include <system_error>

#include "store/sqlite/entry_group.h"

namespace store {

GroupEncoder::~GroupEncoder() {
  Wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void GroupEncoder::Work() {
  const std::span<PendingGroup> batch = batch_;
  for (;;) {
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.size()) return;
    // No exception may leave a thread; memory is all that can run out.
    try {
      EncodeGroup(batch[i].rows, batch[i].count, &batch[i].blob);
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
  }
}

void GroupEncoder::Run() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    lock.unlock();
    Work();
    lock.lock();
    if (--busy_ == 0) finished_.notify_all();
  }
}

void GroupEncoder::Start(std::span<PendingGroup> batch) {
  while (!threads_tried_ && threads_.size() < most_threads_) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far will do
    }
  }
  threads_tried_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch_ = batch;
    next_.store(0, std::memory_order_relaxed);
    failed_ = false;
    busy_ = threads_.size();
    ++round_;
  }
  if (threads_.empty()) {
    Work();
    return;
  }
  started_.notify_all();
}

bool GroupEncoder::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  batch_ = {};
  return !failed_;
}

}  // namespace store
