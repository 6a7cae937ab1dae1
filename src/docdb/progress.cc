/*
 * Update passes only every 256th call to Draw, which then looks at the clock and returns unless
 * the next redraw is due. Draw overwrites the line in place, and Finish erases it so that later
 * messages start on a clean line.
 */
#include "docdb/progress.h"

#include <cstdio>
#include <utility>

namespace docdb {

namespace {
constexpr std::chrono::milliseconds kRedraw{250};
}  // namespace

// next_draw_ is computed from start_, so start_ must stay declared before it in the class.
ProgressLine::ProgressLine(std::ostream& out, bool enabled, uint64_t total_bytes, std::string label,
                           std::chrono::milliseconds delay)
    : out_(out),
      enabled_(enabled),
      total_bytes_(total_bytes),
      label_(std::move(label)),
      start_(std::chrono::steady_clock::now()),
      next_draw_(start_ + delay) {}

void ProgressLine::Draw(uint64_t documents, uint64_t bytes_read) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedraw;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[160];
  int length = std::snprintf(line, sizeof line, "%llu documents, %.0f/s",
                             static_cast<unsigned long long>(documents), documents / seconds);
  if (total_bytes_ > 0 && length > 0) {
    // Continues at the first part's terminating null, with the space that is left.
    length += std::snprintf(line + length, sizeof line - length, ", %.0f%% of the input read",
                            100.0 * static_cast<double>(bytes_read) / total_bytes_);
  }
  out_ << "\r" << label_ << line << "\x1b[K"
       << std::flush;  // erase what a longer earlier line left
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (drawn_) out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

}  // namespace docdb
