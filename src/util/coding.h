// Fixed-width little-endian integers in byte buffers, and a bounded reader over such a buffer:
// the one encoding of every stored and exchanged layout (summary tables, text lists, stored
// documents and view records, index rows, read positions). Big-endian integers too, for the few
// places whose bytes must order as the numbers do under memcmp (sort keys, time/date words) or
// that a foreign format fixes (SQLite's file header, PostgreSQL's binary COPY). Header-only and
// under every layer, so that the store, the client and the report share it. Plain functions; no
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

inline void EncodeFixed16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeFixed32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EncodeFixed64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t DecodeFixed16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | in[1] << 8);
}
inline uint32_t DecodeFixed32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}
inline uint64_t DecodeFixed64(const uint8_t* in) {
  return uint64_t{DecodeFixed32(in)} | uint64_t{DecodeFixed32(in + 4)} << 32;
}
inline uint16_t DecodeFixed16(const char* in) {
  return DecodeFixed16(reinterpret_cast<const uint8_t*>(in));
}
inline uint32_t DecodeFixed32(const char* in) {
  return DecodeFixed32(reinterpret_cast<const uint8_t*>(in));
}
inline uint64_t DecodeFixed64(const char* in) {
  return DecodeFixed64(reinterpret_cast<const uint8_t*>(in));
}

inline void PutFixed16(std::string* out, uint16_t v) {
  uint8_t bytes[2];
  EncodeFixed16(bytes, v);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
inline void PutFixed32(std::string* out, uint32_t v) {
  uint8_t bytes[4];
  EncodeFixed32(bytes, v);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
inline void PutFixed64(std::string* out, uint64_t v) {
  uint8_t bytes[8];
  EncodeFixed64(bytes, v);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The low `bytes` bytes of `v`, most significant first.
inline void EncodeBigEndian(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}
inline void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  uint8_t buf[8];
  EncodeBigEndian(buf, v, bytes);
  out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(bytes));
}
inline void PutBigEndian32(std::string* out, uint32_t v) { PutBigEndian(out, v, 4); }
inline void PutBigEndian64(std::string* out, uint64_t v) { PutBigEndian(out, v, 8); }
inline uint64_t DecodeBigEndian(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | in[i];
  return v;
}
inline uint32_t DecodeBigEndian32(const uint8_t* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}
inline uint64_t DecodeBigEndian64(const uint8_t* in) {
  return uint64_t{DecodeBigEndian32(in)} << 32 | DecodeBigEndian32(in + 4);
}

// Seven bits a byte, least significant first, the high bit set on every byte but the last.
inline void PutVarint64(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Reads fields from the front of a buffer and never past its end: a read that would go past it
// fails, takes nothing, and leaves the reader where it was.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool ReadByte(uint8_t* v) {
    return Take(1, [&](const char* p) { *v = static_cast<uint8_t>(*p); });
  }
  bool ReadFixed16(uint16_t* v) {
    return Take(2, [&](const char* p) { *v = DecodeFixed16(p); });
  }
  bool ReadFixed32(uint32_t* v) {
    return Take(4, [&](const char* p) { *v = DecodeFixed32(p); });
  }
  bool ReadFixed64(uint64_t* v) {
    return Take(8, [&](const char* p) { *v = DecodeFixed64(p); });
  }
  bool ReadBytes(size_t n, std::string_view* bytes) {
    return Take(n, [&](const char* p) { *bytes = std::string_view(p, n); });
  }

  // Fails on a varint that runs past the buffer or past 64 bits, leaving the reader where it was.
  bool ReadVarint64(uint64_t* v) {
    uint64_t result = 0;
    for (size_t i = 0; i < rest_.size() && i < 10; ++i) {
      const uint8_t b = static_cast<uint8_t>(rest_[i]);
      result |= uint64_t{b & 0x7Fu} << (7 * i);
      if ((b & 0x80) == 0) {
        *v = result;
        rest_.remove_prefix(i + 1);
        return true;
      }
    }
    return false;
  }

  size_t remaining() const { return rest_.size(); }
  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  template <typename Use>
  bool Take(size_t n, Use use) {
    if (rest_.size() < n) return false;
    use(rest_.data());
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
};

}  // namespace util
