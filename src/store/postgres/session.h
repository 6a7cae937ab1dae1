// One connection of the server backend and what goes over it: the statements; who else has the
// connection between calls (a cursor's fetch sent ahead, a COPY held open) and gives it back before
// a statement goes out; and the failures of statements, classified (postgres_errors.h) against the
// transaction the backend has open. The backend owns its session and the Transaction record, which
// it opens and ends; the session only notes a transaction's first failure in it. The backend's COPY
// writers, cursors and schema send through the session and must not outlive it.
//
// A session may lend its connection to a reader that has none of its own (a listing through a
// pool with no slot to spare): the borrower is a session on the same connection, and the lender
// takes a connection of its own again should it need one before the borrower is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "store/error.h"
#include "store/postgres/answer_wait.h"
#include "store/postgres/statements.h"

typedef struct pg_conn PGconn;

namespace store {

// The transaction the backend has open on a session, as its statements' failures see it.
struct Transaction {
  bool in_write = false;  // a write transaction is open
  bool in_read = false;   // a read transaction is open
  // The first failure inside the open transaction: the server has aborted it, and a commit must
  // not report success.
  Error failed;
};

class Session {
 public:
  // Something that has the connection between calls, and gives it back when asked.
  class Holder {
   public:
    virtual void GiveBack() = 0;

   protected:
    ~Holder() = default;
  };

  // Takes `conn`, named `shown` in messages (the location without its password); `transaction`
  // is the owner's, and outlives the session. `reconnect` opens another connection like it, for
  // when this one is lent and the session needs one; without it, the session fails meanwhile.
  Session(PGconn* conn, std::string shown, Transaction* transaction,
          std::function<Error(PGconn**)> reconnect = {});
  // A session on the connection of `lender`, which must have no transaction, fetch or COPY open
  // on it: the lender's own statements go over a connection of its own until this session ends,
  // which gives the connection back out of any transaction (rolled back).
  Session(Session* lender, Transaction* transaction);
  // Closing the connection ends whatever transaction it had open.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The connection; for a lender whose connection is out, first one of its own again (null when
  // none could be had: the statements then report why).
  PGconn* conn();
  const std::string& shown() const { return shown_; }
  // Whether the connection is lent to another session now.
  bool lent() const;

  // How long one wait for the server may last (without a bound until this is called; a borrower
  // starts with its lender's). A wait that runs out ends the connection: every statement after it
  // fails at once.
  void SetAnswerTimeout(AnswerTimeout timeout) { answer_timeout_ = timeout; }
  // libpq's next result of the statement on its way, waited for within the answer timeout.
  PGresult* NextResult();
  // The next row of the COPY on its way (PQgetCopyData), waited for likewise.
  int NextCopyData(char** buffer);
  // What the waits for the connection's answers go through; null while they have no bound.
  AnswerWatch* watch();
  AnswerTimeout answer_timeout() const { return answer_timeout_; }
  // For sessions on one server that read one view together (a read group): once a wait of one of
  // them runs out, the server has stopped answering them all, so their waits are given up within
  // a second and their statements fail at once, as that one's did, rather than each waiting out
  // its bound again (AnswerWatch::ShareStop).
  void ShareStop(std::shared_ptr<std::atomic<bool>> stop);

  // The cursor whose fetch was sent ahead and not yet collected; null when none.
  void SetAhead(Holder* cursor) { ahead_ = cursor; }
  const Holder* ahead() const { return ahead_; }
  // What ends the COPY held open from one call to the next, when there is one (the backend's COPY
  // of new documents).
  void SetEndHeldCopy(std::function<void()> end) { end_held_copy_ = std::move(end); }
  // The connection once no cursor's fetch is on its way: for starting the held COPY.
  PGconn* Idle();
  // The connection once no cursor's fetch is on its way and no COPY is held open: for sending a
  // statement. The held COPY's failure, if any, is the transaction's first (Note), and so what
  // later statements report.
  PGconn* Quiet();

  // Runs a statement without parameters; it succeeds with rows or without.
  Error Exec(const char* sql, Result* out = nullptr);
  // Runs one of the store's statements with binary parameters and results, as an unnamed
  // statement: a named one would outlive its transaction in a server session that a pooler in
  // transaction mode hands to other clients, and another of our connections given that session
  // would find the name taken.
  Error Run(StatementId id, const Params& params, Result* out = nullptr);
  // The same for a statement sent with its text.
  Error RunText(const char* sql, const Params& params, Result* out = nullptr);

  // The store's error for a failed result (or for none, when libpq could not even send).
  Error Fail(const PGresult* r);
  // The same where a key met twice is damage: loading or keying a view's rows.
  Error FailOrTwice(const PGresult* r);
  // Remembers the first failure inside a transaction: the server has aborted it, and a commit
  // must not report success.
  Error Note(Error e);

  // A duplicate key in a run of rows undoes that run alone, as the file store's statements do,
  // and leaves the transaction usable; any other failure aborts it.
  Error UndoableRun(const std::function<Error()>& run);

  // A cursor name not used before on this connection.
  std::string NewCursorName() { return "viewlist_cursor_" + std::to_string(++cursors_); }

 private:
  struct Link;
  Error Finish(Result r, Result* out);
  // The last result of what was just sent, as PQexec gives it; null when nothing could be sent.
  Result Collect(bool sent);
  // The failure of a statement that had no connection to go on.
  Error NoConnection();
  // The failure of every statement once a wait for the connection's answer ran out, or one of
  // the group's that shares its stop.
  Error Stopped() const;

  std::shared_ptr<Link> link_;  // the connection, shared with a borrower while it is lent
  bool borrower_ = false;
  std::function<Error(PGconn**)> reconnect_;
  Error reconnect_failed_;
  std::string shown_;
  Transaction* transaction_;
  Holder* ahead_ = nullptr;  // whose fetch was sent ahead and not yet collected
  std::function<void()> end_held_copy_;
  uint64_t cursors_ = 0;
  AnswerTimeout answer_timeout_{0};
  std::shared_ptr<std::atomic<bool>> shared_stop_;  // null outside a read group
};

}  // namespace store
