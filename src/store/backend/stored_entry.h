// How the backends store an index row's payload: one blob, the checksum and the id (4 bytes
// each, little-endian) and then the summary, so that a reader fetches a row as two columns (key
// and this blob) and copies the id and summary out in one piece. Shared by the backends and by
// tools that edit stored rows; the engine never sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/backend/backend.h"

namespace store {

constexpr size_t kStoredEntryHeader = 8;

inline void PackStoredEntry(const EntryRow& row, std::string* out) {
  const uint32_t words[2] = {row.checksum, row.id};
  out->clear();
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(w >> shift));
  }
  out->append(row.summary);
}

// Fills the row's checksum, id and summary (a view into `stored`); false when the blob is too
// short to hold them.
inline bool UnpackStoredEntry(std::string_view stored, EntryRow* row) {
  if (stored.size() < kStoredEntryHeader) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(stored.data());
  auto word = [](const uint8_t* q) {
    return uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
  };
  row->checksum = word(p);
  row->id = word(p + 4);
  row->summary = stored.substr(kStoredEntryHeader);
  return true;
}

}  // namespace store
