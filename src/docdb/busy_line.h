// The progress line of one long step that reports nothing on its way (deleting every document,
// compacting): on a terminal's standard error, once the step has run a moment, its label and the
// seconds it has taken, redrawn each second by a thread of its own until Finish. Silent unless
// enabled, so short and redirected runs print nothing extra.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "docdb/progress.h"

namespace docdb {

class BusyLine {
 public:
  BusyLine(std::ostream& out, bool enabled, std::string label,
           std::chrono::milliseconds delay = kProgressDelay);
  ~BusyLine();  // finishes
  BusyLine(const BusyLine&) = delete;
  BusyLine& operator=(const BusyLine&) = delete;
  // Stops the thread and clears the line, if one was drawn; nothing is drawn after it.
  void Finish();

 private:
  void Run(std::chrono::milliseconds delay);

  std::ostream& out_;
  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

}  // namespace docdb
