// A view's walk read ahead of its caller, on threads of the scan's own, while the caller works on
// the batch before. Every batch is read (its rows copied out of the view's snapshot) and then
// assembled (its rows' checksums and order checked and the rows laid out as entries); the
// threads take whatever work comes first in key order.
//
// A view read on one lane (ViewRows::Lanes) is one stretch of rows: one thread reads its next
// batches while another assembles those read, so that a listing costs about the slowest of
// reading, assembling and printing instead of their sum. A view cut into ranges is read from
// its first entry on several lanes at once, one range each, every piece of a range read and
// assembled by the thread that read it; one thread at a time then cuts the pieces' entries, in
// key order, into the very batches the single reader makes (batch_cutter.h), checking the count
// on the way. A failed piece, or a count gone wrong, hands the walk from the last batch handed
// out to the single reader, which reads it again and reports what it finds, as it would have
// without ranges.
//
// The caller sees one batch at a time, in order, with each batch's failure reported when that
// batch is asked for, and a failed batch is read again by the next call. Memory stays bounded:
// a fixed number of batches is under way, whatever the size of the view or of its ranges. A
// ViewScan borrows its rows and owns its threads, which it starts on the first Next; from then
// until the next Cancel or the destructor, only its threads touch the rows. Rows read whole at
// open (ViewRows::Whole) are one batch in memory, which Next assembles itself, with no thread;
// and a scan made without read ahead (for one processor) starts none either: Next reads and
// assembles each batch on the caller's thread, as one lane's threads would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/engine/batch_cutter.h"
#include "store/engine/row_batch.h"
#include "store/engine/view_rows.h"
#include "store/error.h"

namespace store {

class ViewScan {
 public:
  // Batches under way at once on one lane; on several, four a lane and two more: about the
  // pieces of a whole range (three batches of entries, seldom cut where a batch ends), so that
  // every lane reads on while the range in front is cut. With two a lane, the lanes behind
  // waited for room while the one in front read alone, and the report's thread for them.
  static constexpr size_t kDepth = 4;
  // Batches cut from the ranges' pieces and waiting for Next. Next wakes a thread to cut more
  // once half of them are taken, so that one wake-up brings several batches, not one each.
  static constexpr size_t kCuts = 6;

  // In ranges the scan starts `range_threads` threads (at least 2), or one more than its lanes
  // when that is fewer; on one lane, two.
  ViewScan(ViewRows* rows, bool read_ahead, size_t range_threads);
  ~ViewScan();  // waits for the work in flight
  ViewScan(const ViewScan&) = delete;
  ViewScan& operator=(const ViewScan&) = delete;

  // The next batch into `batch` (replacing its contents), its entry count and whether entries
  // remain after it.
  Error Next(std::string* batch, uint32_t* count, bool* more);
  // Waits for the work in flight and drops what was read ahead, so the rows may be moved
  // (rewound).
  void Cancel();

 private:
  // A batch under way. On one lane `rows` holds the rows read; in ranges only the keys around
  // them (rows.rows is empty: each lane reads into a buffer of its own, which it keeps).
  struct Slot : Piece {
    bool assembled = false;   // entries holds them, or error says why it cannot
    bool assembling = false;  // a thread assembles it
    bool assembly_failed = false;
    Error error;
  };
  // A stretch of the walk that one lane reads batch after batch: the rest of the walk through
  // ReadRows, or one range.
  struct Stretch {
    size_t range = 0;
    size_t lane = 0;
    bool reading = false;     // a thread reads its next batch
    bool ended = false;       // its last batch was read, or a read or an assembly failed
    std::deque<Slot*> slots;  // read, in key order; taken from the front once assembled
  };
  // A batch cut from the ranges' pieces; or, with `fall_back`, the place where the single
  // reader is to read on from the batch before.
  struct Cut {
    std::string batch;
    uint32_t count = 0;
    bool end = false;  // the last batch of the walk
    bool fall_back = false;
    WalkPosition after;
  };
  enum class Kind { kRead, kAssemble, kCut };
  struct Task {
    Kind kind = Kind::kRead;
    Slot* slot = nullptr;
    Stretch* stretch = nullptr;
  };

  void Work(size_t thread);
  // With the lock held: the next task for `thread`, marked as taken, or false when there is none.
  bool TakeTask(size_t thread, Task* task);
  // With the lock held: a slot for a stretch, the first one not ended when `first_open`.
  bool TakeSlot(bool first_open, Slot** slot);
  void Run(const Task& task, bool* more);
  void Finish(const Task& task, bool more);
  // With the lock held: wakes a thread, or all, for a task that may be there.
  void Wake();
  // Cutting, by the one thread that holds the cut task: puts the next batch in cuts_, or stops
  // without one where the next piece is not ready yet.
  void RunCut();
  // With the lock held: whether the cut can go on (a piece in hand or ready, or the end).
  bool CutReady() const;
  // With the lock held: 1 with the next piece of the ranges taken into piece_, 0 when it is not
  // ready yet, -1 when the last range is over.
  int TakePiece();
  // With the lock held: puts in cuts_ the batch being cut, or with `fall_back` none.
  void PushCut(bool end, bool fall_back);
  static void Assemble(Slot* slot);
  // With the lock held: starts reading from where the walk stands, in ranges when it stands at
  // the first entry of a view that has them.
  void Start(bool ranges);
  // With the lock held: waits until no thread holds a task, then drops everything under way.
  // After a walk in ranges the walk is put after what was handed out, and when `end` after the
  // last entry.
  void Drain(std::unique_lock<std::mutex>& lock, bool end);
  Error NextOfStretch(std::unique_lock<std::mutex>& lock, std::string* batch, uint32_t* count,
                      bool* more);
  // Next with no thread: for rows read whole at open (ViewRows::Whole), or without read ahead.
  Error NextOnCaller(std::string* batch, uint32_t* count, bool* more);

  ViewRows* const rows_;
  const bool read_ahead_;
  const size_t range_threads_;
  const size_t lanes_;
  const size_t ranges_;
  const size_t slot_limit_;  // slots under way at most in a walk in ranges
  std::mutex mutex_;
  std::condition_variable work_;   // the threads: a task, or stopping_
  std::condition_variable ready_;  // Next and Drain: a batch ready, or all idle
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  std::deque<Stretch> stretches_;  // in key order
  std::vector<size_t> free_lanes_;
  std::vector<std::string> lane_rows_;  // each lane's buffer for the rows it reads in ranges
  size_t next_range_ = 0;               // the next range to start reading
  size_t busy_ = 0;                     // threads holding a task
  size_t idle_ = 0;                     // threads waiting for one
  bool draining_ = false;               // Drain waits for busy_ to come to 0
  bool producing_ = false;              // a walk is under way: the threads may take its tasks
  bool in_ranges_ = false;              // that walk goes in ranges
  bool stopping_ = false;
  // The cut: only the thread holding it touches piece_ and cutter_ (and Drain, once all idle).
  bool cutting_ = false;
  bool cut_over_ = false;  // the last batch, or a fall-back, is in cuts_
  Slot* piece_ = nullptr;  // the piece being cut, held apart from its stretch
  BatchCutter cutter_;
  std::deque<Cut> cuts_;              // cut, waiting for Next
  WalkPosition handed_;               // after the last batch Next handed out
  std::vector<std::thread> threads_;  // started by the first Next, once everything above exists
  RowBatch caller_rows_;              // the rows that NextOnCaller assembles
};

}  // namespace store
