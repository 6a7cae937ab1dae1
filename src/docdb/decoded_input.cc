/*
 * Presents a raw stream as decoded text through the std::streambuf interface. The first read, by
 * underflow or xsgetn, calls Start, which takes a few bytes into `prefix_` to choose between
 * inflating and passing through. ReadRaw hands those bytes out again before going on with the raw
 * stream, so both paths see the input from its beginning. Inflate fills `out_` and exposes it as
 * the get area, while large plain reads can bypass that buffer.
 */
#include "docdb/decoded_input.h"

#include <algorithm>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <string_view>

namespace docdb {
namespace {

constexpr size_t kBlockBytes = 1 << 18;

// Formats that an import does not read but can name, so that the user is told how to unpack the
// input instead of being told that it is no JSON.
struct Packing {
  std::string_view magic, name, unpack;
};
// A magic may be at most six bytes long, as Start reads no more. The first is split in two because
// a hex escape would take the "7" as another digit.
constexpr Packing kOtherPackings[] = {
    {"\xFD"
     "7zXZ",
     "xz", "xz -dc"},
    {"\x28\xB5\x2F\xFD", "zstd", "zstd -dc"},
    {"BZh", "bzip2", "bzip2 -dc"},
    {"PK\x03\x04", "zip", "unzip -p"},
};

}  // namespace

DecodedInput::DecodedInput(std::istream& raw) : raw_(raw) {}

DecodedInput::~DecodedInput() {
  if (zlib_ready_) inflateEnd(&zlib_);
}

void DecodedInput::Fail(std::string why) {
  // Stored before the throw, since an istream normally swallows the exception and keeps only its
  // badbit.
  error_ = std::move(why);
  // An exception out of underflow sets the reading stream's badbit.
  throw std::ios_base::failure(error_);
}

size_t DecodedInput::ReadRaw(char* into, size_t size) {
  size_t got = 0;
  if (prefix_used_ < prefix_.size()) {
    got = std::min(size, prefix_.size() - prefix_used_);
    std::memcpy(into, prefix_.data() + prefix_used_, got);
    prefix_used_ += got;
    if (got == size) return got;
  }
  raw_.read(into + got, static_cast<std::streamsize>(size - got));
  got += static_cast<size_t>(raw_.gcount());
  // Only bad() counts: a short read at the end of the input sets failbit too, and is no failure.
  if (raw_.bad()) Fail(std::string());  // the reader reports a failed read as such
  return got;
}

void DecodedInput::Start() {
  started_ = true;
  prefix_.resize(6);
  raw_.read(prefix_.data(), static_cast<std::streamsize>(prefix_.size()));
  prefix_.resize(static_cast<size_t>(raw_.gcount()));
  if (raw_.bad()) Fail(std::string());
  const std::string_view first(prefix_.data(), prefix_.size());
  gzip_ = first.starts_with("\x1F\x8B");
  for (const Packing& packing : kOtherPackings) {
    if (first.starts_with(packing.magic)) {
      Fail("this is " + std::string(packing.name) +
           " data, which docdb does not unpack; give it the output of " +
           std::string(packing.unpack) + " (docdb reads gzip itself)");
    }
  }
  if (!gzip_) return;
  in_.resize(kBlockBytes);
  out_.resize(kBlockBytes);
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data, its CRC checked.
  if (inflateInit2(&zlib_, 16 + MAX_WBITS) != Z_OK) Fail("zlib cannot start");
  zlib_ready_ = true;
}

bool DecodedInput::Inflate() {
  for (;;) {
    if (zlib_.avail_in == 0) {
      zlib_.next_in = reinterpret_cast<Bytef*>(in_.data());
      zlib_.avail_in = static_cast<uInt>(ReadRaw(in_.data(), in_.size()));
      // Running out of input is a proper end only between members.
      if (zlib_.avail_in == 0) {
        if (member_ended_) return false;
        Fail("the gzip data ends early: the file is cut short");
      }
    }
    if (member_ended_) {
      // Another member follows (files joined with cat are one gzip stream to gunzip).
      inflateReset(&zlib_);
      member_ended_ = false;
    }
    zlib_.next_out = reinterpret_cast<Bytef*>(out_.data());
    zlib_.avail_out = static_cast<uInt>(out_.size());
    const int status = inflate(&zlib_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      member_ended_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      Fail(std::string("the gzip data is damaged (") +
           (zlib_.msg != nullptr ? zlib_.msg : "zlib error " + std::to_string(status)) + ")");
    }
    const size_t made = out_.size() - zlib_.avail_out;
    if (made > 0) {
      setg(out_.data(), out_.data(), out_.data() + made);
      return true;
    }
  }
}

std::streamsize DecodedInput::xsgetn(char* into, std::streamsize size) {
  if (!started_) Start();
  if (gzip_) return std::streambuf::xsgetn(into, size);
  // Bytes left by an earlier underflow come first, to keep the order. With 262,044 buffered, a
  // read of 1,000,000 takes those and then 737,956 directly.
  const std::streamsize buffered = std::min<std::streamsize>(size, egptr() - gptr());
  if (buffered > 0) {
    std::memcpy(into, gptr(), static_cast<size_t>(buffered));
    gbump(static_cast<int>(buffered));
  }
  if (buffered == size) return size;
  return buffered + static_cast<std::streamsize>(
                        ReadRaw(into + buffered, static_cast<size_t>(size - buffered)));
}

DecodedInput::int_type DecodedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!started_) Start();
  if (gzip_) {
    if (!Inflate()) return traits_type::eof();
  } else {
    if (out_.empty()) out_.resize(kBlockBytes);
    const size_t got = ReadRaw(out_.data(), out_.size());
    if (got == 0) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + got);
  }
  return traits_type::to_int_type(*gptr());
}

}  // namespace docdb
