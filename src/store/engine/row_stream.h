// The rows of a bulk index build in index order, merged on a thread of their own while the
// caller hands the previous ones to the backend: the merge (of the workers' sorted rows in
// memory, or of the sorted runs on disk) compares keys scattered through memory and would
// otherwise take a large share of the caller's time. The merging thread copies the rows it
// takes, end to end, into a few blocks that it hands over in turn, so memory stays a few
// megabytes however many rows there are. Owned by one index build; Next is called by its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "store/error.h"

namespace store {

class RowStream {
 public:
  // Sets *row to the next packed row in index order, or to null at the end. Called on the
  // merging thread only; the row need stay valid only until the next call.
  using Source = std::function<Error(const uint8_t** row)>;

  // With `threaded` false, or when no thread can start, Next calls the source itself: for a few
  // rows a thread would cost more than it saves.
  RowStream(Source source, bool threaded);
  ~RowStream();  // stops the merge and waits for its thread
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // The next row (null at the end, or after a failure of the source, which it returns). The
  // row stays valid until the next call.
  Error Next(const uint8_t** row);

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    size_t used = 0;     // bytes of rows in it
    bool last = false;   // no row after this block's
    Error error;         // the source's failure after the block's rows
    bool ready = false;  // under the mutex: filled, for the caller to read
  };
  void Produce();
  // Fills `block` from the source; false when the source ended or failed.
  bool Fill(Block* block);

  Source source_;
  std::vector<Block> blocks_;
  size_t reading_ = 0;    // the block Next reads
  size_t at_ = 0;         // offset of the next row in it
  bool holding_ = false;  // blocks_[reading_] is ready, and the caller reads it
  bool done_ = false;     // Next reached the end

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread thread_;  // last: it uses everything above; none when it could not start
};

}  // namespace store
