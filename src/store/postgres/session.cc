#include "store/postgres/session.h"

#include <libpq-fe.h>

#include <utility>

#include "store/postgres/postgres_errors.h"

namespace store {

Session::~Session() { PQfinish(conn_); }

PGconn* Session::Idle() {
  if (ahead_ != nullptr) ahead_->GiveBack();
  return conn_;
}

PGconn* Session::Quiet() {
  Idle();
  if (end_held_copy_) end_held_copy_();
  return conn_;
}

Error Session::Exec(const char* sql, Result* out) {
  Result r(PQexec(Quiet(), sql));
  const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Note(Fail(r.get()));
  if (out != nullptr) *out = std::move(r);
  return Error();
}

Error Session::Run(StatementId id, const Params& params, Result* out) {
  return RunText(StatementText(id), params, out);
}

Error Session::RunText(const char* sql, const Params& params, Result* out) {
  Result r(PQexecParams(Quiet(), sql, params.count(), nullptr, params.values(), params.lengths(),
                        params.formats(), 1));
  return Finish(std::move(r), out);
}

Error Session::Finish(Result r, Result* out) {
  const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return Note(Fail(r.get()));
  if (out != nullptr) *out = std::move(r);
  return Error();
}

Error Session::Fail(const PGresult* r) {
  return StatementFailure(shown_, StatementFactsOf(r, conn_),
                          {transaction_->in_write, &transaction_->failed});
}

Error Session::FailOrTwice(const PGresult* r) {
  return LoadFailure(shown_, StatementFactsOf(r, conn_),
                     {transaction_->in_write, &transaction_->failed});
}

Error Session::Note(Error e) {
  Transaction& t = *transaction_;
  if (e && (t.in_write || t.in_read) && !t.failed) t.failed = e;
  return e;
}

Error Session::UndoableRun(const std::function<Error()>& run) {
  if (Error e = Exec("SAVEPOINT viewlist_run")) return e;
  const Error before = transaction_->failed;
  Error e = run();
  if (e.code() == kDamaged && PQstatus(conn_) == CONNECTION_OK) {
    Result undone(PQexec(Quiet(), "ROLLBACK TO SAVEPOINT viewlist_run"));
    if (undone != nullptr && PQresultStatus(undone.get()) == PGRES_COMMAND_OK) {
      transaction_->failed = before;
    }
  }
  if (PQtransactionStatus(conn_) == PQTRANS_INTRANS)
    IgnoreError(Exec("RELEASE SAVEPOINT viewlist_run"));
  return e;
}

}  // namespace store
