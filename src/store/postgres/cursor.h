// A server-side cursor, fetched in pieces sized to about a megabyte so that the whole result never
// sits in memory, and the EntryCursor that walks a view's rows over one. Owned by whoever opened
// it (the backend's document scan, or the EntryCursor the engine holds); it sends through the
// backend's Session, which outlives it. While a fetch it sent ahead is on its way the connection
// is the cursor's (Session::ahead), until the session asks for it back (GiveBack).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/postgres/fetch_reader.h"
#include "store/postgres/session.h"
#include "store/postgres/statements.h"

namespace store {

// The rows of a declared cursor, handed out one by one; their views point into the piece last
// fetched. With `read_ahead`, the pieces after the first are read by a FetchReader, a few ahead
// of the caller: for a document scan, whose caller hands each piece to a pool of threads and may
// wait on them meanwhile. Otherwise one fetch is sent ahead, which keeps a listing's memory flat.
class PostgresCursor final : public Session::Holder {
 public:
  // For the cursor `name`, declared on `session`; `release` runs once the cursor is closed: it
  // ends the transaction opened for the cursor, when one was.
  PostgresCursor(Session* session, std::string name, bool read_ahead,
                 std::function<void()> release);
  ~PostgresCursor();
  PostgresCursor(const PostgresCursor&) = delete;
  PostgresCursor& operator=(const PostgresCursor&) = delete;

  // Moves to the next row; *have false at the end.
  Error Advance(bool* have);
  // The piece the row is in, and its number there.
  const PGresult* piece() const { return piece_.get(); }
  int row() const { return row_; }
  const std::string& shown() const { return session_->shown(); }

  // Takes in the answer to the fetch sent ahead, or stops the reader, so that the connection can
  // run another statement; the next Advance hands out what came.
  void GiveBack() override { Collect(); }
  void Collect();

 private:
  // Sizes the next fetch to about kFetchBytes from the rows of this one.
  void Resize();
  void SendAhead();

  Session* session_;
  std::string name_;
  std::function<void()> release_;
  bool read_ahead_;
  std::unique_ptr<FetchReader> reader_;  // from the second piece on, with read_ahead_
  std::string fetch_;                    // the statement that fetches the next piece
  Result piece_;                         // the rows being handed out
  Result ahead_;                         // the next piece, once collected
  bool sent_ahead_ = false;
  int ahead_rows_ = 0;  // the rows the fetch sent ahead asked for
  int row_ = -1;
  int rows_ = 0;
  int fetch_rows_;  // the rows fetch_ asks for
  bool last_piece_ = false;
};

// Declares a cursor for `query` (NO SCROLL) in the transaction open on `session`. `release` runs
// when the cursor is closed, or at once when it could not be declared.
Error DeclareCursor(Session* session, const std::string& query, const Params& params,
                    bool read_ahead, std::function<void()> release,
                    std::unique_ptr<PostgresCursor>* out);

// A view's rows in key order, over a cursor of (key, entry) in that order.
std::unique_ptr<EntryCursor> EntryCursorOver(std::unique_ptr<PostgresCursor> cursor);

}  // namespace store
