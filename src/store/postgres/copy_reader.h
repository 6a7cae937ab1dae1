// A view's index rows in key order as a listing reads them: streamed by COPY ... TO STDOUT in
// binary, piece after piece, and the EntryCursor over them. Each piece is one COPY of the rows
// after the last one that came, which the server sends without waiting to be asked again (a
// cursor's FETCH stops the server at each piece's end until the next is asked for), and libpq
// hands out each row as a copy of its message alone, where single-row mode made a result object
// with its own column descriptions for every row. Pieces grow while nothing interrupts them.
//
// Owned by the entry cursor that reads it, which the engine holds; it sends through the backend's
// Session, which outlives it. While a piece is on its way the connection is the reader's
// (Session::ahead), until the session asks for it back (GiveBack): the rest of that piece is then
// taken in, kept up to kHeldBytes and handed out before anything else, and the next piece starts
// after the last row kept, so memory stays bounded by bytes, however the rows grow.
//
// COPY takes no parameters: the view, the key to start after and, for a range, its last key are
// bound parameters of a set_config statement before each piece, settings of the open transaction
// that the COPY's query reads. The same statement turns sorting down for the transaction, so that
// the partition is read in its index's order whatever the statistics say (a COPY is planned for all
// its rows, and with a freshly loaded partition's default estimates a sort of the whole view looks
// cheaper), and JIT off, which compiles longer than such a walk runs.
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
#include "store/postgres/session.h"

namespace store {

// The longest index row a listing takes: a stored entry (kMaxStoredEntry) and a key of at most
// this many bytes. A longer one is damage, found by the query without the row being sent.
constexpr size_t kMaxListedKeyBytes = size_t{4} << 20;

class CopyReader final : public Session::Holder {
 public:
  // A reader of the rows of `view` in `table` (viewlist.entries or viewlist.long_entries, with
  // columns view_id, key and entry) after `after`, or from the first when null, up to and with
  // the key `last` when there is one, in the transaction open on `session`; `snapshot_taken`
  // when that transaction has its snapshot already (a read that BeginRead began), which the
  // reader's first statement otherwise takes at once. `release` runs once the reader is gone, or
  // at once when it could not be opened: it ends a transaction opened for the reader.
  static Error Open(Session* session, const char* table, uint32_t view, const std::string* after,
                    const std::string* last, bool snapshot_taken, std::function<void()> release,
                    std::unique_ptr<CopyReader>* out);
  ~CopyReader();
  CopyReader(const CopyReader&) = delete;
  CopyReader& operator=(const CopyReader&) = delete;

  // Moves to the next row; *have false at the end.
  Error Advance(bool* have);
  // The row handed out last: its key (column 0), null for a row too long to send, and its entry
  // (column 1), or that row's length as 8 bytes.
  bool null(int column) const { return Field(column).length == kNull; }
  std::string_view value(int column) const;
  int64_t int_value(int column) const;
  const std::string& shown() const { return session_->shown(); }

  // Takes in what the piece on its way still brings, so that the connection can run another
  // statement; the next Advance hands out what came.
  void GiveBack() override { Collect(true); }

 private:
  CopyReader(Session* session, const char* table, uint32_t view, const std::string* after,
             const std::string* last, std::function<void()> release);
  // Where a value lies in its row; length kNull for SQL NULL.
  static constexpr size_t kNull = ~size_t{0};
  struct Span {
    size_t at = 0;
    size_t length = 0;
  };
  const Span& Field(int column) const { return fields_[column == 0 ? 0 : 1]; }

  // Parses one COPY message (after COPY's header, when `header`): *tuple the row in it and
  // `fields` its two values; *end for the trailer that ends the data. False for anything else.
  static bool Parse(std::string_view message, bool header, bool* end, std::string_view* tuple,
                    Span* fields);
  size_t NextPieceRows() const;
  Error SendPiece();
  // After the piece's last message (`broken`: libpq could not read it): its outcome.
  Error EndPiece(bool broken);
  // `keep`: the rows are handed out later; otherwise they are only read past.
  void Collect(bool keep);
  // The key of the row handed out, for the next piece to start after.
  void KeepLastKey();
  void FreeMessage();

  Session* session_;
  const std::string table_;
  const uint32_t view_;
  std::function<void()> release_;
  bool started_;  // pieces start after last_key_
  std::string last_key_;
  const bool bounded_;  // pieces end with bound_
  const std::string bound_;
  bool ended_ = false;  // no rows after those handed out and held

  // The piece on its way.
  bool streaming_ = false;
  bool header_ = false;  // its next message begins with COPY's header
  uint64_t asked_ = 0;   // the rows it asked for
  uint64_t got_ = 0;     // and those that came so far
  size_t piece_bytes_;   // what the next piece aims to bring
  uint64_t rows_ = 0;    // rows that came so far, in all pieces
  uint64_t bytes_ = 0;   // and their bytes

  // The row handed out: in libpq's message (freed at the next Advance) or in held_.
  char* message_ = nullptr;
  std::string_view row_;
  Span fields_[2];

  // Rows taken in by GiveBack, one after another, handed out before any other.
  std::string held_;
  std::vector<std::pair<size_t, size_t>> held_rows_;  // where each lies in held_
  size_t held_next_ = 0;
  Error failed_;  // the failure GiveBack met, reported after the held rows
};

// A view's rows in key order, over a reader of them.
std::unique_ptr<EntryCursor> EntryCursorOver(std::unique_ptr<CopyReader> reader);

}  // namespace store
