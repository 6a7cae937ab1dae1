/*
 * Redraws a label and elapsed seconds from a thread that sleeps until the next draw is due or
 * Finish wakes it. Finish joins that thread before erasing the line, so no late draw can follow.
 */
#include "docdb/busy_line.h"

#include <utility>

namespace docdb {

BusyLine::BusyLine(std::ostream& out, bool enabled, std::string label,
                   std::chrono::milliseconds delay)
    : out_(out), label_(std::move(label)) {
  if (!enabled) return;
  // Without a delay the line is there before the step starts, whatever the thread's timing.
  if (delay.count() <= 0) {
    out_ << "\r" << label_ << "0 s\x1b[K" << std::flush;
    drawn_ = true;
    delay = std::chrono::seconds(1);
  }
  thread_ = std::thread([this, delay] { Run(delay); });
}

BusyLine::~BusyLine() { Finish(); }

void BusyLine::Run(std::chrono::milliseconds delay) {
  const auto start = std::chrono::steady_clock::now();
  auto next = start + delay;
  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout returns false and draws; finished_ ends the loop. Adding a second to the due time,
  // not to the present, keeps draws from drifting.
  while (!wake_.wait_until(lock, next, [this] { return finished_; })) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    out_ << "\r" << label_ << seconds.count() << " s\x1b[K" << std::flush;
    drawn_ = true;
    next += std::chrono::seconds(1);
  }
}

void BusyLine::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex released, since Run must retake it to leave its wait.
  if (thread_.joinable()) thread_.join();
  if (drawn_) out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

}  // namespace docdb
