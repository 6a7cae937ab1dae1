// A server-side cursor read a few whole pieces ahead, for a scan of documents. Owned by whoever
// opened it (the backend's document scan); it sends through the backend's Session, which
// outlives it. While its reader fetches ahead the connection is the cursor's (Session::ahead),
// until the session asks for it back (GiveBack). A listing's rows come another way
// (copy_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/postgres/fetch_reader.h"
#include "store/postgres/session.h"
#include "store/postgres/statements.h"

namespace store {

// The rows of a declared cursor, handed out one by one; their views are valid until the next
// Advance. Whole pieces after the first are read by a FetchReader, a few ahead of the caller,
// whose caller hands each piece to a pool of threads and may wait on them meanwhile.
class PostgresCursor final : public Session::Holder {
 public:
  // For the cursor `name`, declared on `session`; `release` runs once the cursor is closed: it
  // ends the transaction opened for the cursor, when one was.
  PostgresCursor(Session* session, std::string name, std::function<void()> release);
  ~PostgresCursor();
  PostgresCursor(const PostgresCursor&) = delete;
  PostgresCursor& operator=(const PostgresCursor&) = delete;

  // Moves to the next row; *have false at the end.
  Error Advance(bool* have);
  // The row handed out last.
  bool null(int column) const;
  std::string_view value(int column) const;
  int64_t int_value(int column) const;
  const std::string& shown() const { return session_->shown(); }

  // Stops the reader, so that the connection can run another statement; the next Advance
  // resumes it.
  void GiveBack() override;

 private:
  // Sizes the next fetch from the `bytes` of `rows` rows.
  void Resize(size_t bytes, int rows);

  Session* session_;
  std::string name_;
  std::function<void()> release_;
  std::string fetch_;  // the statement that fetches the next piece
  int fetch_rows_;     // the rows fetch_ asks for
  bool last_piece_ = false;

  // Whole pieces, from the second on by reader_.
  std::unique_ptr<FetchReader> reader_;
  Result piece_;
  int row_ = -1;
  int rows_ = 0;
};

// Declares a cursor for `query` (NO SCROLL) in the transaction open on `session`. `release` runs
// when the cursor is closed, or at once when it could not be declared.
Error DeclareCursor(Session* session, const std::string& query, const Params& params,
                    std::function<void()> release, std::unique_ptr<PostgresCursor>* out);

}  // namespace store
