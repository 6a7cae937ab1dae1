// The server backend's failures: what libpq and the server say of a connection that could not be
// made or of a statement that failed, turned into the store's Error. The classifiers are pure
// functions of facts (libpq's texts, its connection status, the SQLSTATE) that the *FactsOf
// functions gather from libpq, so that tests/store/postgres_errors_test.cc checks them against a
// table of libpq messages and SQLSTATEs without a server. The callers own the PGconn and PGresult
// that the facts point into; the facts are read, never kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace store {

// A connection's PQstatus, as far as the classifiers look at it.
enum class LinkStatus {
  kNone,   // libpq made no connection object at all (it ran out of memory)
  kOk,     // CONNECTION_OK
  kBad,    // CONNECTION_BAD: the connection could not be made, or it went away
  kOther,  // a connection still being made, which the blocking calls used here never leave
};

// What libpq tells of a connection it could not make.
struct ConnectFacts {
  LinkStatus status = LinkStatus::kBad;
  std::string_view message;     // PQerrorMessage: all its lines, one failure or more per host
  bool needs_password = false;  // PQconnectionNeedsPassword
};

// What libpq and the server tell of a statement that failed.
struct StatementFacts {
  std::string_view sqlstate;                // PG_DIAG_SQLSTATE; empty when there is none
  std::optional<std::string_view> primary;  // PG_DIAG_MESSAGE_PRIMARY, when the result has one
  // Otherwise the reason comes from this: the result's whole error message, or the connection's
  // when libpq gave no result at all.
  std::string_view message;
  LinkStatus status = LinkStatus::kOk;  // the connection's PQstatus after the failure
};

// What a statement's failure means beyond its facts: the transaction it ran in.
struct StatementContext {
  bool in_write = false;           // a write transaction is open
  const Error* earlier = nullptr;  // the open transaction's first failure, when it had one
};

// The first line of a server or libpq message: without the address libpq puts before a
// connection's reason ("connection to server ... failed: "), without a leading severity
// ("FATAL:  ", "ERROR:  ") and without trailing spaces or carriage returns.
std::string FirstLine(std::string_view message);

// Why a connection to `shown` (the location as messages name it) could not be made. libpq keeps
// no code for it, only its message: kDatabaseNotFound, kLoginRefused, kServerFull,
// kConnectionRefused or kServerUnreachable.
Error ConnectFailure(const std::string& shown, const ConnectFacts& facts);

// The store's error for a failed statement on `shown`, mostly by its SQLSTATE. A statement
// refused because the transaction failed earlier (25P02) reports that earlier failure.
Error StatementFailure(const std::string& shown, const StatementFacts& facts,
                       const StatementContext& context);
// The same for a statement that loads or keys a view's rows, where a key met twice (23505,
// unique_violation) is damage: EntryTwice.
Error LoadFailure(const std::string& shown, const StatementFacts& facts,
                  const StatementContext& context);

// The backend's own findings of damage in what the server holds.
Error EntryTwice(const std::string& shown);        // a view index holds an entry twice
Error IndexRowTooShort(const std::string& shown);  // an index row too short for its payload
// An index row of `bytes` bytes, longer than any entry a listing takes: refused unread.
Error IndexRowTooLong(const std::string& shown, uint64_t bytes);

// The facts of a failed connection; `conn` may be null (libpq made none).
ConnectFacts ConnectFactsOf(const PGconn* conn);
// The facts of a failed statement: its result `r`, or null when libpq gave none.
StatementFacts StatementFactsOf(const PGresult* r, const PGconn* conn);

}  // namespace store
