// How values travel between the server backend and the server, and its fixed statements. Every
// parameter goes in binary (integers as 8 big-endian bytes, bytes as they are) and every result
// comes back in binary; Result owns a libpq result. The statements on the store's meta,
// documents, views and entries that the backend sends again and again are named by StatementId
// and sent unnamed (Session::Run); the statements that make, recognise and key
// the tables are the schema's (schema.cc). Plain values, no state; inline, since a listing reads
// every row's values through Value, and so for this folder's sources alone (it includes libpq).
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/coding.h"

namespace store {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Up to four parameters, all in binary: integers as 8 big-endian bytes, bytes as they are. The
// bytes are the caller's, and must outlive the statement.
class Params {
 public:
  Params& Int(int64_t v) {
    std::string& slot = ints_[count_];
    slot.clear();
    util::PutBigEndian64(&slot, static_cast<uint64_t>(v));
    return Add(slot);
  }
  Params& Bytes(std::string_view bytes) { return Add(bytes); }
  int count() const { return count_; }
  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  Params& Add(std::string_view bytes) {
    // A zero-length value is still a value, not NULL.
    values_[count_] = bytes.empty() ? "" : bytes.data();
    lengths_[count_] = static_cast<int>(bytes.size());
    formats_[count_] = 1;
    ++count_;
    return *this;
  }

  int count_ = 0;
  std::array<std::string, 4> ints_;
  std::array<const char*, 4> values_{};
  std::array<int, 4> lengths_{};
  std::array<int, 4> formats_{};
};

// A binary result's value, viewed where the result holds it.
inline std::string_view Value(const PGresult* r, int row, int column) {
  return std::string_view(PQgetvalue(r, row, column),
                          static_cast<size_t>(PQgetlength(r, row, column)));
}
// A bigint column's value; 0 when the value is not 8 bytes long.
inline int64_t IntValue(const PGresult* r, int row, int column) {
  return PQgetlength(r, row, column) == 8
             ? static_cast<int64_t>(util::DecodeBigEndian64(
                   reinterpret_cast<const uint8_t*>(PQgetvalue(r, row, column))))
             : 0;
}

enum StatementId {
  kGetMeta,
  kSetMeta,
  kDeleteMeta,
  kGetDocument,
  kPutDocument,
  kDeleteDocument,
  kDeleteAllDocuments,
  kMaxDocument,
  kListViews,
  kPutView,
  kDeleteView,
  kGetViewCount,
  kAddViewCount,
  kSetViewCount,
  kGetEntry,
  kInsertEntry,
  kSetEntryRefs,
  kDeleteEntry,
  kDeleteViewEntries,
  // The many-row forms, each row's values in arrays of the same length (array_encoding.h).
  kGetDocuments,
  kPutDocuments,
  kGetEntries,
  kDeleteEntries,
  kSetEntriesRefs,
  kStatementCount
};

// The text of a statement, with its parameters typed.
const char* StatementText(StatementId id);

}  // namespace store
