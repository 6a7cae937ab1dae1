#include "store/postgres/copy_reader.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "store/backend/stored_entry.h"
#include "store/postgres/postgres_errors.h"
#include "store/postgres/statements.h"
#include "util/coding.h"

namespace store {
namespace {

// The first piece is a few rows, to learn their size; then pieces of about a megabyte, twice as
// large after each piece that nothing interrupted, up to kMaxPieceBytes: what GiveBack may have to
// read through. An interrupted piece starts them small again.
constexpr uint64_t kFirstPieceRows = 64;
// A range ends at its last key, which bounds its pieces by its rows: most ranges (three batches of
// entries when the view was built, a few thousand rows) come whole in the first piece, each piece a
// statement more for the server to plan and two round trips.
constexpr uint64_t kFirstRangeRows = 8192;
constexpr size_t kPieceBytes = size_t{1} << 20;
constexpr size_t kMaxPieceBytes = size_t{64} << 20;
constexpr uint64_t kMaxPieceRows = uint64_t{1} << 22;
// What GiveBack keeps of a piece on its way; the rest is read again by the next piece.
constexpr size_t kHeldBytes = size_t{2} << 20;

#define LIST_VIEW "viewlist.list_view"
#define LIST_AFTER "viewlist.list_after"
#define LIST_LAST "viewlist.list_last"

// The settings a piece's query reads, and the planner's for the transaction (see the header).
constexpr const char* kSettings =
    "SELECT pg_catalog.set_config('" LIST_VIEW
    "', $1::pg_catalog.int8::pg_catalog.text, true),"
    " pg_catalog.set_config('" LIST_AFTER
    "', pg_catalog.encode($2::pg_catalog.bytea, 'hex'), true),"
    " pg_catalog.set_config('" LIST_LAST
    "', pg_catalog.encode($3::pg_catalog.bytea, 'hex'), true),"
    " pg_catalog.set_config('enable_sort', 'off', true), pg_catalog.set_config('jit', 'off', true)";

// The query of a piece: a row longer than any entry never crosses the wire, its key coming as null
// and its entry as its length, so that damage that grew a row to any size is told without the row
// being held.
std::string PieceQuery(const std::string& table, bool after, bool bounded, uint64_t rows) {
  static const std::string kFits =
      "pg_catalog.octet_length(key) <= " + std::to_string(kMaxListedKeyBytes) +
      " AND pg_catalog.octet_length(entry) <= " + std::to_string(kMaxStoredEntry);
  return "COPY (SELECT CASE WHEN " + kFits + " THEN key END, CASE WHEN " + kFits +
         " THEN entry ELSE pg_catalog.int8send(pg_catalog.octet_length(key)::pg_catalog.int8 +"
         " pg_catalog.octet_length(entry)) END FROM " +
         table + " WHERE view_id = pg_catalog.current_setting('" LIST_VIEW "')::pg_catalog.int8" +
         (after ? " AND key > pg_catalog.decode(pg_catalog.current_setting('" LIST_AFTER
                  "'), 'hex')"
                : "") +
         (bounded ? " AND key <= pg_catalog.decode(pg_catalog.current_setting('" LIST_LAST
                    "'), 'hex')"
                  : "") +
         " ORDER BY key LIMIT " + std::to_string(rows) + ") TO STDOUT (FORMAT binary)";
}

// What begins the data of a binary COPY: its signature, then the flags and the length of a
// header extension (4 bytes each).
constexpr char kSignature[] = "PGCOPY\n\377\r\n";
constexpr size_t kSignatureBytes = 11;

uint32_t Big32(const char* p) {
  return (uint32_t{static_cast<uint8_t>(p[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(p[2])} << 8) | uint32_t{static_cast<uint8_t>(p[3])};
}

Error UnexpectedData(const std::string& shown) {
  return Error(kInternal, shown + " (the server sent COPY data that is no row of a view's index)");
}

class CopyEntryCursor final : public EntryCursor {
 public:
  explicit CopyEntryCursor(std::unique_ptr<CopyReader> reader) : reader_(std::move(reader)) {}

  Error Feed(EntrySink* sink, bool* exhausted) override {
    *exhausted = false;
    for (;;) {
      if (done_) {
        *exhausted = true;
        return Error();
      }
      if (!kept_) {
        bool have = false;
        Error e = reader_->Advance(&have);
        if (e || !have) done_ = true;
        if (e) return e;
        if (!have) continue;
      }
      EntryRow row;
      if (Error e = Current(&row)) return e;
      if (!sink->Take(row)) {
        kept_ = true;
        return Error();
      }
      kept_ = false;
    }
  }

 private:
  Error Current(EntryRow* row) {
    *row = EntryRow();
    if (reader_->null(0)) {
      done_ = true;
      return IndexRowTooLong(reader_->shown(), static_cast<uint64_t>(reader_->int_value(1)));
    }
    row->key = reader_->value(0);
    if (reader_->null(1) || !UnpackStoredEntry(reader_->value(1), row)) {
      done_ = true;
      return IndexRowTooShort(reader_->shown());
    }
    return Error();
  }

  std::unique_ptr<CopyReader> reader_;
  bool kept_ = false;
  bool done_ = false;
};

}  // namespace

CopyReader::CopyReader(Session* session, const char* table, uint32_t view, const std::string* after,
                       const std::string* last, std::function<void()> release)
    : session_(session),
      table_(table),
      view_(view),
      release_(std::move(release)),
      started_(after != nullptr),
      last_key_(after != nullptr ? *after : std::string()),
      bounded_(last != nullptr),
      bound_(last != nullptr ? *last : std::string()),
      piece_bytes_(kPieceBytes) {}

CopyReader::~CopyReader() {
  FreeMessage();
  Collect(false);
  release_();
}

Error CopyReader::Open(Session* session, const char* table, uint32_t view, const std::string* after,
                       const std::string* last, bool snapshot_taken, std::function<void()> release,
                       std::unique_ptr<CopyReader>* out) {
  // The settings now, as the first statement of the reader: it takes a read's snapshot when
  // nothing before it has, as declaring a cursor did. A listing's reads begin with theirs, and
  // open a reader for each range they read.
  if (Error e = snapshot_taken
                    ? Error()
                    : session->RunText(kSettings, Params().Int(view).Bytes("").Bytes(""))) {
    release();
    return e;
  }
  out->reset(new CopyReader(session, table, view, after, last, std::move(release)));
  return Error();
}

std::string_view CopyReader::value(int column) const {
  const Span& f = Field(column);
  return f.length == kNull ? std::string_view() : row_.substr(f.at, f.length);
}

int64_t CopyReader::int_value(int column) const {
  const std::string_view v = value(column);
  return v.size() == 8 ? static_cast<int64_t>(
                             util::DecodeBigEndian64(reinterpret_cast<const uint8_t*>(v.data())))
                       : 0;
}

void CopyReader::FreeMessage() {
  if (message_ != nullptr) PQfreemem(message_);
  message_ = nullptr;
}

bool CopyReader::Parse(std::string_view message, bool header, bool* end, std::string_view* tuple,
                       Span* fields) {
  *end = false;
  if (header) {
    if (message.size() < kSignatureBytes + 8 ||
        std::memcmp(message.data(), kSignature, kSignatureBytes) != 0) {
      return false;
    }
    const size_t extension = Big32(message.data() + kSignatureBytes + 4);
    if (message.size() - kSignatureBytes - 8 < extension) return false;
    message.remove_prefix(kSignatureBytes + 8 + extension);
  }
  *tuple = message;
  if (message.size() < 2) return false;
  const int16_t count = static_cast<int16_t>((static_cast<uint8_t>(message[0]) << 8) |
                                             static_cast<uint8_t>(message[1]));
  if (count == -1) {
    *end = true;
    return message.size() == 2;
  }
  if (count != 2) return false;
  size_t at = 2;
  for (Span* f = fields; f != fields + 2; ++f) {
    if (message.size() - at < 4) return false;
    const uint32_t length = Big32(message.data() + at);
    at += 4;
    if (length == 0xFFFFFFFFu) {
      *f = Span{at, kNull};
      continue;
    }
    if (message.size() - at < length) return false;
    *f = Span{at, length};
    at += length;
  }
  return at == message.size();
}

size_t CopyReader::NextPieceRows() const {
  if (rows_ == 0) return bounded_ ? kFirstRangeRows : kFirstPieceRows;
  const uint64_t per_row = std::max<uint64_t>(1, bytes_ / rows_);
  return static_cast<size_t>(
      std::clamp<uint64_t>(piece_bytes_ / per_row, kFirstPieceRows, kMaxPieceRows));
}

Error CopyReader::SendPiece() {
  if (Error e = session_->RunText(
          kSettings, Params().Int(view_).Bytes(started_ ? last_key_ : "").Bytes(bound_))) {
    return e;
  }
  asked_ = NextPieceRows();
  got_ = 0;
  PGconn* conn = session_->conn();
  if (conn == nullptr ||
      PQsendQuery(conn, PieceQuery(table_, started_, bounded_, asked_).c_str()) != 1) {
    return session_->Note(session_->Fail(nullptr));
  }
  Result r(session_->NextResult());
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_OUT) {
    Error e = session_->Note(session_->Fail(r.get()));
    r.reset();
    while (PGresult* rest = session_->NextResult()) PQclear(rest);
    return e;
  }
  streaming_ = true;
  header_ = true;
  session_->SetAhead(this);
  return Error();
}

Error CopyReader::EndPiece(bool broken) {
  streaming_ = false;
  session_->SetAhead(nullptr);
  Error e;
  while (PGresult* raw = session_->NextResult()) {
    const Result r(raw);
    if (!e && PQresultStatus(raw) != PGRES_COMMAND_OK) e = session_->Note(session_->Fail(raw));
  }
  if (!e && broken) e = session_->Note(session_->Fail(nullptr));
  return e;
}

Error CopyReader::Advance(bool* have) {
  *have = false;
  FreeMessage();
  if (held_next_ < held_rows_.size()) {
    const auto [at, length] = held_rows_[held_next_++];
    bool end = false;
    // Each was parsed as it was held.
    Parse(std::string_view(held_).substr(at, length), false, &end, &row_, fields_);
    *have = true;
    return Error();
  }
  if (!held_rows_.empty()) {
    // Given back rather than kept: a listing holds rows only now and then.
    std::string().swap(held_);
    std::vector<std::pair<size_t, size_t>>().swap(held_rows_);
    held_next_ = 0;
  }
  if (failed_) {
    ended_ = true;
    Error e = std::move(failed_);
    failed_ = Error();
    return e;
  }
  for (;;) {
    if (!streaming_) {
      if (ended_) return Error();
      if (Error e = SendPiece()) {
        ended_ = true;
        return e;
      }
    }
    char* buffer = nullptr;
    const int n = session_->NextCopyData(&buffer);
    if (n > 0) {
      message_ = buffer;
      bool end = false;
      const bool parsed =
          Parse(std::string_view(buffer, static_cast<size_t>(n)), header_, &end, &row_, fields_);
      header_ = false;
      if (!parsed) {
        FreeMessage();
        Collect(false);
        ended_ = true;
        return session_->Note(UnexpectedData(shown()));
      }
      if (end) {
        FreeMessage();
        continue;
      }
      ++got_;
      ++rows_;
      bytes_ += static_cast<uint64_t>(n);
      // The piece's last row: the next piece starts after it.
      if (got_ == asked_) KeepLastKey();
      *have = true;
      return Error();
    }
    const bool full = got_ >= asked_;
    if (Error e = EndPiece(n != -1)) {
      ended_ = true;
      return e;
    }
    ended_ = !full;
    piece_bytes_ = std::min(piece_bytes_ * 2, kMaxPieceBytes);
  }
}

void CopyReader::KeepLastKey() {
  last_key_.assign(value(0));
  started_ = true;
}

void CopyReader::Collect(bool keep) {
  if (!streaming_) return;
  bool dropped = false;
  bool unexpected = false;
  int n = 0;
  for (;;) {
    char* buffer = nullptr;
    n = session_->NextCopyData(&buffer);
    if (n <= 0) break;
    std::string_view tuple;
    bool end = false;
    Span fields[2];
    const bool parsed =
        Parse(std::string_view(buffer, static_cast<size_t>(n)), header_, &end, &tuple, fields);
    header_ = false;
    if (!parsed) unexpected = true;
    if (!parsed || end) {
      PQfreemem(buffer);
      continue;
    }
    ++got_;
    ++rows_;
    bytes_ += static_cast<uint64_t>(n);
    if (keep && !dropped && !unexpected) {
      if (held_.size() < kHeldBytes) {
        held_rows_.emplace_back(held_.size(), tuple.size());
        held_.append(tuple);
      } else {
        dropped = true;
      }
    }
    PQfreemem(buffer);
  }
  const bool full = got_ >= asked_;
  Error e = EndPiece(n != -1);
  if (!e && unexpected) e = session_->Note(UnexpectedData(shown()));
  if (e && !failed_) failed_ = e;
  piece_bytes_ = kPieceBytes;
  if (!keep) return;
  // Rows after those kept: the next piece starts after the last one held (a piece whose rows all
  // came through Advance kept its last row's key then).
  ended_ = !dropped && !full;
  if (!ended_ && !held_rows_.empty()) {
    const auto [at, length] = held_rows_.back();
    std::string_view tuple;
    bool end = false;
    Span fields[2];
    Parse(std::string_view(held_).substr(at, length), false, &end, &tuple, fields);
    last_key_.assign(fields[0].length == kNull ? std::string_view()
                                               : tuple.substr(fields[0].at, fields[0].length));
    started_ = true;
  }
}

std::unique_ptr<EntryCursor> EntryCursorOver(std::unique_ptr<CopyReader> reader) {
  return std::make_unique<CopyEntryCursor>(std::move(reader));
}

}  // namespace store
