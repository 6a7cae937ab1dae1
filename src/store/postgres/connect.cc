#include "store/postgres/connect.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string_view>

#include "store/postgres/postgres_errors.h"
#include "store/postgres/statements.h"

namespace store {
namespace {

// A server that does not answer is given up on rather than waited for without end.
constexpr char kConnectTimeoutSeconds[] = "10";

// TCP's own watch over a connection that libpq's parameters leave alone: an idle connection is
// probed after 30 s, every 10 s, and dropped after 3 probes unanswered; data the peer has not
// acknowledged for 60 s ends it too. libpq's defaults are the system's: two hours, and none.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveCount = 3;
constexpr unsigned kTcpUserTimeoutMillis = 60000;

void IgnoreNotice(void*, const char*) {}

// True when libpq was told anything of keepalives or the TCP user timeout, in the URI, a service
// file or otherwise: then what it was told stands.
bool KeepalivesSet(PGconn* conn) {
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return true;
  bool set = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    const std::string_view key = o->keyword;
    if ((key.starts_with("keepalives") || key == "tcp_user_timeout") && o->val != nullptr &&
        *o->val != '\0') {
      set = true;
    }
  }
  PQconninfoFree(options);
  return set;
}

void WatchTcp(PGconn* conn) {
  const int fd = PQsocket(conn);
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;  // a Unix socket
  if (KeepalivesSet(conn)) return;
  const int on = 1;
  // Each is a bound on its own; one the system refuses leaves the others.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveIntervalSeconds, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveCount, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kTcpUserTimeoutMillis, sizeof(unsigned));
}

}  // namespace

const char* const kSessionSetup =
    EMPTY_SEARCH_PATH("false") ", pg_catalog.current_setting('" ANSWER_TIMEOUT_SETTING "', true)";

void PrepareConnection(PGconn* conn) {
  WatchTcp(conn);
  // Notices would go to standard error; the store reports through its errors only.
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
}

bool ReadAnswerTimeout(const PGresult* answer, AnswerTimeout* timeout) {
  return ParseAnswerTimeout(PQgetvalue(answer, 0, 1), timeout);
}

PGconn* StartConnect(const std::string& uri, PGconn* same_server) {
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  const char* timeout =
      env_timeout != nullptr && *env_timeout != '\0' ? nullptr : kConnectTimeoutSeconds;
  // After the URI, so that they stand in place of its list of hosts. The address too, where libpq
  // reached the host by one, so that a name that resolves to several reaches the same again.
  const char* host = PQhost(same_server);
  const char* port = PQport(same_server);
  const char* address = PQhostaddr(same_server);
  const char* keys[] = {"connect_timeout",
                        "fallback_application_name",
                        "dbname",
                        "host",
                        "port",
                        "hostaddr",
                        nullptr};
  const char* values[] = {timeout != nullptr ? timeout : "",
                          "viewlist",
                          uri.c_str(),
                          host != nullptr ? host : "",
                          port != nullptr ? port : "",
                          address != nullptr ? address : "",
                          nullptr};
  return PQconnectStartParams(keys, values, 1);
}

Error Connect(const std::string& uri, const std::string& shown, PGconn** out,
              AnswerTimeout* answer_timeout) {
  *out = nullptr;
  *answer_timeout = kDefaultAnswerTimeout;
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
  PrepareConnection(conn);
  Result first;
  AnswerWatch watch(conn);
  if (PQsendQuery(conn, kSessionSetup) == 1) {
    while (PGresult* r = watch.NextResult(conn, kDefaultAnswerTimeout)) {
      if (first == nullptr) {
        first.reset(r);
      } else {
        PQclear(r);
      }
    }
  }
  Error e;
  if (watch.stopped()) {
    e = StoppedAnswering(shown, kDefaultAnswerTimeout);
  } else if (first == nullptr || PQresultStatus(first.get()) != PGRES_TUPLES_OK ||
             PQntuples(first.get()) != 1) {
    const std::string reason =
        FirstLine(first != nullptr ? PQresultErrorMessage(first.get()) : PQerrorMessage(conn));
    e = Error(PQstatus(conn) == CONNECTION_OK ? kInternal : kConnectionLost,
              shown + " (" + reason + ")");
  } else {
    const std::string setting = PQgetvalue(first.get(), 0, 1);
    if (!ReadAnswerTimeout(first.get(), answer_timeout)) {
      e = Error(kBadArgument, shown +
                                  " (" ANSWER_TIMEOUT_SETTING
                                  " is not a whole number of seconds up to 86400: \"" +
                                  setting + "\")");
    }
  }
  if (e) {
    first.reset();
    PQfinish(conn);
    return e;
  }
  *out = conn;
  return Error();
}

}  // namespace store
