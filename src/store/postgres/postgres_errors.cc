#include "store/postgres/postgres_errors.h"

#include <libpq-fe.h>

namespace store {

std::string FirstLine(std::string_view message) {
  std::string_view text = message.substr(0, message.find('\n'));
  // libpq puts the address first ("connection to server on socket ... failed: reason"); the
  // reason is what tells, and the location is in the message already.
  const size_t failed = text.find(" failed: ");
  if (failed != std::string_view::npos) text.remove_prefix(failed + 9);
  for (std::string_view prefix : {"FATAL:  ", "ERROR:  "}) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

Error ConnectFailure(const std::string& shown, const ConnectFacts& facts) {
  const std::string_view all = facts.status == LinkStatus::kNone ? "out of memory" : facts.message;
  const std::string detail = shown + " (" + FirstLine(all) + ")";
  if (facts.needs_password) return Error(kLoginRefused, detail);
  if (all.find("database \"") != std::string_view::npos &&
      all.find("does not exist") != std::string_view::npos) {
    return Error(kDatabaseNotFound, shown + " (the server has no such database)");
  }
  for (std::string_view refusal :
       {"authentication failed", "no pg_hba.conf entry", "role \"", "password",
        "permission denied for database", "not permitted to log in", "certificate"}) {
    if (all.find(refusal) != std::string_view::npos) return Error(kLoginRefused, detail);
  }
  return Error(kServerUnreachable, detail);
}

Error StatementFailure(const std::string& shown, const StatementFacts& facts,
                       const StatementContext& context) {
  const std::string detail = shown + " (" + FirstLine(facts.primary.value_or(facts.message)) + ")";
  const std::string_view code = facts.sqlstate;
  // A statement refused because an earlier one failed: that one tells why.
  if (code == "25P02" && context.earlier != nullptr && *context.earlier) return *context.earlier;
  if (facts.status == LinkStatus::kBad || code.starts_with("08") || code == "57P01" ||
      code == "57P02" || code == "57P03") {
    return Error(kConnectionLost, detail);
  }
  if (code == "57014" || code == "40001") return Error(kCancelled, detail);
  if (code == "55P03" || code == "40P01") return Error(kBusy, detail);
  if (code == "25006") return Error(kReadOnly, shown + " (the server is a read-only standby)");
  if (code == "53100") return Error(kDiskFull, detail);
  if (code == "53200") return Error(kOutOfMemory);
  // No right to a table: a reader that may not write, or one that may not even read.
  if (code == "42501") return Error(context.in_write ? kReadOnly : kCannotOpen, detail);
  if (code.starts_with("XX00")) return Error(kDamaged, detail);
  if (code.starts_with("58")) return Error(kIoError, detail);
  return Error(kInternal, detail);
}

Error LoadFailure(const std::string& shown, const StatementFacts& facts,
                  const StatementContext& context) {
  return facts.sqlstate == "23505" ? EntryTwice(shown) : StatementFailure(shown, facts, context);
}

Error EntryTwice(const std::string& shown) {
  return Error(kDamaged, shown + " (a view index holds an entry twice)");
}

Error IndexRowTooShort(const std::string& shown) {
  return Error(kDamaged, shown + " (an index row too short)");
}

namespace {

LinkStatus StatusOf(const PGconn* conn) {
  if (conn == nullptr) return LinkStatus::kNone;
  switch (PQstatus(conn)) {
    case CONNECTION_OK:
      return LinkStatus::kOk;
    case CONNECTION_BAD:
      return LinkStatus::kBad;
    default:
      return LinkStatus::kOther;
  }
}

}  // namespace

ConnectFacts ConnectFactsOf(const PGconn* conn) {
  ConnectFacts facts;
  facts.status = StatusOf(conn);
  if (conn == nullptr) return facts;
  facts.message = PQerrorMessage(conn);
  facts.needs_password = PQconnectionNeedsPassword(conn) != 0;
  return facts;
}

StatementFacts StatementFactsOf(const PGresult* r, const PGconn* conn) {
  StatementFacts facts;
  if (r != nullptr) {
    if (const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE)) facts.sqlstate = state;
    if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) {
      facts.primary = primary;
    }
    facts.message = PQresultErrorMessage(r);
  } else {
    facts.message = PQerrorMessage(conn);
  }
  facts.status = StatusOf(conn);
  return facts;
}

}  // namespace store
