// How the backends store an index row's payload: one blob, the checksum and the id (4 bytes
// each, little-endian) and then the summary, so that a reader fetches a row as two columns (key
// and this blob) and copies the id and summary out in one piece. Shared by the backends and by
// tools that edit stored rows; the engine never sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "util/coding.h"
#include "util/entry_format.h"

namespace store {

constexpr size_t kStoredEntryHeader = 8;
// The longest payload a sound row has: an entry (its 4-byte identifier and summary) fits a batch,
// so its summary is at most a batch less 4 bytes.
constexpr size_t kMaxStoredEntry = kStoredEntryHeader + util::kMaxBatchBytes - 4;

inline void PackStoredEntry(const EntryRow& row, std::string* out) {
  out->clear();
  util::PutFixed32(out, row.checksum);
  util::PutFixed32(out, row.id);
  out->append(row.summary);
}

// Fills the row's checksum, id and summary (a view into `stored`); false when the blob is too
// short to hold them.
inline bool UnpackStoredEntry(std::string_view stored, EntryRow* row) {
  if (stored.size() < kStoredEntryHeader) return false;
  row->checksum = util::DecodeFixed32(stored.data());
  row->id = util::DecodeFixed32(stored.data() + 4);
  row->summary = stored.substr(kStoredEntryHeader);
  return true;
}

}  // namespace store
