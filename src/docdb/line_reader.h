// Splits a stream into lines, reading it in large blocks. The reader owns one buffer that grows
// only for a line longer than itself; a line it hands out stays valid until the next call.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

namespace docdb {

class LineReader {
 public:
  explicit LineReader(std::istream& in, size_t block_bytes = 1 << 20);

  // The next line without its "\n"; the last line needs none. False at the end of the input or
  // when reading failed (see failed()).
  bool Next(std::string_view* line);
  uint64_t line_number() const { return line_number_; }  // of the line last handed out
  uint64_t bytes_read() const { return bytes_read_; }    // from the stream so far
  bool failed() const { return failed_; }

 private:
  bool Fill();

  std::istream& in_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are [begin_, end_)
  size_t end_ = 0;
  bool at_eof_ = false;
  bool failed_ = false;
  uint64_t line_number_ = 0;
  uint64_t bytes_read_ = 0;
};

}  // namespace docdb
