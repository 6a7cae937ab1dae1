// Hands the data of a COPY ... FROM STDIN to libpq on a thread of its own, so that the caller
// builds the next piece of rows while the server takes in the last one: sending from the caller's
// thread makes the two wait for each other, since libpq blocks until the server has read what
// the socket holds. Only for the data: the caller starts the COPY and ends it, and touches the
// connection between its first Send and Finish or Stop in no other way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct pg_conn PGconn;

namespace store {

class CopySender {
 public:
  explicit CopySender(PGconn* conn) : conn_(conn) {}
  ~CopySender() { Stop(); }
  CopySender(const CopySender&) = delete;
  CopySender& operator=(const CopySender&) = delete;

  // Takes the piece in *data for sending and leaves *data empty, with room for the next piece.
  // Waits while a few pieces are still queued, so that memory stays bounded. False once sending
  // failed: the COPY is lost, and the caller ends it. Sends on the caller's thread when no
  // thread could be started.
  bool Send(std::string* data);
  // Waits until every piece taken is with libpq; false when sending failed.
  bool Finish();
  // Drops the pieces not yet sent and stops the thread.
  void Stop();

 private:
  void Run();
  bool SendNow(const std::string& data);

  PGconn* conn_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // sent pieces, kept for their room
  bool busy_ = false;               // the thread holds a piece
  bool failed_ = false;
  bool stopping_ = false;
  bool no_thread_ = false;  // the system refused one: send on the caller's thread
  std::thread thread_;
};

}  // namespace store
