#include "store/postgres/cursor.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "store/backend/stored_entry.h"
#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// What one fetch of a cursor aims to bring. Whole pieces of a document scan are held, a few at a
// time; a streamed fetch holds one row, and its size is how often a fetch is sent and what
// GiveBack may have to take in (larger fetches measured slower: the server outruns the reader).
constexpr size_t kFetchBytes = size_t{1} << 20;
constexpr int kMinFetchRows = 64;
constexpr int kMaxFetchRows = 8192;
// What GiveBack keeps of a fetch on its way; the rest is read again later.
constexpr size_t kHeldBytes = size_t{2} << 20;

// A row's share of memory, as sizing counts it.
size_t RowBytes(const PGresult* r, int row) {
  size_t bytes = 0;
  for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<size_t>(PQgetlength(r, row, c)) + 16;
  return bytes;
}

std::string FetchStatement(const std::string& name, int rows) {
  return "FETCH FORWARD " + std::to_string(rows) + " FROM " + name;
}

class PostgresEntryCursor final : public EntryCursor {
 public:
  PostgresEntryCursor(std::unique_ptr<PostgresCursor> cursor, EntryCursorOpener open)
      : cursor_(std::move(cursor)), open_(std::move(open)) {}

  Error Feed(EntrySink* sink, bool* exhausted) override {
    *exhausted = false;
    for (;;) {
      if (done_) {
        *exhausted = true;
        return Error();
      }
      if (!kept_) {
        bool have = false;
        if (Error e = Step(&have)) return e;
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
  Error Step(bool* have) {
    for (;;) {
      Error e = cursor_->Advance(have);
      if (!e && !*have && cursor_->lost()) {
        // The rows after the last one kept are read by a cursor declared after it, in the same
        // snapshot: declared before the old one is closed, so that its transaction stays open.
        const std::string after(cursor_->value(0));
        std::unique_ptr<PostgresCursor> next;
        e = open_(&after, &next);
        if (!e) {
          cursor_ = std::move(next);
          continue;
        }
      }
      if (e || !*have) done_ = true;
      return e;
    }
  }
  Error Current(EntryRow* row) {
    *row = EntryRow();
    if (cursor_->null(0)) {
      done_ = true;
      return IndexRowTooLong(cursor_->shown(), static_cast<uint64_t>(cursor_->int_value(1)));
    }
    row->key = cursor_->value(0);
    if (!UnpackStoredEntry(cursor_->value(1), row)) {
      done_ = true;
      return IndexRowTooShort(cursor_->shown());
    }
    return Error();
  }

  std::unique_ptr<PostgresCursor> cursor_;
  EntryCursorOpener open_;
  bool kept_ = false;
  bool done_ = false;
};

}  // namespace

void HeldRows::Add(const PGresult* row) {
  columns_ = static_cast<size_t>(PQnfields(row));
  for (int c = 0; c < PQnfields(row); ++c) {
    if (PQgetisnull(row, 0, c)) {
      cells_.push_back({0, -1});
      continue;
    }
    const int length = PQgetlength(row, 0, c);
    cells_.push_back({bytes_.size(), length});
    bytes_.append(PQgetvalue(row, 0, c), static_cast<size_t>(length));
  }
}

void HeldRows::Clear() {
  // Given back rather than kept: a listing holds rows only now and then.
  std::string().swap(bytes_);
  std::vector<CellAt>().swap(cells_);
}

std::string_view HeldRows::value(size_t row, int column) const {
  const CellAt& cell = Cell(row, column);
  if (cell.length <= 0) return std::string_view();
  return std::string_view(bytes_.data() + cell.at, static_cast<size_t>(cell.length));
}

PostgresCursor::PostgresCursor(Session* session, std::string name, bool read_ahead,
                               std::function<void()> release)
    : session_(session),
      name_(std::move(name)),
      release_(std::move(release)),
      read_ahead_(read_ahead),
      fetch_(FetchStatement(name_, kMinFetchRows)),
      fetch_rows_(kMinFetchRows) {}

PostgresCursor::~PostgresCursor() {
  piece_.reset();
  current_.reset();
  held_.Clear();
  Collect(false);
  reader_.reset();
  if (PQtransactionStatus(session_->conn()) == PQTRANS_INTRANS) {
    IgnoreError(session_->Exec(("CLOSE " + name_).c_str()));
  }
  release_();
}

bool PostgresCursor::null(int column) const {
  if (read_ahead_) return PQgetisnull(piece_.get(), row_, column) != 0;
  if (from_held_) return held_.null(held_next_ - 1, column);
  return PQgetisnull(current_.get(), 0, column) != 0;
}

std::string_view PostgresCursor::value(int column) const {
  if (read_ahead_) return Value(piece_.get(), row_, column);
  if (from_held_) return held_.value(held_next_ - 1, column);
  return Value(current_.get(), 0, column);
}

int64_t PostgresCursor::int_value(int column) const {
  const std::string_view v = value(column);
  return v.size() == 8 ? static_cast<int64_t>(
                             util::DecodeBigEndian64(reinterpret_cast<const uint8_t*>(v.data())))
                       : 0;
}

Error PostgresCursor::Advance(bool* have) {
  *have = false;
  return read_ahead_ ? AdvancePiece(have) : AdvanceStream(have);
}

Error PostgresCursor::AdvancePiece(bool* have) {
  if (++row_ < rows_) {
    *have = true;
    return Error();
  }
  if (last_piece_) return Error();
  piece_.reset();
  row_ = 0;
  rows_ = 0;
  if (reader_ != nullptr) {
    // Another statement may have had the connection since (and paused the reader).
    if (session_->ahead() != this) session_->Quiet();
    Result r(reader_->Next());
    const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK) {
      session_->SetAhead(nullptr);
      last_piece_ = true;
      return session_->Note(session_->Fail(r.get()));
    }
    piece_ = std::move(r);
    rows_ = PQntuples(piece_.get());
    last_piece_ = rows_ < reader_->rows();
    session_->SetAhead(last_piece_ ? nullptr : this);
    *have = rows_ > 0;
    return Error();
  }
  Result r;
  if (Error e = session_->RunText(fetch_.c_str(), Params(), &r)) return e;
  piece_ = std::move(r);
  rows_ = PQntuples(piece_.get());
  last_piece_ = rows_ < fetch_rows_;
  if (!last_piece_) {
    size_t bytes = 0;
    for (int i = 0; i < rows_; ++i) bytes += RowBytes(piece_.get(), i);
    Resize(bytes, rows_);
    reader_ = std::make_unique<FetchReader>(session_->conn(), fetch_, fetch_rows_,
                                            session_->watch(), session_->answer_timeout());
    if (reader_->Resume()) session_->SetAhead(this);
  }
  *have = rows_ > 0;
  return Error();
}

Error PostgresCursor::AdvanceStream(bool* have) {
  resume_ = false;
  if (held_next_ < held_.rows()) {
    current_.reset();
    from_held_ = true;
    ++held_next_;
    *have = true;
    return Error();
  }
  if (from_held_) {
    // The last held row stays readable: the cursor declared after it begins there.
    if (lost_) {
      resume_ = true;
      return Error();
    }
    from_held_ = false;
    held_.Clear();
    held_next_ = 0;
  }
  current_.reset();
  if (failed_) {
    last_piece_ = true;
    Error e = std::move(failed_);
    failed_ = Error();
    return e;
  }
  for (;;) {
    if (!streaming_) {
      if (last_piece_) return Error();
      if (Error e = SendFetch()) {
        last_piece_ = true;
        return e;
      }
    }
    Result r(session_->NextResult());
    const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
    if (status == PGRES_SINGLE_TUPLE) {
      ++got_;
      fetched_bytes_ += RowBytes(r.get(), 0);
      current_ = std::move(r);
      *have = true;
      return Error();
    }
    // The fetch has ended, or failed.
    streaming_ = false;
    session_->SetAhead(nullptr);
    Error e;
    if (status != PGRES_TUPLES_OK) e = session_->Note(session_->Fail(r.get()));
    r.reset();
    while (PGresult* rest = session_->NextResult()) PQclear(rest);
    if (e) {
      last_piece_ = true;
      return e;
    }
    last_piece_ = got_ < asked_;
    Resize(fetched_bytes_, got_);
  }
}

Error PostgresCursor::SendFetch() {
  PGconn* conn = session_->Quiet();
  if (PQsendQueryParams(conn, fetch_.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) != 1) {
    return session_->Note(session_->Fail(nullptr));
  }
  // Row by row: however long the rows turn out, libpq holds one of them at a time.
  PQsetSingleRowMode(conn);
  streaming_ = true;
  asked_ = fetch_rows_;
  got_ = 0;
  fetched_bytes_ = 0;
  session_->SetAhead(this);
  return Error();
}

void PostgresCursor::Collect(bool keep) {
  if (reader_ != nullptr) {
    reader_->Pause();
    session_->SetAhead(nullptr);
    return;
  }
  if (!streaming_) return;
  streaming_ = false;
  session_->SetAhead(nullptr);
  while (PGresult* raw = session_->NextResult()) {
    const Result r(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE) {
      ++got_;
      fetched_bytes_ += RowBytes(raw, 0);
      if (!keep) continue;
      if (!lost_ && held_.bytes() < kHeldBytes) {
        held_.Add(raw);
      } else {
        lost_ = true;
      }
    } else if (status == PGRES_TUPLES_OK) {
      last_piece_ = got_ < asked_;
      Resize(fetched_bytes_, got_);
    } else if (!failed_) {
      // A fetch that failed (a statement timeout, a standby's conflict) aborted the transaction;
      // the statement that collected it would otherwise report only that, "current transaction
      // is aborted", and not why.
      failed_ = session_->Note(session_->Fail(raw));
    }
  }
}

void PostgresCursor::Resize(size_t bytes, int rows) {
  if (rows <= 0) return;
  const size_t per_row = std::max<size_t>(1, bytes / static_cast<size_t>(rows));
  const int next =
      static_cast<int>(std::clamp<size_t>(kFetchBytes / per_row, kMinFetchRows, kMaxFetchRows));
  if (next != fetch_rows_) {
    fetch_rows_ = next;
    fetch_ = FetchStatement(name_, next);
  }
}

Error DeclareCursor(Session* session, const std::string& query, const Params& params,
                    bool read_ahead, std::function<void()> release,
                    std::unique_ptr<PostgresCursor>* out) {
  const std::string name = session->NewCursorName();
  if (Error e = session->RunText(("DECLARE " + name + " NO SCROLL CURSOR FOR " + query).c_str(),
                                 params)) {
    release();
    return e;
  }
  *out = std::make_unique<PostgresCursor>(session, name, read_ahead, std::move(release));
  return Error();
}

Error OpenEntryCursorOver(const std::string* after, EntryCursorOpener open,
                          std::unique_ptr<EntryCursor>* out) {
  std::unique_ptr<PostgresCursor> cursor;
  if (Error e = open(after, &cursor)) return e;
  *out = std::make_unique<PostgresEntryCursor>(std::move(cursor), std::move(open));
  return Error();
}

}  // namespace store
