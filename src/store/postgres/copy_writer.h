// A binary COPY into one table, its tuples (copy_encoding.h) handed to libpq in pieces of about
// kCopyChunk: the first piece from the caller's thread, any later ones through a CopySender, so
// that the rows of a large COPY are built while the server takes in the ones before. Owned by
// whoever runs the COPY (the backend, for the COPY of new documents it holds open across calls
// and for rows into a view's existing partition; the schema, for a view's new one); it sends
// through that owner's Session, which outlives it, and between the COPY's start and its end
// nothing else goes over the connection. Ends the COPY, abandoned, when dropped open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/postgres/copy_encoding.h"
#include "store/postgres/copy_sender.h"
#include "store/postgres/session.h"

namespace store {

// Bytes of COPY data handed to libpq at once.
constexpr size_t kCopyChunk = size_t{1} << 20;

class CopyWriter {
 public:
  explicit CopyWriter(Session* session) : session_(session) {}
  ~CopyWriter() { Abandon(); }
  CopyWriter(const CopyWriter&) = delete;
  CopyWriter& operator=(const CopyWriter&) = delete;

  Error Begin(const char* sql);
  // Sends `sql` only with the first piece of data, or at End: a COPY that fails to start then
  // fails there, with its rows rather than before them.
  void BeginLater(std::string sql);
  Error Add(uint32_t view, const EntryRow& row) {
    AppendEntryTuple(&view, true, row, &buffer_);
    return buffer_.size() >= kCopyChunk ? Ship() : Error();
  }
  // For a COPY of (key, entry) or (key, entry, refs) alone.
  Error AddWithoutView(const EntryRow& row, bool with_refs) {
    AppendEntryTuple(nullptr, with_refs, row, &buffer_);
    return buffer_.size() >= kCopyChunk ? Ship() : Error();
  }
  Error AddDocument(uint32_t id, std::string_view body) {
    AppendDocumentTuple(id, body, &buffer_);
    return buffer_.size() >= kCopyChunk ? Ship() : Error();
  }
  Error End();
  // End in two halves: the rest of the rows and the end of the COPY sent, and the server's answer
  // collected later, so that the caller goes on with other work while the server takes the rows
  // in; nothing else may go over the connection in between.
  Error EndLater();
  Error Collect();
  // After a failure, ends the COPY so that the connection can be used again.
  void Abandon();

 private:
  Error Start();
  Error Ship();
  // Ends a COPY whose data could not all be sent, with the server's reason when it gave one.
  Error SendFailed();
  Session* session_;
  std::string later_;  // the statement that starts the COPY, when not yet sent
  std::string buffer_;
  std::unique_ptr<CopySender> sender_;  // from the second piece on
  bool open_ = false;
  bool ending_ = false;  // the end is sent and the answer not yet collected
};

}  // namespace store
