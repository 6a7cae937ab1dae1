// The server backend's failure classifiers, without a server: tables of what libpq says of a
// connection it could not make, and of the SQLSTATEs and messages of failed statements, each
// with the Error it becomes. Some rows pin what the classifiers do now rather than what would be
// best (marked "as it is"); a change to the classification changes those rows on purpose. The
// answer timeout's setting is read by a pure function too, checked here from its texts.
#include "store/postgres/postgres_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/postgres/answer_wait.h"

namespace store {
namespace {

const std::string kShown = "postgresql://sales@db1.example/orders";

std::string Detail(const std::string& reason) { return kShown + " (" + reason + ")"; }

TEST(PgErrorsTest, FirstLineKeepsTheReasonAlone) {
  const struct {
    const char* message;
    const char* line;
  } cases[] = {
      {"", ""},
      {"ERROR:  relation \"viewlist.meta\" does not exist\nLINE 1: SELECT value FROM "
       "viewlist.meta\n",
       "relation \"viewlist.meta\" does not exist"},
      {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
       "abnormally\n\tbefore or while processing the request.\n",
       "server closed the connection unexpectedly"},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  database \"orders\" "
       "does not exist\n",
       "database \"orders\" does not exist"},
      // Only the first " failed: " is the address's end, and only on the first line.
      {"connection to server at \"db1\" (192.0.2.10), port 5432 failed: could not send SSL "
       "negotiation packet failed: x\n",
       "could not send SSL negotiation packet failed: x"},
      {"no connection to the server\nconnection to server at \"db2\" failed: refused\n",
       "no connection to the server"},
      // Each severity at most once, FATAL before ERROR.
      {"FATAL:  ERROR:  both", "both"},
      {"ERROR:  FATAL:  both", "FATAL:  both"},
      {"WARNING:  kept", "WARNING:  kept"},
      {"  leading spaces stay, trailing go  \r\n", "  leading spaces stay, trailing go"},
      {"carriage return \r \r", "carriage return"},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstLine(c.message), c.line) << c.message;
}

TEST(PgErrorsTest, ConnectionFailuresFromLibpqMessages) {
  const struct {
    LinkStatus status;
    const char* message;
    bool needs_password;
    uint16_t code;
    const char* reason;  // the detail's reason; null for kDatabaseNotFound's fixed one
  } cases[] = {
      {LinkStatus::kBad,
       "connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: No such file or "
       "directory\n\tIs the server running locally and accepting connections on that socket?\n",
       false, kServerUnreachable, "No such file or directory"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: Connection "
       "refused\n\tIs the server running on that host and accepting TCP/IP connections?\n",
       false, kServerUnreachable, "Connection refused"},
      {LinkStatus::kBad,
       "could not translate host name \"db1.example\" to address: Name or service not known\n",
       false, kServerUnreachable,
       "could not translate host name \"db1.example\" to address: Name or service not known"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: timeout expired\n",
       false, kServerUnreachable, "timeout expired"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  the database system "
       "is starting up\n",
       false, kConnectionRefused, "the database system is starting up"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: FATAL:  sorry, too "
       "many clients already\n",
       false, kServerFull, "sorry, too many clients already"},
      // The other forms of 53300 at login, and a pooler's own limit on its clients.
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  remaining "
       "connection slots are reserved for non-replication superuser connections\n",
       false, kServerFull,
       "remaining connection slots are reserved for non-replication superuser connections"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  remaining "
       "connection slots are reserved for roles with the SUPERUSER attribute\n",
       false, kServerFull,
       "remaining connection slots are reserved for roles with the SUPERUSER "
       "attribute"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  too many "
       "connections for role \"sales\"\n",
       false, kServerFull, "too many connections for role \"sales\""},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  too many "
       "connections for database \"orders\"\n",
       false, kServerFull, "too many connections for database \"orders\""},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/pooler/.s.PGSQL.6432\" failed: ERROR:  no more "
       "connections allowed (max_client_conn)\n",
       false, kServerFull, "no more connections allowed (max_client_conn)"},
      // Words of that kind said by no server are no such answer.
      {LinkStatus::kBad,
       "connection to server on socket \"/srv/too many clients/.s.PGSQL.5432\" failed: No such "
       "file or directory\n",
       false, kServerUnreachable, "No such file or directory"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  database \"orders\" "
       "is not currently accepting connections\n",
       false, kConnectionRefused, "database \"orders\" is not currently accepting connections"},
      // Only the reason is read: a host or socket folder named like a refusal is still no answer.
      {LinkStatus::kBad,
       "connection to server on socket \"/srv/password_login/certificate/.s.PGSQL.5432\" failed: "
       "No such file or directory\n\tIs the server running locally and accepting connections on "
       "that socket?\n",
       false, kServerUnreachable, "No such file or directory"},
      {LinkStatus::kBad,
       "connection to server at \"password.example\" (192.0.2.10), port 5432 failed: Connection "
       "refused\n",
       false, kServerUnreachable, "Connection refused"},
      {LinkStatus::kBad, "invalid URI query parameter: \"sslmod\"\n", false, kServerUnreachable,
       "invalid URI query parameter: \"sslmod\""},
      // libpq before version 14 put no address first.
      {LinkStatus::kBad,
       "could not connect to server: Connection refused\n\tIs the server running on host \"db1\" "
       "(192.0.2.10) and accepting\n\tTCP/IP connections on port 5432?\n",
       false, kServerUnreachable, "could not connect to server: Connection refused"},
      {LinkStatus::kBad, "Connection refused \r\n", false, kServerUnreachable,
       "Connection refused"},
      {LinkStatus::kNone, "", false, kServerUnreachable, "out of memory"},

      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  database \"orders\" "
       "does not exist\n",
       false, kDatabaseNotFound, nullptr},
      // Every host's failure is in the message, each named by its host; a server that answered
      // tells more than one that did not.
      {LinkStatus::kBad,
       "connection to server at \"db1\" (192.0.2.10), port 5432 failed: Connection refused\n\tIs "
       "the server running on that host and accepting TCP/IP connections?\nconnection to server "
       "at \"db2\" (192.0.2.11), port 5432 failed: FATAL:  database \"orders\" does not exist\n",
       false, kDatabaseNotFound, nullptr},
      {LinkStatus::kBad,
       "connection to server at \"db1\" (192.0.2.10), port 5432 failed: Connection refused\n"
       "connection to server at \"db2\" (192.0.2.11), port 5432 failed: FATAL:  password "
       "authentication failed for user \"sales\"\n",
       false, kLoginRefused,
       "at \"db1\" (192.0.2.10), port 5432: Connection refused; at \"db2\" (192.0.2.11), port "
       "5432: password authentication failed for user \"sales\""},
      {LinkStatus::kBad,
       "connection to server on socket \"/run/a/.s.PGSQL.5432\" failed: No such file or "
       "directory\n\tIs the server running locally and accepting connections on that socket?\n"
       "connection to server at \"db1\", port 5433 failed: timeout expired\n"
       "connection to server at \"db2\" (192.0.2.11), port 5432 failed: FATAL:  sorry, too many "
       "clients already\n",
       false, kServerFull,
       "on socket \"/run/a/.s.PGSQL.5432\": No such file or directory; at \"db1\", port 5433: "
       "timeout expired; at \"db2\" (192.0.2.11), port 5432: sorry, too many clients already"},

      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: FATAL:  password "
       "authentication failed for user \"sales\"\n",
       false, kLoginRefused, "password authentication failed for user \"sales\""},
      {LinkStatus::kBad, "FATAL:  password authentication failed for user \"sales\"\n", false,
       kLoginRefused, "password authentication failed for user \"sales\""},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: fe_sendauth: no password "
       "supplied\n",
       true, kLoginRefused, "fe_sendauth: no password supplied"},
      // Asked for a password: refused, whatever the message says.
      {LinkStatus::kBad, "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: x\n", true,
       kLoginRefused, "x"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: FATAL:  no "
       "pg_hba.conf entry for host \"192.0.2.7\", user \"sales\", database \"orders\", no "
       "encryption\n",
       false, kLoginRefused,
       "no pg_hba.conf entry for host \"192.0.2.7\", user \"sales\", database \"orders\", no "
       "encryption"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  role \"sales\" does "
       "not exist\n",
       false, kLoginRefused, "role \"sales\" does not exist"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  permission denied "
       "for database \"orders\"\nDETAIL:  User does not have CONNECT privilege.\n",
       false, kLoginRefused, "permission denied for database \"orders\""},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  role \"sales\" is "
       "not "
       "permitted to log in\n",
       false, kLoginRefused, "role \"sales\" is not permitted to log in"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: SSL error: "
       "certificate verify failed\n",
       false, kConnectionRefused, "SSL error: certificate verify failed"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: server does not "
       "support SSL, but SSL was required\n",
       false, kConnectionRefused, "server does not support SSL, but SSL was required"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: server "
       "certificate for \"localhost\" (and 1 other name) does not match host name "
       "\"db1.example\"\n",
       false, kConnectionRefused,
       "server certificate for \"localhost\" (and 1 other name) does not match host name "
       "\"db1.example\""},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: FATAL:  "
       "pg_hba.conf rejects connection for host \"192.0.2.7\", user \"sales\", database "
       "\"orders\", no encryption\n",
       false, kLoginRefused,
       "pg_hba.conf rejects connection for host \"192.0.2.7\", user \"sales\", database "
       "\"orders\", no encryption"},
      {LinkStatus::kBad,
       "connection to server at \"db1.example\" (192.0.2.10), port 5432 failed: root certificate "
       "file \"/home/sales/.postgresql/root.crt\" does not exist\nEither provide the file or "
       "change sslmode to disable server certificate verification.\n",
       false, kConnectionRefused,
       "root certificate file \"/home/sales/.postgresql/root.crt\" does not exist"},
      {LinkStatus::kBad,
       "connection to server at \"127.0.0.1\", port 5433 failed: session is read-only\n", false,
       kConnectionRefused, "session is read-only"},
      {LinkStatus::kBad,
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: server is not in hot "
       "standby mode\n",
       false, kConnectionRefused, "server is not in hot standby mode"},
      {LinkStatus::kBad,
       "could not translate host name \"password.example\" to address: Name or service not "
       "known\n",
       false, kServerUnreachable,
       "could not translate host name \"password.example\" to address: Name or service not "
       "known"},
  };
  for (const auto& c : cases) {
    const Error e = ConnectFailure(kShown, {c.status, c.message, c.needs_password});
    EXPECT_EQ(e.code(), c.code) << c.message;
    EXPECT_EQ(e.detail(), c.reason != nullptr ? Detail(c.reason)
                                              : kShown + " (the server has no such database)")
        << c.message;
  }
}

TEST(PgErrorsTest, NoConnectionObjectHasNoFacts) {
  const ConnectFacts facts = ConnectFactsOf(nullptr);
  EXPECT_EQ(facts.status, LinkStatus::kNone);
  EXPECT_TRUE(facts.message.empty());
  EXPECT_FALSE(facts.needs_password);
}

// What a transaction's earlier failure was, for the statements refused after it.
const Error kEarlier(kDiskFull, Detail("could not extend file \"base/16384/16390\""));

struct StatementCase {
  const char* sqlstate;
  const char* primary;  // null when the result has none
  const char* message;
  LinkStatus status;
  bool in_write;
  bool earlier;  // kEarlier failed before in the transaction
  uint16_t code;
  std::string detail;
};

const StatementCase kStatementCases[] = {
    {"42P01", "relation \"viewlist.meta\" does not exist",
     "ERROR:  relation \"viewlist.meta\" does not exist\nLINE 1: SELECT 1 FROM viewlist.meta\n",
     LinkStatus::kOk, false, false, kInternal, Detail("relation \"viewlist.meta\" does not exist")},
    // Without a primary message the result's whole message gives the reason.
    {"42P01", nullptr, "ERROR:  relation \"viewlist.meta\" does not exist\nLINE 1: x\n",
     LinkStatus::kOk, false, false, kInternal, Detail("relation \"viewlist.meta\" does not exist")},
    {"42601", "syntax error at or near \"SELEC\"", "", LinkStatus::kOk, true, false, kInternal,
     Detail("syntax error at or near \"SELEC\"")},
    {"23505", "duplicate key value violates unique constraint \"entries_1_pkey\"", "",
     LinkStatus::kOk, true, false, kInternal,
     Detail("duplicate key value violates unique constraint \"entries_1_pkey\"")},
    // libpq's own failures: no SQLSTATE, and with no result the connection's message.
    {"", nullptr, "another command is already in progress\n", LinkStatus::kOk, false, false,
     kInternal, Detail("another command is already in progress")},
    {"", nullptr,
     "server closed the connection unexpectedly\n\tThis probably means the server terminated "
     "abnormally\n\tbefore or while processing the request.\n",
     LinkStatus::kBad, false, false, kConnectionLost,
     Detail("server closed the connection unexpectedly")},
    {"", nullptr, "no connection to the server\n", LinkStatus::kBad, true, true, kConnectionLost,
     Detail("no connection to the server")},
    // A connection still being made counts as up.
    {"", nullptr, "x\n", LinkStatus::kOther, false, false, kInternal, Detail("x")},

    {"08006", "connection failure", "", LinkStatus::kOk, false, false, kConnectionLost,
     Detail("connection failure")},
    {"08P01", "invalid frontend message type 0", "", LinkStatus::kOk, false, false, kConnectionLost,
     Detail("invalid frontend message type 0")},
    {"57P01", "terminating connection due to administrator command", "", LinkStatus::kOk, false,
     false, kConnectionLost, Detail("terminating connection due to administrator command")},
    {"57P02", "terminating connection because of crash of another server process", "",
     LinkStatus::kOk, false, false, kConnectionLost,
     Detail("terminating connection because of crash of another server process")},
    {"57P03", "the database system is shutting down", "", LinkStatus::kOk, false, false,
     kConnectionLost, Detail("the database system is shutting down")},
    // The connection's status comes before the SQLSTATE.
    {"42501", "permission denied for table documents", "", LinkStatus::kBad, true, false,
     kConnectionLost, Detail("permission denied for table documents")},

    {"57014", "canceling statement due to user request", "", LinkStatus::kOk, false, false,
     kCancelled, Detail("canceling statement due to user request")},
    {"57014", "canceling statement due to statement timeout", "", LinkStatus::kOk, true, false,
     kCancelled, Detail("canceling statement due to statement timeout")},
    {"40001", "could not serialize access due to concurrent update", "", LinkStatus::kOk, true,
     false, kCancelled, Detail("could not serialize access due to concurrent update")},
    {"57014", "canceling statement due to statement timeout", "", LinkStatus::kOk, false, false,
     kCancelled, Detail("canceling statement due to statement timeout")},
    // In a read, 40001 is a standby's conflict with recovery, named with the setting that avoids
    // it; the standby may end the session too.
    {"40001", "canceling statement due to conflict with recovery", "", LinkStatus::kOk, false,
     false, kCancelled,
     Detail("canceling statement due to conflict with recovery; the standby's "
            "hot_standby_feedback = on avoids such conflicts")},
    {"40001", "terminating connection due to conflict with recovery", "", LinkStatus::kBad, false,
     false, kConnectionLost,
     Detail("terminating connection due to conflict with recovery; the standby's "
            "hot_standby_feedback = on avoids such conflicts")},
    {"55P03", "canceling statement due to lock timeout", "", LinkStatus::kOk, true, false, kBusy,
     Detail("canceling statement due to lock timeout")},
    {"40P01", "deadlock detected", "", LinkStatus::kOk, true, false, kBusy,
     Detail("deadlock detected")},
    // As it is: any read-only transaction's refusal reads as a standby's.
    {"25006", "cannot execute INSERT in a read-only transaction", "", LinkStatus::kOk, true, false,
     kReadOnly, kShown + " (the server is a read-only standby)"},
    {"53100", "could not extend file \"base/16384/16390\": No space left on device", "",
     LinkStatus::kOk, true, false, kDiskFull,
     Detail("could not extend file \"base/16384/16390\": No space left on device")},
    {"53200", "out of memory", "", LinkStatus::kOk, false, false, kOutOfMemory, ""},
    {"42501", "permission denied for table documents", "", LinkStatus::kOk, true, false, kReadOnly,
     Detail("permission denied for table documents")},
    {"42501", "permission denied for table documents", "", LinkStatus::kOk, false, false,
     kCannotOpen, Detail("permission denied for table documents")},
    {"XX001", "invalid page in block 0 of relation base/16384/16390", "", LinkStatus::kOk, false,
     false, kDamaged, Detail("invalid page in block 0 of relation base/16384/16390")},
    {"XX002", "index \"entries_1_pkey\" contains unexpected zero page at block 1", "",
     LinkStatus::kOk, false, false, kDamaged,
     Detail("index \"entries_1_pkey\" contains unexpected zero page at block 1")},
    // As it is: the server's internal error reads as damage.
    {"XX000", "cache lookup failed for relation 16390", "", LinkStatus::kOk, false, false, kDamaged,
     Detail("cache lookup failed for relation 16390")},
    {"58030", "could not read block 0 in file \"base/16384/16390\": Input/output error", "",
     LinkStatus::kOk, false, false, kIoError,
     Detail("could not read block 0 in file \"base/16384/16390\": Input/output error")},
    {"58P01", "could not open file \"base/16384/16390\": No such file or directory", "",
     LinkStatus::kOk, false, false, kIoError,
     Detail("could not open file \"base/16384/16390\": No such file or directory")},

    // Refused for an earlier failure: that failure, even with the connection gone since.
    {"25P02", "current transaction is aborted, commands ignored until end of transaction block", "",
     LinkStatus::kOk, true, true, kEarlier.code(), kEarlier.detail()},
    {"25P02", "current transaction is aborted, commands ignored until end of transaction block", "",
     LinkStatus::kBad, false, true, kEarlier.code(), kEarlier.detail()},
    {"25P02", "current transaction is aborted, commands ignored until end of transaction block", "",
     LinkStatus::kOk, true, false, kInternal,
     Detail("current transaction is aborted, commands ignored until end of transaction block")},
    // An earlier failure tells only for 25P02.
    {"40P01", "deadlock detected", "", LinkStatus::kOk, true, true, kBusy,
     Detail("deadlock detected")},
};

StatementFacts FactsOf(const StatementCase& c) {
  StatementFacts facts;
  facts.sqlstate = c.sqlstate;
  if (c.primary != nullptr) facts.primary = c.primary;
  facts.message = c.message;
  facts.status = c.status;
  return facts;
}

TEST(PgErrorsTest, StatementFailuresBySqlstate) {
  for (const StatementCase& c : kStatementCases) {
    const Error e =
        StatementFailure(kShown, FactsOf(c), {c.in_write, c.earlier ? &kEarlier : nullptr});
    EXPECT_EQ(e.code(), c.code) << c.sqlstate << " " << c.message;
    EXPECT_EQ(e.detail(), c.detail) << c.sqlstate << " " << c.message;
  }
}

TEST(PgErrorsTest, NoEarlierFailureIsLikeNone) {
  const Error none;
  StatementFacts facts;
  facts.sqlstate = "25P02";
  facts.primary = "current transaction is aborted";
  const Error e = StatementFailure(kShown, facts, {true, &none});
  EXPECT_EQ(e.code(), kInternal);
  EXPECT_EQ(e.detail(), Detail("current transaction is aborted"));
}

// Loading or keying a view's rows: a key met twice is damage; anything else as any statement.
TEST(PgErrorsTest, LoadFailuresTellADuplicateKeyAsDamage) {
  for (const StatementCase& c : kStatementCases) {
    const StatementContext context{c.in_write, c.earlier ? &kEarlier : nullptr};
    const Error e = LoadFailure(kShown, FactsOf(c), context);
    if (std::string(c.sqlstate) == "23505") {
      EXPECT_EQ(e.code(), kDamaged);
      EXPECT_EQ(e.detail(), kShown + " (a view index holds an entry twice)");
    } else {
      const Error plain = StatementFailure(kShown, FactsOf(c), context);
      EXPECT_EQ(e.code(), plain.code()) << c.sqlstate;
      EXPECT_EQ(e.detail(), plain.detail()) << c.sqlstate;
    }
  }
}

TEST(PgErrorsTest, DamageFoundByTheBackend) {
  EXPECT_EQ(EntryTwice(kShown).code(), kDamaged);
  EXPECT_EQ(EntryTwice(kShown).detail(), kShown + " (a view index holds an entry twice)");
  EXPECT_EQ(IndexRowTooShort(kShown).code(), kDamaged);
  EXPECT_EQ(IndexRowTooShort(kShown).detail(), kShown + " (an index row too short)");
  EXPECT_EQ(IndexRowTooLong(kShown, 2097315).code(), kDamaged);
  EXPECT_EQ(IndexRowTooLong(kShown, 2097315).detail(),
            kShown + " (an index row of 2097315 bytes, longer than any entry)");
}

// The answer timeout as the server setting gives its text: whole seconds, nothing else.
TEST(PgErrorsTest, AnswerTimeoutsFromTheSettingsText) {
  const struct {
    const char* text;
    bool taken;
    long long milliseconds;
  } kCases[] = {
      {"", true, 30000},   {"0", true, 0},    {"5", true, 5000}, {"86400", true, 86400000},
      {"86401", false, 0}, {"-1", false, 0},  {"1.5", false, 0}, {"5s", false, 0},
      {" 5", false, 0},    {"abc", false, 0},
  };
  for (const auto& c : kCases) {
    AnswerTimeout timeout{-1};
    EXPECT_EQ(ParseAnswerTimeout(c.text, &timeout), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(timeout.count(), c.milliseconds) << c.text;
    }
  }
  EXPECT_EQ(StoppedAnswering(kShown, AnswerTimeout(3000)).code(), kConnectionLost);
  EXPECT_EQ(StoppedAnswering(kShown, AnswerTimeout(3000)).detail(),
            kShown +
                " (the server stopped answering: nothing came for 3 s, the bound "
                "viewlist.answer_timeout sets)");
}

}  // namespace
}  // namespace store
