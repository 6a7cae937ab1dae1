// Reads a server-side cursor ahead on a thread of its own, a few pieces (FETCH results) at a time,
// so that the server goes on producing rows while the caller works on the last piece: a fetch sent
// ahead from the caller's own thread gets only as far as the socket holds until the caller reads
// again. Owned by the cursor it reads for; between Resume and Pause the connection is this
// reader's, and the caller sends nothing on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "store/postgres/answer_wait.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace store {

class FetchReader {
 public:
  // `fetch` is the statement that fetches `rows` rows of the cursor; each answer is waited for
  // through `watch` (the session's, null for none) at most `timeout`.
  FetchReader(PGconn* conn, std::string fetch, int rows, AnswerWatch* watch, AnswerTimeout timeout)
      : conn_(conn), fetch_(std::move(fetch)), rows_(rows), watch_(watch), timeout_(timeout) {}
  ~FetchReader();
  FetchReader(const FetchReader&) = delete;
  FetchReader& operator=(const FetchReader&) = delete;

  // Reads ahead, from where reading stopped, until the last piece; false when no thread could be
  // started (Next then fetches on the caller's thread).
  bool Resume();
  // Stops reading ahead once the fetch under way is in; the connection is then the caller's.
  void Pause();
  // The next piece in fetch order, the caller's to free; null when the connection failed. Waits
  // for it, and resumes reading when the reader was paused. After the last piece (fewer rows than
  // asked, or a failure) the reader has stopped.
  PGresult* Next();
  int rows() const { return rows_; }

 private:
  void Run();
  PGresult* FetchNow();

  PGconn* conn_;
  const std::string fetch_;
  const int rows_;
  AnswerWatch* const watch_;
  const AnswerTimeout timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PGresult*> ready_;
  bool ended_ = false;     // the last piece is among ready_ or handed out
  bool stopping_ = false;  // Pause asked the thread to stop
  bool no_thread_ = false;
  std::thread thread_;
};

}  // namespace store
