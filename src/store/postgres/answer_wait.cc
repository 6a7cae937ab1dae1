#include "store/postgres/answer_wait.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace store {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

AnswerWatch::AnswerWatch(PGconn* conn) {
  // A duplicate stays ours, whenever libpq closes its own: shutting it can never reach a
  // descriptor that the process has since opened for something else.
  const int fd = PQsocket(conn);
  if (fd >= 0) socket_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

AnswerWatch::~AnswerWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  ending_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) close(socket_);
}

bool AnswerWatch::Watch(AnswerTimeout timeout) {
  if (timeout.count() <= 0 || socket_ < 0 || stopped_) return false;
  if (!started_) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Then libpq waits as it would without a watch.
    }
  }
  limit_ = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  waiting_since_ = Now();
  return true;
}

PGresult* AnswerWatch::NextResult(PGconn* conn, AnswerTimeout timeout) {
  // A result libpq has whole already needs no watch.
  if (PQisBusy(conn) == 0 || !Watch(timeout)) return PQgetResult(conn);
  PGresult* r = PQgetResult(conn);
  waiting_since_ = 0;
  return r;
}

int AnswerWatch::NextCopyData(PGconn* conn, char** buffer, AnswerTimeout timeout) {
  // Nor does a row libpq has whole already.
  const int ready = PQgetCopyData(conn, buffer, 1);
  if (ready != 0) return ready;
  if (!Watch(timeout)) return PQgetCopyData(conn, buffer, 0);
  const int n = PQgetCopyData(conn, buffer, 0);
  waiting_since_ = 0;
  return n;
}

void AnswerWatch::ShareStop(std::shared_ptr<std::atomic<bool>> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  shared_stop_ = std::move(stop);
}

void AnswerWatch::Run() {
  // Looked at often enough that a wait is given up within a little of its bound: every 50 ms,
  // or an eighth of the bound when that is longer, and at least every second.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto period = std::clamp<AnswerTimeout>(AnswerTimeout(limit_ / 8000000),
                                                  AnswerTimeout(50), AnswerTimeout(1000));
    if (ending_changed_.wait_for(lock, period, [this] { return ending_; })) return;
    const int64_t since = waiting_since_;
    const bool others = shared_stop_ != nullptr && shared_stop_->load();
    if (since != 0 && (others || Now() - since >= limit_)) {
      stopped_ = true;
      if (shared_stop_ != nullptr) *shared_stop_ = true;
      shutdown(socket_, SHUT_RDWR);
      return;
    }
  }
}

bool ParseAnswerTimeout(const std::string& text, AnswerTimeout* timeout) {
  if (text.empty()) {
    *timeout = kDefaultAnswerTimeout;
    return true;
  }
  long long seconds = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // A day at most: beyond that a bound no longer means anything.
  if (failed != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 86400) {
    return false;
  }
  *timeout = std::chrono::seconds(seconds);
  return true;
}

Error StoppedAnswering(const std::string& shown, AnswerTimeout timeout) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return Error(kConnectionLost, shown + " (the server stopped answering: nothing came for " +
                                    std::to_string(seconds) + " s, the bound " +
                                    ANSWER_TIMEOUT_SETTING " sets)");
}

}  // namespace store
