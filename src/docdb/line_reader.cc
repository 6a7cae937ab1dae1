/*
 * Next scans the unread bytes of the buffer for a newline and hands out a view straight into them,
 * calling Fill only when no complete line is there. Fill may shift those bytes or reallocate the
 * buffer, which is why a line dies with the next call.
 */
#include "docdb/line_reader.h"

#include <cstring>

namespace docdb {

LineReader::LineReader(std::istream& in, size_t block_bytes) : in_(in), buffer_(block_bytes) {}

bool LineReader::Next(std::string_view* line) {
  size_t searched = begin_;  // no "\n" in [begin_, searched)
  while (true) {
    const char* start = buffer_.data() + begin_;
    const void* newline = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (newline != nullptr) {
      const size_t length = static_cast<const char*>(newline) - start;
      *line = std::string_view(start, length);
      begin_ += length + 1;
      ++line_number_;
      return true;
    }
    if (at_eof_) {
      // Input that ends in "\n" leaves nothing unread here, so no empty extra line is handed out.
      if (begin_ == end_) return false;
      *line = std::string_view(start, end_ - begin_);
      begin_ = end_;
      ++line_number_;
      return true;
    }
    // Fill moves the unread bytes to index 0, so their count is where new ones start: with [10,
    // 15) unread, the search resumes at 5.
    searched = end_ - begin_;
    if (!Fill()) return false;
  }
}

// Moves the unread bytes to the front and reads after them, growing the buffer when the unread
// bytes fill it.
bool LineReader::Fill() {
  const size_t unread = end_ - begin_;
  if (begin_ != 0) std::memmove(buffer_.data(), buffer_.data() + begin_, unread);
  begin_ = 0;
  end_ = unread;
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
  const size_t got = static_cast<size_t>(in_.gcount());
  end_ += got;
  bytes_read_ += got;
  if (in_.bad()) {
    failed_ = true;
    return false;
  }
  if (in_.eof()) at_eof_ = true;
  return true;
}

}  // namespace docdb
