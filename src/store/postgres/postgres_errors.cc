#include "store/postgres/postgres_errors.h"

#include <libpq-fe.h>

#include <initializer_list>
#include <regex>
#include <vector>

namespace store {

namespace {

// A line's text after libpq's address ("connection to server on socket ... failed: reason").
std::string_view AfterAddress(std::string_view line) {
  const size_t failed = line.find(" failed: ");
  if (failed != std::string_view::npos) line.remove_prefix(failed + 9);
  return line;
}

// A reason without a leading severity and without trailing spaces or carriage returns.
std::string ShownReason(std::string_view text) {
  for (std::string_view prefix : {"FATAL:  ", "ERROR:  "}) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string FirstLine(std::string_view message) {
  // The reason is what tells; the location is in the message already.
  return ShownReason(AfterAddress(message.substr(0, message.find('\n'))));
}

namespace {

// One attempt of a connection, as libpq words it: "connection to server <where> failed: <reason>",
// one line for each host and address it tried. `where` is empty for libpq's failures that name no
// address (a host name that does not resolve, a parameter it does not take).
struct Attempt {
  std::string where;
  std::string raw;     // the reason's first line as libpq gave it, a server's severity first
  std::string reason;  // the same as messages show it (FirstLine)
};

// The address is taken apart by its own structure (a quoted socket path, or a quoted host with
// an optional address in brackets and a port), never by searching the reason, so that a host or
// folder named like a reason is not taken for one.
const std::regex kAttemptLine(
    R"re(^connection to server ((?:on socket "[^"]*")|(?:at "[^"]*"(?: \([^)]*\))?, port [0-9]+)) failed: (.*)$)re");

std::vector<Attempt> AttemptsOf(const std::string_view whole) {
  std::vector<Attempt> attempts;
  std::string_view message = whole;
  while (!message.empty()) {
    const size_t end = message.find('\n');
    const std::string line(message.substr(0, end));
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    std::smatch m;
    if (std::regex_match(line, m, kAttemptLine)) {
      attempts.push_back({m[1].str(), m[2].str(), ShownReason(m[2].str())});
    }
  }
  if (attempts.empty()) {
    const std::string_view first = AfterAddress(whole.substr(0, whole.find('\n')));
    attempts.push_back({"", std::string(first), ShownReason(first)});
  }
  return attempts;
}

// The server's own answer, which libpq gives after its severity ("FATAL:  "); anything else is
// libpq's: the server was not reached, or was and did not meet what the location asks.
bool ServerAnswered(const std::string& raw_reason) {
  static const std::regex severity(R"(^[A-Z]+:  )");
  return std::regex_search(raw_reason, severity);
}

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> heads) {
  for (std::string_view head : heads) {
    if (text.starts_with(head)) return true;
  }
  return false;
}

// What one attempt's reason means. Only the start of the reason is read, in the fixed forms
// the server and libpq give those failures.
uint16_t AttemptCode(const std::string& raw_reason, const std::string& reason) {
  if (ServerAnswered(raw_reason)) {
    static const std::regex missing_database(R"(^database ".*" does not exist$)");
    static const std::regex role(R"(^role ".*" (does not exist|is not permitted to log in)$)");
    static const std::regex failed_for_user(R"(^[A-Za-z0-9 -]+ authentication failed for user )");
    if (std::regex_search(reason, missing_database)) return kDatabaseNotFound;
    if (std::regex_search(reason, role) || std::regex_search(reason, failed_for_user) ||
        StartsWithAny(reason, {"no pg_hba.conf entry for ", "pg_hba.conf rejects connection for ",
                               "permission denied for database "})) {
      return kLoginRefused;
    }
    // Every connection the server, a role or a database may have is in use (53300), or a
    // pooler's clients are as many as it takes.
    if (StartsWithAny(
            reason,
            {"sorry, too many clients already", "remaining connection slots are reserved for ",
             "too many connections for role ", "too many connections for database ",
             "no more connections allowed (max_client_conn)"})) {
      return kServerFull;
    }
    // A server starting up or shutting down, a database closed to connections.
    return kConnectionRefused;
  }
  if (StartsWithAny(reason, {"fe_sendauth: "})) return kLoginRefused;
  if (StartsWithAny(
          reason,
          {"SSL error: ", "SSL SYSCALL error: ", "server does not support SSL",
           "server certificate for ", "root certificate file ",
           "could not read root certificate file ", "could not open certificate file ",
           "could not read certificate file ", "could not load private key file ",
           "certificate present, but not private key file ", "GSSAPI encryption required"})) {
    return kConnectionRefused;
  }
  // The server took the connection but is not the kind target_session_attrs asks for: a standby
  // where a write needs the primary (every host in a failover), or the other way round.
  if (StartsWithAny(reason,
                    {"session is read-only", "session is not read-only",
                     "server is in hot standby mode", "server is not in hot standby mode"})) {
    return kConnectionRefused;
  }
  return kServerUnreachable;
}

// Of several attempts, the one that tells most: a server that answered over one that did not.
int Weight(uint16_t code) {
  switch (code) {
    case kDatabaseNotFound:
      return 4;
    case kLoginRefused:
      return 3;
    case kServerFull:
      return 2;
    case kConnectionRefused:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Error ConnectFailure(const std::string& shown, const ConnectFacts& facts) {
  if (facts.status == LinkStatus::kNone) {
    return Error(kServerUnreachable, shown + " (out of memory)");
  }
  const std::vector<Attempt> attempts = AttemptsOf(facts.message);
  uint16_t code = kServerUnreachable;
  std::string reasons;
  for (const Attempt& attempt : attempts) {
    const uint16_t own = AttemptCode(attempt.raw, attempt.reason);
    if (Weight(own) > Weight(code)) code = own;
    if (!reasons.empty()) reasons += "; ";
    // Several attempts: each named by its host, since each may fail for a reason of its own.
    if (attempts.size() > 1) reasons += attempt.where + ": ";
    reasons += attempt.reason;
  }
  if (facts.needs_password) code = kLoginRefused;
  if (code == kDatabaseNotFound) return Error(code, shown + " (the server has no such database)");
  return Error(code, shown + " (" + reasons + ")");
}

Error StatementFailure(const std::string& shown, const StatementFacts& facts,
                       const StatementContext& context) {
  const std::string detail = shown + " (" + FirstLine(facts.primary.value_or(facts.message)) + ")";
  const std::string_view code = facts.sqlstate;
  // A statement refused because an earlier one failed: that one tells why.
  if (code == "25P02" && context.earlier != nullptr && *context.earlier) return *context.earlier;
  // A standby cancels a read, or ends its session, when replaying the primary's changes would
  // remove rows the read may still see. A read-only transaction meets no serialization failure
  // on a primary, so there 40001 is that conflict.
  if (code == "40001" && !context.in_write) {
    return Error(facts.status == LinkStatus::kBad ? kConnectionLost : kCancelled,
                 shown + " (" + FirstLine(facts.primary.value_or(facts.message)) +
                     "; the standby's hot_standby_feedback = on avoids such conflicts)");
  }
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

Error IndexRowTooLong(const std::string& shown, uint64_t bytes) {
  return Error(kDamaged, shown + " (an index row of " + std::to_string(bytes) +
                             " bytes, longer than any entry)");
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
