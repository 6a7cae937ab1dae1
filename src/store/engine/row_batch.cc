/*
 * Takes rows in groups of up to three: each is bounds-checked and its key compared with the one
 * before, then the group's checksums are computed together, and only then are its ids and
 * summaries appended, without the keys. A failure at any row also takes back the groups already
 * appended.
 */
#include "store/engine/row_batch.h"

#include <cstring>
#include <string_view>

#include "store/engine/crc32c.h"
#include "util/coding.h"

namespace store {

Error AssembleBatch(const RowBatch& rows, std::string* batch, uint32_t* count) {
  const size_t start = batch->size();
  *count = 0;
  std::string_view rest = rows.rows;
  std::string_view previous = rows.previous_key;
  bool have_previous = rows.has_previous;
  auto damaged = [&] {
    batch->resize(start);
    *count = 0;
    return DamagedIndex(rows.view_id);
  };
  // Three rows at a time, so that their checksums are computed side by side (Crc32cOfThree).
  const void* covered[3];
  size_t covered_size[3];
  uint32_t expected[3];
  size_t summary_size[3];
  for (uint32_t i = 0; i < rows.count;) {
    size_t n = 0;
    size_t entry_bytes = 0;
    for (; n < 3 && i < rows.count; ++n, ++i) {
      uint32_t header[3];
      if (rest.size() < kRowHeader) return damaged();
      std::memcpy(header, rest.data(), sizeof header);
      // The sum is widened to size_t so that two large sizes cannot wrap at 32 bits and pass.
      if (rest.size() - kRowHeader < size_t{header[1]} + header[2]) return damaged();
      const std::string_view key = rest.substr(kRowHeader, header[1]);
      const auto* table = reinterpret_cast<const uint8_t*>(rest.data() + kRowHeader + key.size());
      // The size test comes first, so the two bytes decoded lie inside the summary. An equal key
      // fails too.
      if (header[2] < 4 || util::DecodeFixed16(table) != header[2] ||
          (have_previous && CompareKeys(key, previous) <= 0)) {
        return damaged();
      }
      covered[n] = rest.data() + kRowHeader - 4;
      covered_size[n] = 4 + key.size() + header[2];
      expected[n] = header[0];
      summary_size[n] = header[2];
      entry_bytes += 4 + header[2];
      rest.remove_prefix(kRowHeader + key.size() + header[2]);
      previous = key;
      have_previous = true;
    }
    // A short last group gives its spare slots zero bytes to cover; n is at least 1, so covered[0]
    // is set.
    for (size_t k = n; k < 3; ++k) {
      covered[k] = covered[0];
      covered_size[k] = 0;
    }
    uint32_t checksum[3];
    Crc32cOfThree(covered, covered_size, checksum);
    for (size_t k = 0; k < n; ++k) {
      if (checksum[k] != expected[k]) return damaged();
    }
    // Each entry is the row's id and its summary, which lie apart in the row.
    size_t at = batch->size();
    batch->resize(at + entry_bytes);
    char* out = batch->data();
    for (size_t k = 0; k < n; ++k) {
      const char* id = static_cast<const char*>(covered[k]);
      std::memcpy(out + at, id, 4);
      // With a 10-byte key and a 20-byte summary, covered_size is 34 and the summary starts at 34
      // - 20 = 14.
      std::memcpy(out + at + 4, id + covered_size[k] - summary_size[k], summary_size[k]);
      at += 4 + summary_size[k];
    }
    *count += static_cast<uint32_t>(n);
  }
  // Bytes left over after `count` rows are damage as well.
  return rest.empty() ? Error() : damaged();
}

Error DamagedIndex(uint32_t view_id) {
  return Error(kDamaged, "the index of view number " + std::to_string(view_id));
}

}  // namespace store
