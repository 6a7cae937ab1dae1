#include "client/read_ahead.h"

#include <utility>

namespace client {

ReadAhead::ReadAhead(store::ViewReader* reader) : reader_(reader), worker_([this] { Work(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || phase_ == Phase::kReading; });
    if (stopping_) return;
    std::string batch = std::move(batch_);
    batch.clear();
    uint32_t count = 0;
    bool more = false;
    lock.unlock();
    store::Error error = reader_->ReadBatch(&batch, &count, &more);
    lock.lock();
    batch_ = std::move(batch);
    count_ = count;
    more_ = more;
    error_ = std::move(error);
    phase_ = Phase::kReady;
    changed_.notify_all();
  }
}

void ReadAhead::WaitUntilNotReading(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return phase_ != Phase::kReading; });
}

store::Error ReadAhead::Next(std::string* batch, uint32_t* count, bool* more) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilNotReading(lock);
  store::Error error;
  if (phase_ == Phase::kReady) {
    std::swap(*batch, batch_);
    *count = count_;
    *more = more_;
    error = std::move(error_);
    error_ = store::Error();
  } else {
    batch->clear();
    error = reader_->ReadBatch(batch, count, more);
  }
  phase_ = Phase::kIdle;
  if (!error && *more) {
    phase_ = Phase::kReading;
    changed_.notify_all();
  }
  return error;
}

void ReadAhead::Cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilNotReading(lock);
  phase_ = Phase::kIdle;
  error_ = store::Error();
}

}  // namespace client
