/*
 * Walks a server-side cursor row by row, holding one fetched piece at a time. DeclareCursor opens
 * it, the first Advance fetches a small piece through the session, and the measured size of those
 * rows sets how many a FetchReader asks for afterwards. While the reader works ahead, the session
 * has this cursor recorded as the one using the connection, and GiveBack pauses the reader and
 * clears that record.
 */
#include "store/postgres/cursor.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// What one fetch of a cursor aims to bring: whole pieces are held, a few at a time.
constexpr size_t kFetchBytes = size_t{1} << 20;
constexpr int kMinFetchRows = 64;
constexpr int kMaxFetchRows = 8192;

// A row's share of memory, as sizing counts it.
size_t RowBytes(const PGresult* r, int row) {
  // Each value counts 16 bytes beyond its length, so rows of empty values have a size too: two
  // values of 100 bytes make 232.
  size_t bytes = 0;
  for (int c = 0; c < PQnfields(r); ++c) bytes += static_cast<size_t>(PQgetlength(r, row, c)) + 16;
  return bytes;
}

std::string FetchStatement(const std::string& name, int rows) {
  return "FETCH FORWARD " + std::to_string(rows) + " FROM " + name;
}

}  // namespace

// The statement is built from the member name_, as the parameter has been moved from; name_ must
// therefore be declared before fetch_.
PostgresCursor::PostgresCursor(Session* session, std::string name, std::function<void()> release)
    : session_(session),
      name_(std::move(name)),
      release_(std::move(release)),
      fetch_(FetchStatement(name_, kMinFetchRows)),
      fetch_rows_(kMinFetchRows) {}

PostgresCursor::~PostgresCursor() {
  piece_.reset();
  // The reader must be off the connection before CLOSE can use it.
  GiveBack();
  reader_.reset();
  // CLOSE is sent only in a healthy, idle transaction: a failed one would reject it, and the
  // cursor does not outlive its transaction anyway.
  if (PQtransactionStatus(session_->conn()) == PQTRANS_INTRANS) {
    IgnoreError(session_->Exec(("CLOSE " + name_).c_str()));
  }
  release_();
}

bool PostgresCursor::null(int column) const { return PQgetisnull(piece_.get(), row_, column) != 0; }

std::string_view PostgresCursor::value(int column) const {
  return Value(piece_.get(), row_, column);
}

int64_t PostgresCursor::int_value(int column) const {
  const std::string_view v = value(column);
  // Decodes an 8-byte big-endian integer, so bytes 0 0 0 0 0 0 1 2 give 258; a value of another
  // length gives 0.
  return v.size() == 8 ? static_cast<int64_t>(
                             util::DecodeBigEndian64(reinterpret_cast<const uint8_t*>(v.data())))
                       : 0;
}

Error PostgresCursor::Advance(bool* have) {
  *have = false;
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
      // The walk ends with this failure: later calls report no row instead of asking the reader
      // again.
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
  // Fewer rows than asked for means the cursor is exhausted; exactly 64 of 64 leads to one more
  // fetch, which may bring none. Compared before Resize changes fetch_rows_.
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

void PostgresCursor::GiveBack() {
  if (reader_ == nullptr) return;
  reader_->Pause();
  session_->SetAhead(nullptr);
}

void PostgresCursor::Resize(size_t bytes, int rows) {
  if (rows <= 0) return;
  // At least 1, so that the division below cannot be by zero. Rows of 1 KiB give 1024 a fetch;
  // rows of 100 KiB would give 10 and are raised to 64, and rows of 32 bytes would give 32768 and
  // are cut to 8192.
  const size_t per_row = std::max<size_t>(1, bytes / static_cast<size_t>(rows));
  const int next =
      static_cast<int>(std::clamp<size_t>(kFetchBytes / per_row, kMinFetchRows, kMaxFetchRows));
  if (next != fetch_rows_) {
    fetch_rows_ = next;
    fetch_ = FetchStatement(name_, next);
  }
}

Error DeclareCursor(Session* session, const std::string& query, const Params& params,
                    std::function<void()> release, std::unique_ptr<PostgresCursor>* out) {
  const std::string name = session->NewCursorName();
  if (Error e = session->RunText(("DECLARE " + name + " NO SCROLL CURSOR FOR " + query).c_str(),
                                 params)) {
    // No cursor object exists yet to run the release, so it runs here; on success the destructor
    // does it.
    release();
    return e;
  }
  *out = std::make_unique<PostgresCursor>(session, name, std::move(release));
  return Error();
}

}  // namespace store
