// PostgreSQL's binary form of a one-dimensional array without NULLs, as the server backend binds
// it: the many documents or index rows of one statement go as a few array parameters, which the
// statement takes apart with unnest, instead of a statement each. The header (dimensions, the
// flag for NULLs, the element type, the length and lower bound), then each element after its
// length; integers big-endian. Pure, header-only; tests/store/postgres_copy_test.cc checks the
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/coding.h"

namespace store {

// The element types, by the server's fixed type numbers.
constexpr uint32_t kInt8Oid = 20;
constexpr uint32_t kByteaOid = 17;

class ArrayParam {
 public:
  explicit ArrayParam(uint32_t element_type) : type_(element_type) { Start(); }

  void Clear() {
    bytes_.clear();
    count_ = 0;
    Start();
  }
  ArrayParam& Int(int64_t v) {
    util::PutBigEndian32(&bytes_, 8);
    util::PutBigEndian64(&bytes_, static_cast<uint64_t>(v));
    ++count_;
    return *this;
  }
  ArrayParam& Bytes(std::string_view v) {
    util::PutBigEndian32(&bytes_, static_cast<uint32_t>(v.size()));
    bytes_.append(v);
    ++count_;
    return *this;
  }
  uint32_t count() const { return count_; }
  size_t size() const { return bytes_.size(); }
  // The array as the server reads it; valid until the next change. An empty array has no
  // dimensions.
  std::string_view Encoded() {
    if (count_ == 0) {
      empty_.clear();
      util::PutBigEndian32(&empty_, 0);
      util::PutBigEndian32(&empty_, 0);
      util::PutBigEndian32(&empty_, type_);
      return empty_;
    }
    util::EncodeBigEndian(reinterpret_cast<uint8_t*>(&bytes_[kLengthAt]), count_, 4);
    return bytes_;
  }

 private:
  static constexpr size_t kLengthAt = 12;  // after the dimensions, the flags and the type
  void Start() {
    util::PutBigEndian32(&bytes_, 1);  // one dimension
    util::PutBigEndian32(&bytes_, 0);  // no NULLs
    util::PutBigEndian32(&bytes_, type_);
    util::PutBigEndian32(&bytes_, 0);  // the length, set by Encoded
    util::PutBigEndian32(&bytes_, 1);  // the lower bound
  }

  uint32_t type_;
  uint32_t count_ = 0;
  std::string bytes_;
  std::string empty_;
};

}  // namespace store
