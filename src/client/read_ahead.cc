#include "client/read_ahead.h"

#include <utility>

namespace client {

ReadAhead::ReadAhead(store::ViewReader* reader) : reader_(reader), slots_(kDepth) {
  for (Slot& slot : slots_) free_.push_back(&slot);
  reader_thread_ = std::thread([this] { Read(); });
  assembler_thread_ = std::thread([this] { Assemble(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  can_read_.notify_one();
  can_assemble_.notify_one();
  reader_thread_.join();
  assembler_thread_.join();
}

void ReadAhead::Read() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    can_read_.wait(lock, [this] { return stopping_ || (producing_ && !free_.empty()); });
    if (stopping_) return;
    Slot* slot = free_.front();
    free_.pop_front();
    reading_ = true;
    lock.unlock();
    bool more = false;
    slot->error = reader_->ReadRows(&slot->rows, &more);
    slot->more = more;
    slot->assembly_failed = false;
    lock.lock();
    reading_ = false;
    // After the last batch or a failure there is nothing more to read until Next asks again.
    if (slot->error || !more) producing_ = false;
    read_.push_back(slot);
    can_assemble_.notify_one();
    if (draining_) ready_or_idle_.notify_one();
  }
}

void ReadAhead::Assemble() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    can_assemble_.wait(lock, [this] { return stopping_ || !read_.empty(); });
    if (stopping_) return;
    Slot* slot = read_.front();
    read_.pop_front();
    assembling_ = true;
    lock.unlock();
    slot->batch.clear();
    // Whole at once: the batch is handed out with each call and comes back empty.
    slot->batch.reserve(store::kMaxBatchBytes);
    slot->count = 0;
    if (!slot->error) {
      slot->error = store::ViewReader::AssembleBatch(slot->rows, &slot->batch, &slot->count);
      slot->assembly_failed = static_cast<bool>(slot->error);
    }
    lock.lock();
    assembling_ = false;
    if (slot->error) producing_ = false;
    ready_.push_back(slot);
    ready_or_idle_.notify_one();
  }
}

void ReadAhead::Drain(std::unique_lock<std::mutex>& lock) {
  producing_ = false;
  draining_ = true;
  ready_or_idle_.wait(lock, [this] { return !reading_ && !assembling_; });
  draining_ = false;
  // Nothing moves now: the reading thread waits for producing_, the assembler for read_.
  for (Slot* slot : read_) free_.push_back(slot);
  for (Slot* slot : ready_) free_.push_back(slot);
  read_.clear();
  ready_.clear();
}

store::Error ReadAhead::Next(std::string* batch, uint32_t* count, bool* more) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With nothing under way (the first call, or one after the last batch or a failure), the
  // reading thread starts again from where the reader stands.
  if (ready_.empty() && read_.empty() && !reading_ && !assembling_ && !producing_) {
    producing_ = true;
    can_read_.notify_one();
  }
  ready_or_idle_.wait(lock, [this] { return !ready_.empty(); });
  Slot* slot = ready_.front();
  ready_.pop_front();
  std::swap(*batch, slot->batch);
  *count = slot->count;
  *more = slot->more;
  store::Error error = std::move(slot->error);
  slot->error = store::Error();
  if (error) {
    *count = 0;
    *more = false;
    // What was read after the failed batch is dropped; a batch that failed its checks is read
    // again by the next call, one that failed to be read was not read at all.
    Drain(lock);
    if (slot->assembly_failed) reader_->RestartAt(slot->rows);
  }
  free_.push_back(slot);
  if (producing_) can_read_.notify_one();
  return error;
}

void ReadAhead::Cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  Drain(lock);
}

}  // namespace client
