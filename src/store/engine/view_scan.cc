#include "store/engine/view_scan.h"

#include <algorithm>
#include <utility>

#include "util/entry_format.h"

namespace store {

ViewScan::ViewScan(ViewRows* rows, bool read_ahead, size_t range_threads)
    : rows_(rows),
      read_ahead_(read_ahead),
      range_threads_(std::max<size_t>(range_threads, 2)),
      lanes_(rows->Lanes()),
      ranges_(rows->Ranges()),
      slot_limit_(4 * lanes_ + 2),
      lane_rows_(lanes_) {}

ViewScan::~ViewScan() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  if (in_ranges_) rows_->StopRanges();
}

void ViewScan::Work(size_t thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Task task;
    while (!stopping_ && !TakeTask(thread, &task)) {
      ++idle_;
      work_.wait(lock);
      --idle_;
    }
    if (stopping_) return;
    // There may be more to do than this thread's task: each thread that takes one wakes another.
    if (idle_ > 0) Wake();
    ++busy_;
    lock.unlock();
    bool more = false;
    if (task.kind == Kind::kCut) {
      RunCut();
    } else {
      Run(task, &more);
    }
    lock.lock();
    --busy_;
    Finish(task, more);
  }
}

bool ViewScan::TakeSlot(bool first_open, Slot** slot) {
  const size_t limit = in_ranges_ ? slot_limit_ : kDepth;
  const size_t in_use = slots_.size() - free_.size();
  const size_t available = in_use < limit ? limit - in_use : 0;
  // One stays for the stretch that is next to be read on, so that the ranges ahead of it cannot
  // take every slot while the batches wait for it.
  if (available == 0 || (!first_open && available < 2)) return false;
  if (free_.empty()) {
    slots_.push_back(std::make_unique<Slot>());
    free_.push_back(slots_.back().get());
  }
  *slot = free_.back();
  free_.pop_back();
  (*slot)->assembled = (*slot)->assembling = false;
  return true;
}

bool ViewScan::TakeTask(size_t thread, Task* task) {
  if (!producing_) return false;
  // On one lane the first thread reads and the others assemble, each keeping the buffers it
  // fills (rows, or entries) in its own part of the heap.
  const bool reads = in_ranges_ || thread == 0;
  const bool assembles = in_ranges_ || thread != 0;
  // First what brings the next batch of Next nearer: the cut, or assembling.
  if (in_ranges_ && !cutting_ && !cut_over_ && cuts_.size() < kCuts && CutReady()) {
    cutting_ = true;
    *task = Task{Kind::kCut, nullptr, nullptr};
    return true;
  }
  for (Stretch& stretch : stretches_) {
    if (!assembles) break;
    for (Slot* slot : stretch.slots) {
      if (slot->assembled || slot->assembling) continue;
      slot->assembling = true;
      *task = Task{Kind::kAssemble, slot, &stretch};
      return true;
    }
  }
  if (!reads) return false;
  bool first_open = true;
  for (Stretch& stretch : stretches_) {
    if (stretch.ended) continue;
    const bool first = first_open;
    first_open = false;
    Slot* slot = nullptr;
    if (stretch.reading || !TakeSlot(first, &slot)) continue;
    stretch.reading = true;
    *task = Task{Kind::kRead, slot, &stretch};
    return true;
  }
  if (!in_ranges_ || next_range_ >= ranges_ || free_lanes_.empty()) return false;
  Slot* slot = nullptr;
  if (!TakeSlot(first_open, &slot)) return false;
  Stretch stretch;
  stretch.range = next_range_++;
  stretch.lane = free_lanes_.back();
  free_lanes_.pop_back();
  // No thread reads on a free lane.
  rows_->StartRange(stretch.lane, stretch.range);
  stretch.reading = true;
  stretches_.push_back(std::move(stretch));
  *task = Task{Kind::kRead, slot, &stretches_.back()};
  return true;
}

void ViewScan::Assemble(Slot* slot) {
  // Whole at once: the batch may be handed out and come back empty.
  slot->entries.reserve(util::kMaxBatchBytes);
  slot->error = AssembleBatch(slot->rows, &slot->entries, &slot->count);
  slot->assembly_failed = static_cast<bool>(slot->error);
}

// Writes only what the others read once Finish, under the lock, has marked the slot assembled.
void ViewScan::Run(const Task& task, bool* more) {
  Slot* slot = task.slot;
  *more = false;
  if (task.kind == Kind::kAssemble) {
    Assemble(slot);
    return;
  }
  slot->entries.clear();
  slot->count = 0;
  slot->assembly_failed = false;
  if (!in_ranges_) {
    // On one lane another thread assembles, while this one reads on.
    slot->error = rows_->ReadRows(&slot->rows, more);
    slot->more = *more;
    return;
  }
  // In ranges every thread has a lane of its own to read: each assembles what it read, and
  // the lane keeps the rows' buffer for its next piece.
  std::string& buffer = lane_rows_[task.stretch->lane];
  std::swap(slot->rows.rows, buffer);
  slot->error = rows_->ReadRange(task.stretch->lane, &slot->rows, more);
  slot->more = *more;
  if (!slot->error) Assemble(slot);
  std::swap(slot->rows.rows, buffer);
}

void ViewScan::Finish(const Task& task, bool more) {
  if (task.kind == Kind::kCut) {
    cutting_ = false;
  } else {
    Slot* slot = task.slot;
    Stretch& stretch = *task.stretch;
    if (task.kind == Kind::kRead) {
      stretch.reading = false;
      stretch.slots.push_back(slot);
      slot->assembled = in_ranges_ || slot->error;
      if (!more) stretch.ended = true;
    } else {
      slot->assembling = false;
      slot->assembled = true;
    }
    // After a failure there is nothing more to read in this stretch until Next asks again.
    if (slot->error) stretch.ended = true;
    if (in_ranges_ && task.kind == Kind::kRead && stretch.ended) {
      free_lanes_.push_back(stretch.lane);
    }
    if (!in_ranges_ && slot->assembled) ready_.notify_one();
  }
  // This thread looks for its next task at once; on one lane its next task may be another's.
  if (!in_ranges_) work_.notify_all();
  if (busy_ == 0 && draining_) ready_.notify_one();
}

void ViewScan::Wake() {
  // On one lane each thread has its part, so all look; in ranges any thread takes any task.
  if (in_ranges_) {
    work_.notify_one();
  } else {
    work_.notify_all();
  }
}

bool ViewScan::CutReady() const {
  if (piece_ != nullptr) return true;
  for (const Stretch& stretch : stretches_) {
    if (stretch.ended && stretch.slots.empty()) continue;
    return !stretch.slots.empty() && stretch.slots.front()->assembled;
  }
  return next_range_ >= ranges_;
}

int ViewScan::TakePiece() {
  while (!stretches_.empty() && stretches_.front().ended && stretches_.front().slots.empty()) {
    stretches_.pop_front();
  }
  if (stretches_.empty()) return next_range_ >= ranges_ ? -1 : 0;
  Stretch& front = stretches_.front();
  if (front.slots.empty() || !front.slots.front()->assembled) return 0;
  piece_ = front.slots.front();
  front.slots.pop_front();
  cutter_.Begin(piece_);
  return 1;
}

void ViewScan::PushCut(bool end, bool fall_back) {
  Cut& cut = cuts_.emplace_back();
  cut.end = end;
  cut.fall_back = fall_back;
  if (!fall_back) cutter_.Finish(&cut.batch, &cut.count, &cut.after);
  if (end || fall_back) cut_over_ = true;
  ready_.notify_one();
}

// Cuts the pieces, in key order, into the single reader's batches, checking the count on the
// way. Only this thread touches piece_ and cutter_ meanwhile.
void ViewScan::RunCut() {
  const uint64_t expected = rows_->ExpectedRows();
  for (;;) {
    if (piece_ == nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      const int taken = TakePiece();
      if (taken == 0) return;
      // The walk must end with as many rows as were written.
      if (taken < 0) return PushCut(/*end=*/true, /*fall_back=*/cutter_.rows() != expected);
      if (piece_->error) return PushCut(false, true);
    }
    const bool full = cutter_.Cut();
    std::lock_guard<std::mutex> lock(mutex_);
    // Never past the rows that were written.
    if (cutter_.rows() > expected) return PushCut(false, true);
    if (cutter_.UsedUp()) {
      free_.push_back(piece_);
      piece_ = nullptr;
      Wake();
    }
    if (full) return PushCut(false, false);
  }
}

void ViewScan::Start(bool ranges) {
  in_ranges_ = ranges;
  producing_ = true;
  if (ranges) {
    next_range_ = 0;
    free_lanes_.clear();
    for (size_t lane = lanes_; lane-- > 0;) free_lanes_.push_back(lane);
    cut_over_ = false;
    cutter_ = BatchCutter();
    handed_ = WalkPosition();
  } else {
    stretches_.emplace_back();
  }
  work_.notify_all();
}

void ViewScan::Drain(std::unique_lock<std::mutex>& lock, bool end) {
  producing_ = false;
  draining_ = true;
  ready_.wait(lock, [this] { return busy_ == 0; });
  draining_ = false;
  // Nothing moves now: the threads wait for producing_.
  if (piece_ != nullptr) free_.push_back(piece_);
  piece_ = nullptr;
  for (Stretch& stretch : stretches_) {
    for (Slot* slot : stretch.slots) free_.push_back(slot);
  }
  stretches_.clear();
  if (!in_ranges_) return;
  cuts_.clear();
  cutter_ = BatchCutter();
  rows_->StopRanges();
  rows_->MoveTo(handed_.rows, handed_.started ? &handed_.after : nullptr, handed_.skip, end);
  in_ranges_ = false;
}

Error ViewScan::Next(std::string* batch, uint32_t* count, bool* more) {
  if (rows_->Whole() || !read_ahead_) return NextOnCaller(batch, count, more);
  if (threads_.empty()) {
    // In ranges, a thread for each lane and one more, mostly for the cut, as far as the
    // processors go; on one lane, one reads and one assembles.
    const size_t threads = lanes_ > 1 ? std::min(lanes_ + 1, range_threads_) : 2;
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // With nothing under way (the first call, or one after the last batch or a failure), reading
  // starts again from where the reader stands.
  if (!producing_) Start(lanes_ > 1 && ranges_ > 1 && rows_->AtStart());
  if (!in_ranges_) return NextOfStretch(lock, batch, count, more);
  ready_.wait(lock, [this] { return !cuts_.empty(); });
  Cut cut = std::move(cuts_.front());
  cuts_.pop_front();
  if (cuts_.size() <= kCuts / 2) Wake();  // room for the next cuts
  if (cut.fall_back) {
    // The single reader reads on from the last batch handed out and reports what it finds.
    Drain(lock, false);
    Start(false);
    return NextOfStretch(lock, batch, count, more);
  }
  std::swap(*batch, cut.batch);
  *count = cut.count;
  *more = !cut.end;
  handed_ = std::move(cut.after);
  if (cut.end) Drain(lock, true);
  return Error();
}

Error ViewScan::NextOfStretch(std::unique_lock<std::mutex>& lock, std::string* batch,
                              uint32_t* count, bool* more) {
  Stretch& stretch = stretches_.front();
  ready_.wait(lock, [&] { return !stretch.slots.empty() && stretch.slots.front()->assembled; });
  Slot* slot = stretch.slots.front();
  stretch.slots.pop_front();
  std::swap(*batch, slot->entries);
  *count = slot->count;
  *more = slot->more;
  Error error = std::move(slot->error);
  slot->error = Error();
  if (error) {
    *count = 0;
    *more = false;
  }
  if (error || !*more) {
    // What was read after a failed batch is dropped; a batch that failed its checks is read
    // again by the next call, one that failed to be read was not read at all.
    Drain(lock, false);
    if (error && slot->assembly_failed) rows_->RestartAt(slot->rows);
  }
  free_.push_back(slot);
  Wake();  // a slot is free
  return error;
}

// A view read whole at open is one batch in memory: assembling it on the caller's thread costs
// less than starting a thread would. Without read ahead every batch is read here so.
Error ViewScan::NextOnCaller(std::string* batch, uint32_t* count, bool* more) {
  batch->clear();
  *count = 0;
  if (Error e = rows_->ReadRows(&caller_rows_, more)) return e;
  if (!rows_->Whole()) batch->reserve(util::kMaxBatchBytes);  // whole at once, as Assemble does
  Error e = AssembleBatch(caller_rows_, batch, count);
  if (e) {
    *count = 0;
    *more = false;
    rows_->RestartAt(caller_rows_);  // read again by the next call, as a batch that fails is
  }
  return e;
}

void ViewScan::Cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  Drain(lock, false);
}

}  // namespace store
