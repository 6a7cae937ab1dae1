#include "store/sqlite/group_queue.h"

#include "store/sqlite/entry_group.h"

namespace store {
namespace {

// Groups handed to the encoder at a time, as for a new view's groups.
constexpr size_t kQueueBatch = 32;

}  // namespace

Error GroupQueue::StoreEncoding() {
  if (encoding_.empty()) return Error();
  const std::span<PendingGroup> done = encoding_;
  encoding_ = {};
  if (!encoder_.Wait()) return Error(kOutOfMemory);
  for (const PendingGroup& group : done) {
    if (Error e = put_(group)) return e;
  }
  return Error();
}

Error GroupQueue::Add(PendingGroup** group) {
  std::vector<PendingGroup>& batch = batches_[filling_];
  if (filled_ == kQueueBatch) {
    if (Error e = StoreEncoding()) return e;
    encoding_ = std::span<PendingGroup>(batch);
    encoder_.Start(encoding_);
    started_ = true;
    filling_ = 1 - filling_;
    filled_ = 0;
    return Add(group);
  }
  if (batch.size() == filled_) batch.emplace_back();
  *group = &batch[filled_++];
  return Error();
}

Error GroupQueue::Drain() {
  if (Error e = StoreEncoding()) return e;
  std::vector<PendingGroup>& batch = batches_[filling_];
  const std::span<PendingGroup> rest(batch.data(), filled_);
  filled_ = 0;
  if (rest.empty()) return Error();
  if (started_) {
    // The threads are there already: the last groups are compressed on them too.
    encoder_.Start(rest);
    if (!encoder_.Wait()) return Error(kOutOfMemory);
  } else {
    // A write of a few groups starts no thread.
    for (PendingGroup& group : rest) EncodeGroup(group.rows, group.count, &group.blob);
  }
  for (const PendingGroup& group : rest) {
    if (Error e = put_(group)) return e;
  }
  return Error();
}

}  // namespace store
