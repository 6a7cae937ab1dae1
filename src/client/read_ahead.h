// Reading a view ahead of the report, on two threads of the client's own: one copies the next
// batches' rows out of the view's snapshot, the other checks their checksums and order and lays
// them out as entry buffers, while the report prints the batch before. A listing then costs
// about the slowest of the three stages instead of their sum. Up to kDepth batches are under
// way at once, so that a stage rarely has to wait for another. The caller still sees one batch at
// a time, in order, with each batch's failure reported when that batch is asked for, and a
// failed batch is read again by the next call, as a reader without read-ahead would.
//
// A ReadAhead borrows its reader and owns its two threads. From the first Next until the next
// Cancel or the destructor, only the reading thread touches the reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/error.h"

namespace client {

class ReadAhead {
 public:
  static constexpr size_t kDepth = 4;

  explicit ReadAhead(store::ViewReader* reader);
  ~ReadAhead();  // waits for the work in flight
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch into `batch` (replacing its contents), its entry count and whether entries
  // remain after it.
  store::Error Next(std::string* batch, uint32_t* count, bool* more);
  // Waits for the work in flight and drops what was read ahead, so the reader may be moved
  // (rewound).
  void Cancel();

 private:
  struct Slot {
    store::RowBatch rows;
    std::string batch;
    uint32_t count = 0;
    bool more = false;
    bool assembly_failed = false;
    store::Error error;
  };
  void Read();
  void Assemble();
  // With the lock held: waits until neither thread holds a slot, then returns every slot.
  void Drain(std::unique_lock<std::mutex>& lock);

  store::ViewReader* const reader_;
  std::mutex mutex_;
  // One per kind of waiter, so that each change wakes only the thread it concerns.
  std::condition_variable can_read_;       // the reading thread: producing_ and a free slot
  std::condition_variable can_assemble_;   // the assembling thread: rows in read_
  std::condition_variable ready_or_idle_;  // Next and Drain: a batch in ready_, or both idle
  std::vector<Slot> slots_;
  std::deque<Slot*> free_;
  std::deque<Slot*> read_;   // rows read, waiting to be assembled
  std::deque<Slot*> ready_;  // batches waiting for Next
  bool producing_ = false;   // the reading thread may read on
  bool reading_ = false;     // it is inside the reader
  bool assembling_ = false;  // the assembling thread holds a slot
  bool draining_ = false;    // Drain waits for both threads to let go of their slots
  bool stopping_ = false;
  std::thread reader_thread_;  // last: started once everything above exists
  std::thread assembler_thread_;
};

}  // namespace client
