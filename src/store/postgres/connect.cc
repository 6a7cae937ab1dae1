#include "store/postgres/connect.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// A server that does not answer is given up on rather than waited for without end.
constexpr char kConnectTimeoutSeconds[] = "10";

void IgnoreNotice(void*, const char*) {}

}  // namespace

Error Connect(const std::string& uri, const std::string& shown, PGconn** out) {
  *out = nullptr;
  // Our timeout comes first so that one in the URI wins; PGCONNECT_TIMEOUT too wins when set.
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  const char* timeout =
      env_timeout != nullptr && *env_timeout != '\0' ? nullptr : kConnectTimeoutSeconds;
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {timeout != nullptr ? timeout : "", "viewlist", uri.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    Error e = ConnectFailure(shown, ConnectFactsOf(conn));
    PQfinish(conn);
    return e;
  }
  // Notices would go to standard error; the store reports through its errors only.
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  PGresult* path = PQexec(conn, EMPTY_SEARCH_PATH("false"));
  const bool set = path != nullptr && PQresultStatus(path) == PGRES_TUPLES_OK;
  PQclear(path);
  if (!set) {
    Error e = PQstatus(conn) == CONNECTION_OK
                  ? Error(kInternal, shown + " (" + FirstLine(PQerrorMessage(conn)) + ")")
                  : Error(kConnectionLost, shown + " (" + FirstLine(PQerrorMessage(conn)) + ")");
    PQfinish(conn);
    return e;
  }
  *out = conn;
  return Error();
}

}  // namespace store
