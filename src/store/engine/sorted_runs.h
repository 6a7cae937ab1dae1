// The disk side of a bulk index build larger than its memory budget: sorted runs of packed rows
// (packed_rows.h) written one after another to a temporary file, then merged back into one
// stream in index order, with one more run that may be held in memory. The file has no name (it
// goes away with the process, however that ends) and lies in $TMPDIR, else /var/tmp, else /tmp.
// Owned by one index build: one thread calls everything but WriteAt, which several may call at once
// on the pieces of one run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/engine/packed_rows.h"
#include "store/error.h"

namespace store {

class SortedRuns {
 public:
  SortedRuns();
  ~SortedRuns();  // closes and so removes the file
  SortedRuns(const SortedRuns&) = delete;
  SortedRuns& operator=(const SortedRuns&) = delete;

  // Appends one run: the rows, already in index order.
  Error Write(std::span<const RowRef> rows);
  Error Write(std::span<const uint8_t* const> rows);
  // Appends one run of `bytes` bytes (the sum of its rows' PackedSize) to be written in pieces,
  // each by WriteAt; *begin is where it starts. The run must be whole before StartMerge.
  Error Reserve(uint64_t bytes, uint64_t* begin);
  // Writes rows, in index order, at `offset` of a run that Reserve made, staging them in
  // *buffer. Safe on several threads at once, each with a buffer and a piece of its own.
  Error WriteAt(uint64_t offset, std::span<const uint8_t* const> rows,
                std::vector<char>* buffer) const;
  size_t runs() const { return runs_.size(); }
  // Adds to the merge a run held in memory, rows in index order, which must stay where they are
  // until the merge ends: the last rows of a build need not go to the file and straight back.
  void AddMemoryRun(std::span<const uint8_t* const> rows) { memory_run_ = rows; }

  // Begins the merge of every run written; Write may not be called after it.
  Error StartMerge();
  // The next row of all runs in index order, or *row null at the end. The row stays valid
  // until the next call.
  Error Next(const uint8_t** row);

 private:
  struct Run {
    uint64_t begin = 0;
    uint64_t end = 0;
  };
  struct Reader;
  Error Open();
  Error WriteAll(const char* data, size_t size, uint64_t offset) const;
  Error Advance(Reader* reader);

  int fd_ = -1;
  std::string dir_;    // where the file lies, for messages
  uint64_t size_ = 0;  // bytes the runs take, written or reserved
  std::vector<Run> runs_;
  std::span<const uint8_t* const> memory_run_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> heap_;  // the readers with a row, smallest on top
  Reader* last_ = nullptr;     // whose row Next handed out last
};

}  // namespace store
