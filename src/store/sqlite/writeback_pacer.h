// Has the kernel write a writer's -wal out to the disk while the write goes on, so that the
// sync before the checkpoint finds little left to write: a daily import rewrites most of a file,
// which SQLite writes into the WAL and syncs once it is written whole, a wait of about a sixth of
// the import. A thread of its own asks for write-out (sync_file_range, SYNC_FILE_RANGE_WRITE)
// every few milliseconds while a write transaction is open (the owner says when, by Pace) and
// sleeps otherwise; it never waits for the write-out, and durability stays with SQLite's own
// syncs.
// Only the -wal: SQLite holds no lock on it, where closing any descriptor of the database itself
// would drop every lock this process holds on it. Part of the SQLite backend: owned by a
// writer's backend.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace store {

class WritebackPacer {
 public:
  // Paces `wal`, opened once it exists.
  explicit WritebackPacer(std::string wal);
  ~WritebackPacer();  // stops the thread and closes the descriptors
  // Whether a write is under way: the thread asks for write-out only then, so that a writer kept
  // open between writes costs no wake-ups.
  void Pace(bool writing);
  WritebackPacer(const WritebackPacer&) = delete;
  WritebackPacer& operator=(const WritebackPacer&) = delete;

 private:
  void Run();

  const std::string wal_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool writing_ = false;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace store
