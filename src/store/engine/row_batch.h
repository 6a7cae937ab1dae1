// The rows of one batch as a view's rows are copied out of its snapshot (view_rows.h), and their
// assembly into entries of the entry buffer: each row's checksum and order checked and the rows
// laid out as entries. Assembly touches no reader, so it runs on any thread. Private to the
// engine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "store/error.h"

namespace store {

// Rows not yet checked: per row its checksum, key size and summary size (4 bytes each, in the
// machine's order) and its id (4 bytes, little-endian), then the key and the summary, so that the
// bytes the checksum covers (id, key, summary) lie together.
struct RowBatch {
  std::string rows;
  uint32_t count = 0;
  uint32_t view_id = 0;
  // previous_key holds the key of the row just before the first, or, for the first rows of a
  // range, the range's lower bound: the first row's key must come after it.
  bool has_previous = false;
  std::string previous_key;
  uint64_t rows_before = 0;  // rows of the view ahead of the first (0 for a range's rows)
  std::string last_key;      // the key of the last row; empty when there are none
};

constexpr size_t kRowHeader = 16;

// Orders two keys as their bytes do (as std::string_view::compare does: <0, 0, >0), eight bytes
// at a time and inline: every row a listing reads is compared so, with a key that shares a long
// prefix with it, and a call to memcmp for each cost more than the comparing.
inline int CompareKeys(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Checks the rows and appends their entries to `batch`, setting `count`. kDamaged when a row fails
// its checksum or comes no later than the one before; `batch` then holds what it held before and
// `count` is 0.
Error AssembleBatch(const RowBatch& rows, std::string* batch, uint32_t* count);

// The failure of a view's index that fails its checks.
Error DamagedIndex(uint32_t view_id);

}  // namespace store
