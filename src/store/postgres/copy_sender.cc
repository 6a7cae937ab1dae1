/*
 * Passes COPY data to libpq through a bounded queue drained by one worker thread, which Send
 * starts when none is running. The mutex guards the queue, the spare buffers and the thread's
 * state, and both sides wait on the same condition variable. Finish lets the queue drain before it
 * joins the thread, whereas Stop discards what is still queued.
 */
#include "store/postgres/copy_sender.h"

#include <libpq-fe.h>

#include <system_error>
#include <utility>

namespace store {
namespace {

// Pieces waiting for the thread; with pieces of about a megabyte, a few megabytes in all.
constexpr size_t kQueuedPieces = 3;

}  // namespace

bool CopySender::SendNow(const std::string& data) {
  return data.empty() || PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
}

bool CopySender::Send(std::string* data) {
  // Read before the move empties the string, so that the buffer handed back has the same room as
  // the one taken.
  const size_t room = data->capacity();
  if (no_thread_) {
    const bool sent = SendNow(*data);
    data->clear();
    return sent;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable() && !failed_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
      lock.unlock();
      const bool sent = SendNow(*data);
      data->clear();
      return sent;
    }
  }
  changed_.wait(lock, [this] { return failed_ || queue_.size() < kQueuedPieces; });
  if (failed_) {
    data->clear();
    return false;
  }
  queue_.push_back(std::move(*data));
  std::string next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  next.clear();
  next.reserve(room);
  *data = std::move(next);
  return true;
}

void CopySender::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with everything sent
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock that takes the piece off the queue, so that Finish cannot see an
    // empty queue while this piece is still being sent.
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    const bool sent = SendNow(piece);
    lock.lock();
    busy_ = false;
    if (!sent) {
      failed_ = true;
      // The COPY is lost, so the pieces behind are dropped, which also lets a waiting Finish end.
      queue_.clear();
    }
    if (spare_.size() < kQueuedPieces) spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

bool CopySender::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  const bool failed = failed_;
  lock.unlock();
  Stop();
  return !failed;
}

void CopySender::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  // Joined without the lock, which the thread needs to leave Run; a piece it is already sending is
  // finished first.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

}  // namespace store
