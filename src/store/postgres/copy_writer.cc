/*
 * Takes a binary COPY from its statement to the server's answer: Start sends the statement, rows
 * gather in a buffer that Ship passes to a CopySender once it holds a chunk, and EndLater sends
 * the rest with the trailer. A COPY that never fills a chunk needs no sender. The flags open_ and
 * ending_ record how far the COPY has come, which tells Abandon what the connection still needs.
 */
#include "store/postgres/copy_writer.h"

#include <libpq-fe.h>

#include <utility>

namespace store {

Error CopyWriter::Begin(const char* sql) {
  BeginLater(sql);
  return Start();
}

void CopyWriter::BeginLater(std::string sql) {
  later_ = std::move(sql);
  // The size is checked only after a whole row is appended, so the extra quarter takes the
  // overshoot: past a chunk of 1 MiB, 256 KiB of a last row fit without reallocation.
  buffer_.reserve(kCopyChunk + kCopyChunk / 4);
  buffer_.clear();
  AppendCopyHeader(&buffer_);
}

Error CopyWriter::Start() {
  // Empty once the statement has been taken for sending, so Ship can call this before every piece.
  if (later_.empty()) return Error();
  const std::string sql = std::move(later_);
  later_.clear();
  Result r(PQexec(session_->Idle(), sql.c_str()));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) {
    buffer_ = std::string();
    return session_->Note(session_->Fail(r.get()));
  }
  open_ = true;
  return Error();
}

Error CopyWriter::Ship() {
  if (Error e = Start()) return e;
  if (sender_ == nullptr) {
    // A COPY of one piece is sent whole at its end, without a thread.
    sender_ = std::make_unique<CopySender>(session_->conn());
  }
  if (!sender_->Send(&buffer_)) return SendFailed();
  return Error();
}

Error CopyWriter::SendFailed() {
  // Joins the thread first, since the calls below use the connection it was sending on.
  if (sender_ != nullptr) sender_->Stop();
  open_ = false;
  buffer_.clear();
  // The server may have refused the rows already (and said why); otherwise the connection went.
  PQputCopyEnd(session_->conn(), "abandoned");
  Error result;
  // Reads on to null even after an error is found, because libpq accepts no new command before
  // that.
  while (PGresult* raw = PQgetResult(session_->conn())) {
    Result r(raw);
    if (PQresultStatus(raw) == PGRES_FATAL_ERROR && !result) result = session_->FailOrTwice(raw);
  }
  if (!result) result = session_->Fail(nullptr);
  return session_->Note(result);
}

Error CopyWriter::End() {
  if (Error e = EndLater()) return e;
  return Collect();
}

Error CopyWriter::EndLater() {
  if (Error e = Start()) return e;
  AppendCopyTrailer(&buffer_);
  if (sender_ != nullptr) {
    if (!sender_->Send(&buffer_) || !sender_->Finish()) return SendFailed();
  } else if (PQputCopyData(session_->conn(), buffer_.data(), static_cast<int>(buffer_.size())) !=
             1) {
    return SendFailed();
  }
  buffer_ = std::string();
  open_ = false;
  if (PQputCopyEnd(session_->conn(), nullptr) != 1) return session_->Note(session_->Fail(nullptr));
  ending_ = true;
  return Error();
}

Error CopyWriter::Collect() {
  // Without an end sent by EndLater there is no answer to wait for, so a repeated call does
  // nothing.
  if (!ending_) return Error();
  ending_ = false;
  Error result;
  while (PGresult* raw = PQgetResult(session_->conn())) {
    Result r(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && !result) {
      result = session_->Note(session_->FailOrTwice(raw));
    }
  }
  return result;
}

void CopyWriter::Abandon() {
  if (sender_ != nullptr) sender_->Stop();
  buffer_ = std::string();
  later_.clear();
  // The end has already gone out here, so only answers are read; EndLater cleared open_, which
  // skips the second half.
  if (ending_) {
    ending_ = false;
    while (PGresult* raw = PQgetResult(session_->conn())) PQclear(raw);
  }
  if (!open_) return;
  open_ = false;
  PQputCopyEnd(session_->conn(), "abandoned");
  while (PGresult* raw = PQgetResult(session_->conn())) PQclear(raw);
}

}  // namespace store
