// Waiting for the server's answer with a bound: a server that stops answering (a frozen backend, a
// host gone from the network) is given up on after the answer timeout instead of being waited on
// for ever. libpq waits as it always does (it knows what TLS holds decrypted ahead of the socket);
// a watch of the connection's own, on a thread of its own, shuts the socket once a wait has gone
// on for its timeout, which ends libpq's wait, the statement and the connection at once, so that
// later statements fail promptly. The watch owns a duplicate of the connection's socket, never the
// connection; whoever waits on the connection (one thread at a time) waits through the watch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/error.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace store {

// How long one wait for the server may last; zero waits without a bound.
using AnswerTimeout = std::chrono::milliseconds;
constexpr AnswerTimeout kDefaultAnswerTimeout{30000};
// The server setting that sets it, read once a connection is made: `options=-c NAME=SECONDS` in
// the URI, PGOPTIONS, or ALTER ROLE / ALTER DATABASE ... SET.
#define ANSWER_TIMEOUT_SETTING "viewlist.answer_timeout"

class AnswerWatch {
 public:
  // Watches the waits on `conn`'s socket.
  explicit AnswerWatch(PGconn* conn);
  ~AnswerWatch();
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  // libpq's next result of the statement on its way (PQgetResult), the caller's to free, waited
  // for at most `timeout` (zero: without a bound). Once a wait has run out, the connection is lost
  // and stopped() is true.
  PGresult* NextResult(PGconn* conn, AnswerTimeout timeout);
  // The same for the next row of a COPY's data (PQgetCopyData): its length, with *buffer libpq's
  // copy of it, the caller's to free; -1 at the end of the data, -2 when it failed.
  int NextCopyData(PGconn* conn, char** buffer, AnswerTimeout timeout);
  bool stopped() const { return stopped_; }
  // Shares this watch's stop with the watches of other connections to the same server (null:
  // none): a wait that runs out sets `stop`, and once it is set a wait of this watch is given up
  // too, at the watch's next look (within a second).
  void ShareStop(std::shared_ptr<std::atomic<bool>> stop);
  // The timeout of the wait that ran out.
  AnswerTimeout stopped_after() const { return AnswerTimeout(limit_ / 1000000); }

 private:
  void Run();
  // Starts watching a wait that begins now; false when the wait needs no watch.
  bool Watch(AnswerTimeout timeout);

  int socket_ = -1;                        // our duplicate of the connection's
  std::atomic<int64_t> waiting_since_{0};  // steady clock nanoseconds; 0 while not waiting
  std::atomic<int64_t> limit_{0};          // the timeout of that wait, in nanoseconds
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable ending_changed_;
  bool ending_ = false;
  bool started_ = false;                            // by the waiting thread, which is one at a time
  std::shared_ptr<std::atomic<bool>> shared_stop_;  // guarded by mutex_
  std::thread thread_;
};

// The answer timeout a setting's text gives: whole seconds, 0 for none; empty for the default.
// False when the text is no such number.
bool ParseAnswerTimeout(const std::string& text, AnswerTimeout* timeout);

// The store's error for a server that stopped answering for `timeout`.
Error StoppedAnswering(const std::string& shown, AnswerTimeout timeout);

}  // namespace store
