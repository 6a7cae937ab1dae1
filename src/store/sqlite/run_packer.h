// Packs a run of rows into an empty view into groups (AppendGroupRow), a batch of groups at a
// time, on a thread of its own once a first batch is full, while the caller's thread stores the
// batches before: taking the rows from the build's merge (cache misses on rows scattered through
// memory) and packing them was twice what storing them cost, all on one thread. The groups and
// their order are those that packing them in turn on one thread gives, so the file is the same.
// The rows' source is called on one thread at a time, never two at once. Part of the SQLite
// backend: owned by one run, used by its thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/sqlite/group_encoder.h"

namespace store {

class RunPacker {
 public:
  // Up to `batch` groups a batch; failures (rows out of key order, a key twice) name `path`.
  // Without `threaded` every batch is packed on the caller's thread when asked for.
  RunPacker(const std::function<bool(EntryRow* row)>& next, size_t batch, const std::string& path,
            bool threaded)
      : next_(next), batch_(batch), path_(path), threaded_(threaded) {}
  ~RunPacker();  // stops the thread, after the batch it is packing
  RunPacker(const RunPacker&) = delete;
  RunPacker& operator=(const RunPacker&) = delete;

  // The next batch in order: *groups (up to `batch`; fewer only in the last) and *last, true for
  // the run's last batch, after which Next is not called again. The groups stay the caller's
  // until the call after next, which may reuse their buffers. Rethrows, on the caller's thread,
  // what the rows' source threw on the packing one.
  Error Next(std::span<PendingGroup>* groups, bool* last);

 private:
  struct Slot {
    std::vector<PendingGroup> groups;
    size_t filled = 0;
    bool last = false;
    Error error;
    std::exception_ptr thrown;
    bool packed = false;
  };
  static constexpr size_t kSlots = 3;  // packed ahead, with the caller, and being filled

  // Packs the next batch into `slot`.
  void Fill(Slot* slot);
  // The packing thread: fills slot after slot as the caller frees them, until the last.
  void Pack(size_t from);

  const std::function<bool(EntryRow* row)>& next_;
  const size_t batch_;
  const std::string& path_;
  const bool threaded_;
  // The packing's own state from one batch to the next: the last key packed.
  std::string previous_;
  bool any_ = false;

  Slot slots_[kSlots];
  size_t asked_ = 0;  // batches the caller has asked for, the one it waits for among them
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;  // last: it works on the above
};

}  // namespace store
