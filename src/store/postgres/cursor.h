// A server-side cursor, and the EntryCursor that walks a view's rows over one. Owned by whoever
// opened it (the backend's document scan, or the EntryCursor the engine holds); it sends through
// the backend's Session, which outlives it. While a fetch of its own is on its way the connection
// is the cursor's (Session::ahead), until the session asks for it back (GiveBack).
//
// Memory is bounded by bytes, not rows: a listing's cursor streams each fetch a row at a time
// (libpq's single-row mode), so however the rows grow from one to the next only the row handed
// out is held; what a fetch still had on its way when another statement needed the connection is
// kept up to kHeldBytes, and past that let go and read again after the last row kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/postgres/fetch_reader.h"
#include "store/postgres/session.h"
#include "store/postgres/statements.h"

namespace store {

// Rows taken in from a fetch while another statement needed the connection, copied out of
// libpq's per-row results into one buffer.
class HeldRows {
 public:
  void Add(const PGresult* row);
  void Clear();
  size_t rows() const { return columns_ == 0 ? 0 : cells_.size() / columns_; }
  size_t bytes() const { return bytes_.size(); }
  bool null(size_t row, int column) const { return Cell(row, column).length < 0; }
  std::string_view value(size_t row, int column) const;

 private:
  struct CellAt {
    size_t at;
    int64_t length;  // -1 for NULL
  };
  const CellAt& Cell(size_t row, int column) const {
    return cells_[row * columns_ + static_cast<size_t>(column)];
  }
  size_t columns_ = 0;
  std::string bytes_;
  std::vector<CellAt> cells_;
};

// The rows of a declared cursor, handed out one by one; their views are valid until the next
// Advance. With `read_ahead`, whole pieces after the first are read by a FetchReader, a few ahead
// of the caller: for a document scan, whose caller hands each piece to a pool of threads and may
// wait on them meanwhile. Otherwise each fetch is streamed a row at a time.
class PostgresCursor final : public Session::Holder {
 public:
  // For the cursor `name`, declared on `session`; `release` runs once the cursor is closed: it
  // ends the transaction opened for the cursor, when one was.
  PostgresCursor(Session* session, std::string name, bool read_ahead,
                 std::function<void()> release);
  ~PostgresCursor();
  PostgresCursor(const PostgresCursor&) = delete;
  PostgresCursor& operator=(const PostgresCursor&) = delete;

  // Moves to the next row; *have false at the end, or when the rest must be read by a cursor
  // declared again after this one's last row (lost()), which stays readable until then.
  Error Advance(bool* have);
  bool lost() const { return resume_; }
  // The row handed out last.
  bool null(int column) const;
  std::string_view value(int column) const;
  int64_t int_value(int column) const;
  const std::string& shown() const { return session_->shown(); }

  // Takes in what the fetch on its way still brings, or stops the reader, so that the connection
  // can run another statement; the next Advance hands out what came.
  void GiveBack() override { Collect(true); }

 private:
  Error AdvancePiece(bool* have);
  Error AdvanceStream(bool* have);
  // `keep`: the rows are handed out later; otherwise they are only read past.
  void Collect(bool keep);
  Error SendFetch();
  // Sizes the next fetch from the `bytes` of `rows` rows.
  void Resize(size_t bytes, int rows);

  Session* session_;
  std::string name_;
  std::function<void()> release_;
  bool read_ahead_;
  std::string fetch_;  // the statement that fetches the next piece
  int fetch_rows_;     // the rows fetch_ asks for
  bool last_piece_ = false;

  // With read_ahead_: whole pieces, from the second on by reader_.
  std::unique_ptr<FetchReader> reader_;
  Result piece_;
  int row_ = -1;
  int rows_ = 0;

  // Otherwise: a fetch streamed a row at a time.
  Result current_;            // the row handed out, when it came straight from libpq
  bool streaming_ = false;    // a fetch is on its way, its rows not all read
  int asked_ = 0;             // the rows that fetch asked for
  int got_ = 0;               // and those that came so far
  size_t fetched_bytes_ = 0;  // their bytes
  HeldRows held_;             // rows taken in by GiveBack, handed out before any other
  size_t held_next_ = 0;      // the next of them to hand out
  bool from_held_ = false;    // the row handed out is held_'s, before held_next_
  bool lost_ = false;         // rows after the held ones were let go
  bool resume_ = false;       // and the held ones are all handed out
  Error failed_;              // the failure GiveBack met, reported after the held rows
};

// Declares a cursor for `query` (NO SCROLL) in the transaction open on `session`. `release` runs
// when the cursor is closed, or at once when it could not be declared.
Error DeclareCursor(Session* session, const std::string& query, const Params& params,
                    bool read_ahead, std::function<void()> release,
                    std::unique_ptr<PostgresCursor>* out);

// The longest index row a listing takes: a stored entry (kMaxStoredEntry) and a key of at most
// this many bytes. A longer one is damage, found by the query without the row being sent.
constexpr size_t kMaxListedKeyBytes = size_t{4} << 20;

// Declares a cursor over a view's index rows after one (from the start when null).
using EntryCursorOpener =
    std::function<Error(const std::string* after, std::unique_ptr<PostgresCursor>* out)>;

// A view's rows in key order, over cursors of (key, entry) in that order (rows too long are a
// null key and their length as an 8-byte entry) that `open` declares: first after `after` (none
// when null), and again after the last row kept when a cursor lost the rest.
Error OpenEntryCursorOver(const std::string* after, EntryCursorOpener open,
                          std::unique_ptr<EntryCursor>* out);

}  // namespace store
