// An import's input as the text it holds: a stream whose first bytes say it is gzip is inflated
// as it is read (every member of a concatenated file), and anything else passes through as it is.
// The decoder owns its buffers and the zlib state; the raw stream stays the caller's and must
// outlive it. A damaged or cut-short gzip stream, or input packed in another format, makes reading
// fail (the stream's badbit) with error() saying why, so that no part of it is imported as if
// it were whole.
#pragma once

#include <zlib.h>

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace docdb {

class DecodedInput : public std::streambuf {
 public:
  explicit DecodedInput(std::istream& raw);
  ~DecodedInput() override;
  DecodedInput(const DecodedInput&) = delete;
  DecodedInput& operator=(const DecodedInput&) = delete;

  bool compressed() const { return gzip_; }  // known once the first read has begun
  // Why reading failed, when the input is at fault: "the gzip data is damaged (...)".
  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override;
  // Plain input goes from the raw stream straight into the reader's buffer, copied once.
  std::streamsize xsgetn(char* into, std::streamsize size) override;

 private:
  void Start();  // looks at the first bytes
  size_t ReadRaw(char* into, size_t size);
  bool Inflate();  // fills `out_` with what the next compressed bytes give; false at the end
  [[noreturn]] void Fail(std::string why);

  std::istream& raw_;
  bool started_ = false;
  bool gzip_ = false;
  bool member_ended_ = true;  // between gzip members (or before the first)
  std::vector<char> prefix_;  // the first bytes, read to tell the format and handed on first
  size_t prefix_used_ = 0;
  std::vector<char> in_;   // compressed bytes
  std::vector<char> out_;  // decoded bytes handed out through the get area
  z_stream zlib_{};
  bool zlib_ready_ = false;
  std::string error_;
};

}  // namespace docdb
