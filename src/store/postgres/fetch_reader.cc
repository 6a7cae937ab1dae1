/*
 * Fetches pieces of a cursor on a background thread and hands them out in order through a queue.
 * The thread and the caller share the queue and its flags under one mutex, with one condition
 * variable signalling both "room" and "piece ready". The mutex is never held during a fetch. Only
 * one side uses the connection at a time: the caller fetches itself only when no thread is
 * running.
 */
#include "store/postgres/fetch_reader.h"

#include <libpq-fe.h>

#include <system_error>

namespace store {
namespace {

// Pieces read ahead; with pieces of about a megabyte, a few megabytes in all.
constexpr size_t kReadAhead = 4;

// With 100 rows asked for, a piece of 100 is not the last even if the cursor is now spent; the
// next piece, of 0 rows, ends it.
bool IsLast(const PGresult* piece, int rows) {
  return piece == nullptr || PQresultStatus(piece) != PGRES_TUPLES_OK || PQntuples(piece) < rows;
}

}  // namespace

FetchReader::~FetchReader() {
  Pause();
  for (PGresult* piece : ready_) PQclear(piece);
}

PGresult* FetchReader::FetchNow() {
  if (PQsendQueryParams(conn_, fetch_.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) != 1) {
    return nullptr;
  }
  PGresult* piece = nullptr;
  // libpq takes no new query until the results of the last one are read to null, so extra results
  // are drained and freed.
  while (PGresult* r =
             watch_ != nullptr ? watch_->NextResult(conn_, timeout_) : PQgetResult(conn_)) {
    if (piece == nullptr) {
      piece = r;
    } else {
      PQclear(r);
    }
  }
  return piece;
}

bool FetchReader::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (no_thread_) return false;
  if (thread_.joinable() || ended_) return true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    no_thread_ = true;
    return false;
  }
  return true;
}

void FetchReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ended_) {
    changed_.wait(lock, [this] { return stopping_ || ready_.size() < kReadAhead; });
    if (stopping_) return;
    lock.unlock();
    PGresult* piece = FetchNow();
    lock.lock();
    // A null piece is queued too, so that a failed connection wakes Next instead of leaving it
    // waiting.
    ready_.push_back(piece);
    if (IsLast(piece, rows_)) ended_ = true;
    changed_.notify_all();
  }
}

void FetchReader::Pause() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined without the mutex, which Run needs to store its last piece. Pieces already queued stay
  // for Next.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

PGresult* FetchReader::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ready_.empty() && !thread_.joinable()) {
    // Paused, or without a thread: this piece is fetched here, the next ones read ahead again.
    lock.unlock();
    PGresult* piece = FetchNow();
    lock.lock();
    if (IsLast(piece, rows_)) {
      ended_ = true;
    } else if (!no_thread_) {
      // Resume takes the same non-recursive mutex, so holding it here would deadlock.
      lock.unlock();
      Resume();
    }
    return piece;
  }
  changed_.wait(lock, [this] { return !ready_.empty(); });
  PGresult* piece = ready_.front();
  ready_.pop_front();
  const bool last = IsLast(piece, rows_);
  lock.unlock();
  changed_.notify_all();
  if (last) Pause();  // the thread has ended: the connection is the caller's again
  return piece;
}

}  // namespace store
