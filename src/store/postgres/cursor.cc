#include "store/postgres/cursor.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "store/backend/stored_entry.h"
#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// What one fetch of a cursor aims to bring, so that a listing's memory stays flat.
constexpr size_t kFetchBytes = size_t{1} << 20;
constexpr int kMinFetchRows = 64;
constexpr int kMaxFetchRows = 8192;

class PostgresEntryCursor final : public EntryCursor {
 public:
  explicit PostgresEntryCursor(std::unique_ptr<PostgresCursor> cursor)
      : cursor_(std::move(cursor)) {}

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
    Error e = cursor_->Advance(have);
    if (e || !*have) done_ = true;
    return e;
  }
  Error Current(EntryRow* row) {
    *row = EntryRow();
    row->key = Value(cursor_->piece(), cursor_->row(), 0);
    if (!UnpackStoredEntry(Value(cursor_->piece(), cursor_->row(), 1), row)) {
      done_ = true;
      return IndexRowTooShort(cursor_->shown());
    }
    return Error();
  }

  std::unique_ptr<PostgresCursor> cursor_;
  bool kept_ = false;
  bool done_ = false;
};

}  // namespace

PostgresCursor::PostgresCursor(Session* session, std::string name, bool read_ahead,
                               std::function<void()> release)
    : session_(session),
      name_(std::move(name)),
      release_(std::move(release)),
      read_ahead_(read_ahead),
      fetch_("FETCH FORWARD " + std::to_string(kMinFetchRows) + " FROM " + name_),
      fetch_rows_(kMinFetchRows) {}

PostgresCursor::~PostgresCursor() {
  piece_.reset();
  Collect();
  reader_.reset();
  ahead_.reset();
  if (PQtransactionStatus(session_->conn()) == PQTRANS_INTRANS) {
    IgnoreError(session_->Exec(("CLOSE " + name_).c_str()));
  }
  release_();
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
  int asked = fetch_rows_;
  if (reader_ != nullptr) {
    // Another statement may have had the connection since (and paused the reader).
    if (session_->ahead() != this) session_->Quiet();
    Result r(reader_->Next());
    asked = reader_->rows();
    const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK) {
      session_->SetAhead(nullptr);
      last_piece_ = true;
      return session_->Note(session_->Fail(r.get()));
    }
    piece_ = std::move(r);
    rows_ = PQntuples(piece_.get());
    last_piece_ = rows_ < asked;
    session_->SetAhead(last_piece_ ? nullptr : this);
    *have = rows_ > 0;
    return Error();
  }
  if (sent_ahead_ || ahead_ != nullptr) {
    Collect();
    asked = ahead_rows_;
    const ExecStatusType status =
        ahead_ == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(ahead_.get());
    if (status != PGRES_TUPLES_OK) {
      Error e = session_->Note(session_->Fail(ahead_.get()));
      ahead_.reset();
      return e;
    }
    piece_ = std::move(ahead_);
  } else {
    Result r;
    if (Error e = session_->RunText(fetch_.c_str(), Params(), &r)) return e;
    piece_ = std::move(r);
  }
  rows_ = PQntuples(piece_.get());
  last_piece_ = rows_ < asked;
  if (rows_ > 0) Resize();
  if (!last_piece_ && read_ahead_) {
    reader_ = std::make_unique<FetchReader>(session_->conn(), fetch_, fetch_rows_);
    if (reader_->Resume()) session_->SetAhead(this);
  } else if (!last_piece_) {
    // The server reads the next piece while this one is taken apart.
    SendAhead();
  }
  *have = rows_ > 0;
  return Error();
}

void PostgresCursor::Collect() {
  if (reader_ != nullptr) {
    reader_->Pause();
    session_->SetAhead(nullptr);
    return;
  }
  if (!sent_ahead_) return;
  sent_ahead_ = false;
  session_->SetAhead(nullptr);
  while (PGresult* r = PQgetResult(session_->conn())) {
    if (ahead_ == nullptr) {
      ahead_.reset(r);
    } else {
      PQclear(r);
    }
  }
  // A fetch that failed (a statement timeout, a standby's conflict) aborted the transaction; the
  // statement that collected it would otherwise report only that, "current transaction is
  // aborted", and not why.
  if (ahead_ == nullptr || PQresultStatus(ahead_.get()) != PGRES_TUPLES_OK) {
    IgnoreError(session_->Note(session_->Fail(ahead_.get())));
  }
}

void PostgresCursor::Resize() {
  // A sample of the rows is enough to size by.
  const int sampled = std::min(rows_, kMinFetchRows);
  size_t bytes = 0;
  for (int i = 0; i < sampled; ++i) {
    for (int c = 0; c < PQnfields(piece_.get()); ++c) {
      bytes += static_cast<size_t>(PQgetlength(piece_.get(), i, c)) + 16;
    }
  }
  const size_t per_row = std::max<size_t>(1, bytes / static_cast<size_t>(sampled));
  const int rows =
      static_cast<int>(std::clamp<size_t>(kFetchBytes / per_row, kMinFetchRows, kMaxFetchRows));
  if (rows != fetch_rows_) {
    fetch_rows_ = rows;
    fetch_ = "FETCH FORWARD " + std::to_string(rows) + " FROM " + name_;
  }
}

void PostgresCursor::SendAhead() {
  // Without an answer on the way the next Advance simply fetches and waits.
  if (PQsendQueryParams(session_->conn(), fetch_.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                        1) != 1) {
    return;
  }
  sent_ahead_ = true;
  ahead_rows_ = fetch_rows_;
  session_->SetAhead(this);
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

std::unique_ptr<EntryCursor> EntryCursorOver(std::unique_ptr<PostgresCursor> cursor) {
  return std::make_unique<PostgresEntryCursor>(std::move(cursor));
}

}  // namespace store
