/*
 * Shares a batch's groups out through an atomic counter, each worker taking the next index until
 * none are left. Each Start needs its Wait before the next, since both rewrite the batch that Work
 * reads.
 */
#include "store/sqlite/group_encoder.h"

#include <new>

#include "store/sqlite/entry_group.h"

namespace store {

void GroupEncoder::Work() {
  const std::span<PendingGroup> batch = batch_;
  for (;;) {
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.size()) return;
    // No exception may leave a thread; memory is all that can run out.
    try {
      EncodeGroup(batch[i].rows, batch[i].count, &batch[i].blob);
    } catch (const std::bad_alloc&) {
      // The loop goes on to the other groups; Wait reports the failure for the batch as a whole.
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

void GroupEncoder::Start(std::span<PendingGroup> batch) {
  if (pool_ == nullptr && most_threads_ > 0) {
    pool_ = std::make_unique<util::WorkerPool>(most_threads_);
  }
  batch_ = batch;
  next_.store(0, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
  if (pool_ == nullptr || pool_->size() == 0) {
    Work();
    return;
  }
  pool_->Start([this](size_t) { Work(); });
}

bool GroupEncoder::Wait() {
  if (pool_ != nullptr) pool_->Wait();
  batch_ = {};
  return !failed_.load(std::memory_order_relaxed);
}

}  // namespace store
