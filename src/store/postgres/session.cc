/*
 * Sends statements over a libpq connection, waits for their answers and turns failures into the
 * store's errors. A statement first checks whether the server has stopped answering, then has the
 * connection cleared of a fetch sent ahead or a held COPY, is sent asynchronously and has its
 * results collected. The connection sits in a Link shared by lender and borrower, so it closes
 * when the last of them lets go. Failures inside an open transaction are noted in the owner's
 * Transaction record, where the first one stays.
 */
#include "store/postgres/session.h"

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <utility>

#include "store/postgres/postgres_errors.h"

namespace store {

// One connection, closed with its last session, and the watch over waits for its answers.
struct Session::Link {
  explicit Link(PGconn* c) : conn(c) {}
  ~Link() { PQfinish(conn); }
  PGconn* const conn;
  std::atomic<bool> lent{false};
  std::unique_ptr<AnswerWatch> watch;  // made by the first wait with a bound
};

Session::Session(PGconn* conn, std::string shown, Transaction* transaction,
                 std::function<Error(PGconn**)> reconnect)
    : link_(std::make_shared<Link>(conn)),
      reconnect_(std::move(reconnect)),
      shown_(std::move(shown)),
      transaction_(transaction) {}

// No reconnect function is passed on: lent() is false for a borrower, so its conn() uses the
// shared link and has no need of another connection.
Session::Session(Session* lender, Transaction* transaction)
    : link_(lender->link_),
      borrower_(true),
      shown_(lender->shown_),
      transaction_(transaction),
      answer_timeout_(lender->answer_timeout_) {
  link_->lent = true;
}

Session::~Session() {
  if (!borrower_) return;  // the link closes the connection with its last session
  // The lender's waits are its own again.
  if (shared_stop_ != nullptr && link_->watch != nullptr) link_->watch->ShareStop(nullptr);
  // A fetch still on its way has to be given back first, or the ROLLBACK below could not be sent.
  Idle();
  PGconn* c = link_->conn;
  if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE) {
    Collect(PQsendQuery(c, "ROLLBACK") == 1);
  }
  link_->lent = false;
}

// Both sessions see the flag in the shared link, but it counts for the lender alone.
bool Session::lent() const { return !borrower_ && link_->lent; }

PGconn* Session::conn() {
  if (lent()) {
    // The borrower keeps the connection it has; this session goes on over another.
    PGconn* fresh = nullptr;
    reconnect_failed_ = reconnect_
                            ? reconnect_(&fresh)
                            : Error(kInternal, shown_ + " (its connection is lent to a reader)");
    if (reconnect_failed_) return nullptr;
    // Dropping the old link here does not close it, since the borrower still holds it. The new
    // link starts with no watch; watch() makes one and hands it the shared stop again.
    link_ = std::make_shared<Link>(fresh);
  }
  return link_->conn;
}

Error Session::NoConnection() { return Note(reconnect_failed_); }

AnswerWatch* Session::watch() {
  if (answer_timeout_.count() <= 0) return nullptr;
  if (link_->watch == nullptr) {
    link_->watch = std::make_unique<AnswerWatch>(link_->conn);
    if (shared_stop_ != nullptr) link_->watch->ShareStop(shared_stop_);
  }
  return link_->watch.get();
}

void Session::ShareStop(std::shared_ptr<std::atomic<bool>> stop) {
  shared_stop_ = std::move(stop);
  if (link_->watch != nullptr) link_->watch->ShareStop(shared_stop_);
}

PGresult* Session::NextResult() {
  AnswerWatch* w = watch();
  return w != nullptr ? w->NextResult(link_->conn, answer_timeout_) : PQgetResult(link_->conn);
}

int Session::NextCopyData(char** buffer) {
  AnswerWatch* w = watch();
  return w != nullptr ? w->NextCopyData(link_->conn, buffer, answer_timeout_)
                      : PQgetCopyData(link_->conn, buffer, 0);
}

// Reads until libpq has no more results, because a connection takes no new statement before that;
// each result frees the one before it.
Result Session::Collect(bool sent) {
  if (!sent) return Result();
  Result last;
  while (PGresult* r = NextResult()) {
    last.reset(r);
    const ExecStatusType status = PQresultStatus(r);
    // During a COPY, PQgetResult would give the same status again and again, so the loop must end
    // here.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
        PQstatus(link_->conn) == CONNECTION_BAD) {
      break;
    }
  }
  return last;
}

PGconn* Session::Idle() {
  if (ahead_ != nullptr) ahead_->GiveBack();
  return conn();
}

PGconn* Session::Quiet() {
  Idle();
  if (end_held_copy_) end_held_copy_();
  return conn();
}

Error Session::Exec(const char* sql, Result* out) {
  if (Error e = Stopped()) return Note(e);
  PGconn* c = Quiet();
  if (c == nullptr) return NoConnection();
  // A null result, from a failed send, counts as a fatal error. So does a COPY status, which means
  // a COPY cannot be started through here.
  Result r(Collect(PQsendQuery(c, sql) == 1));
  const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Note(Fail(r.get()));
  if (out != nullptr) *out = std::move(r);
  return Error();
}

Error Session::Run(StatementId id, const Params& params, Result* out) {
  return RunText(StatementText(id), params, out);
}

Error Session::RunText(const char* sql, const Params& params, Result* out) {
  if (Error e = Stopped()) return Note(e);
  PGconn* c = Quiet();
  if (c == nullptr) return NoConnection();
  Result r(Collect(PQsendQueryParams(c, sql, params.count(), nullptr, params.values(),
                                     params.lengths(), params.formats(), 1) == 1));
  return Finish(std::move(r), out);
}

Error Session::Finish(Result r, Result* out) {
  const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Note(Fail(r.get()));
  if (out != nullptr) *out = std::move(r);
  return Error();
}

Error Session::Fail(const PGresult* r) {
  if (Error e = Stopped()) return e;
  // While the connection is lent, its state and last message belong to the borrower's work, so
  // none is passed.
  return StatementFailure(shown_, StatementFactsOf(r, lent() ? nullptr : link_->conn),
                          {transaction_->in_write, &transaction_->failed});
}

Error Session::FailOrTwice(const PGresult* r) {
  if (Error e = Stopped()) return e;
  return LoadFailure(shown_, StatementFactsOf(r, lent() ? nullptr : link_->conn),
                     {transaction_->in_write, &transaction_->failed});
}

Error Session::Stopped() const {
  const AnswerWatch* w = link_->watch.get();
  if (w != nullptr && w->stopped()) return StoppedAnswering(shown_, w->stopped_after());
  const bool others = shared_stop_ != nullptr && shared_stop_->load();
  return others ? StoppedAnswering(shown_, answer_timeout_) : Error();
}

Error Session::Note(Error e) {
  Transaction& t = *transaction_;
  if (e && (t.in_write || t.in_read) && !t.failed) t.failed = e;
  return e;
}

// For example, with no earlier failure, a key met twice gives kDamaged and is noted; the rollback
// succeeds, the record is empty again, the savepoint is released, and the caller still gets
// kDamaged.
Error Session::UndoableRun(const std::function<Error()>& run) {
  if (Error e = Exec("SAVEPOINT viewlist_run")) return e;
  const Error before = transaction_->failed;
  Error e = run();
  if (e.code() == kDamaged && PQstatus(conn()) == CONNECTION_OK) {
    Result undone(PQexec(Quiet(), "ROLLBACK TO SAVEPOINT viewlist_run"));
    if (undone != nullptr && PQresultStatus(undone.get()) == PGRES_COMMAND_OK) {
      transaction_->failed = before;
    }
  }
  // Rolling back to a savepoint leaves it in place, so it is released after an undone run too. In
  // an aborted transaction the status is not PQTRANS_INTRANS, and the release is skipped.
  if (PQtransactionStatus(conn()) == PQTRANS_INTRANS)
    IgnoreError(Exec("RELEASE SAVEPOINT viewlist_run"));
  return e;
}

}  // namespace store
