// PostgreSQL's binary COPY format as the server backend writes it: the header, one tuple per index
// row or document, and the trailer, appended to a buffer that CopyWriter (copy_writer.h) sends.
// Integers are big-endian, each field has its length first, and an index row's payload is in the
// stored form of stored_entry.h. Pure functions, header-only so that a tuple is built where the
// writer adds it; tests/store/postgres_copy_test.cc checks their bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "store/backend/stored_entry.h"
#include "util/coding.h"

namespace store {
namespace copy_encoding {

// Writes v as `bytes` big-endian bytes at p, returning the end.
inline char* StoreBig(uint64_t v, int bytes, char* p) {
  util::EncodeBigEndian(reinterpret_cast<uint8_t*>(p), v, bytes);
  return p + bytes;
}

}  // namespace copy_encoding

// What comes before the tuples.
inline void AppendCopyHeader(std::string* out) {
  out->append("PGCOPY\n\377\r\n\0", 11);  // the signature
  out->append(4, '\0');                   // flags: none
  out->append(4, '\0');                   // the length of the header extension: none
}

// One COPY tuple of binary format: an index row (view_id, key, entry, refs) with its payload in
// the stored form of stored_entry.h, or a document (id, body). Its fixed parts are put together
// in place, since a view's index is a million tuples and more. Without `view` (nullptr) or
// without refs, for a COPY into a view's new table that has those columns' defaults: twelve bytes
// fewer a field to build, send and take apart.
inline void AppendEntryTuple(const uint32_t* view, bool with_refs, const EntryRow& row,
                             std::string* out) {
  using copy_encoding::StoreBig;
  char head[2 + 4 + 8 + 4];
  char* p = StoreBig(2 + (view != nullptr ? 1 : 0) + (with_refs ? 1 : 0), 2, head);
  if (view != nullptr) p = StoreBig(*view, 8, StoreBig(8, 4, p));
  p = StoreBig(row.key.size(), 4, p);
  char middle[4 + kStoredEntryHeader];
  char* m = StoreBig(kStoredEntryHeader + row.summary.size(), 4, middle);
  // The stored entry's own words are little-endian, as in every other store.
  for (uint32_t word : {row.checksum, row.id}) {
    util::EncodeFixed32(reinterpret_cast<uint8_t*>(m), word);
    m += 4;
  }
  char tail[4 + 8];
  StoreBig(row.refs, 8, StoreBig(8, 4, tail));
  out->append(head, static_cast<size_t>(p - head)).append(row.key).append(middle, sizeof middle);
  out->append(row.summary).append(tail, with_refs ? sizeof tail : 0);
}
inline void AppendDocumentTuple(uint32_t id, std::string_view body, std::string* out) {
  using copy_encoding::StoreBig;
  char head[2 + 4 + 8 + 4];
  StoreBig(body.size(), 4, StoreBig(id, 8, StoreBig(8, 4, StoreBig(2, 2, head))));
  out->append(head, sizeof head).append(body);
}

// The end of the data: a field count of -1.
inline void AppendCopyTrailer(std::string* out) { out->append("\377\377", 2); }

}  // namespace store
