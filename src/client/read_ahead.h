// Reading a view one batch ahead: while the report prints one batch, a worker thread reads the
// next from the view's snapshot, so a listing costs about the larger of reading and printing
// instead of their sum. The caller still sees one batch at a time, in order, with each batch's
// failure reported when that batch is asked for.
//
// A ReadAhead borrows its reader and owns one worker thread. From the moment a read is started
// until the next Next, Cancel or the destructor, only the worker touches the reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "store/database.h"
#include "store/error.h"

namespace client {

class ReadAhead {
 public:
  explicit ReadAhead(store::ViewReader* reader);
  ~ReadAhead();  // waits for a read in flight
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next batch into `batch` (replacing its contents): the one read ahead when there is one,
  // else read now. When entries remain after it, starts reading the batch after.
  store::Error Next(std::string* batch, uint32_t* count, bool* more);
  // Waits for a read in flight and drops it, so the reader may be moved (rewound).
  void Cancel();

 private:
  enum class Phase { kIdle, kReading, kReady };
  void Work();
  void WaitUntilNotReading(std::unique_lock<std::mutex>& lock);

  store::ViewReader* const reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kIdle;
  bool stopping_ = false;
  // The batch read ahead and its outcome, valid in Phase::kReady.
  std::string batch_;
  uint32_t count_ = 0;
  bool more_ = false;
  store::Error error_;
  std::thread worker_;  // last: started once everything above exists
};

}  // namespace client
