// The progress line of a long import or index build, drawn on a terminal's standard error and
// redrawn in place with "\r" a few times a second. Silent unless enabled, and before the work has
// run a moment, so that short runs and redirected ones print nothing extra.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace docdb {

constexpr std::chrono::milliseconds kProgressDelay{500};

class ProgressLine {
 public:
  // `total_bytes` is the input's size, or 0 when it is not known (a pipe) or there is none.
  // `label` comes first on the line ("indexing view \"Sales\": "). Nothing is drawn before
  // `delay` has passed.
  ProgressLine(std::ostream& out, bool enabled, uint64_t total_bytes, std::string label = {},
               std::chrono::milliseconds delay = kProgressDelay);

  // Cheap enough to call for every document.
  void Update(uint64_t documents, uint64_t bytes_read) {
    if (enabled_ && ++calls_ % 256 == 0) Draw(documents, bytes_read);
  }
  // Clears the line, if one was drawn.
  void Finish();

 private:
  void Draw(uint64_t documents, uint64_t bytes_read);

  std::ostream& out_;
  const bool enabled_;
  const uint64_t total_bytes_;
  const std::string label_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_draw_;
  uint64_t calls_ = 0;
  bool drawn_ = false;
};

}  // namespace docdb
