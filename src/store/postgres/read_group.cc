#include "store/postgres/read_group.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "store/postgres/connect.h"
#include "store/postgres/snapshot_name.h"
#include "store/postgres/statements.h"

namespace store {
namespace {

using Clock = std::chrono::steady_clock;

std::string SnapshotText(int server_version) {
  return server_version >= 130000 ? "pg_catalog.pg_current_snapshot()::pg_catalog.text"
                                  : "pg_catalog.txid_current_snapshot()::pg_catalog.text";
}

// Each connection goes through these steps, each but the first one statement and its answer.
enum class Step { kConnecting, kSetup, kImport, kReady, kFailed };

struct Pending {
  PGconn* conn = nullptr;
  Step step = Step::kConnecting;
  // What PQconnectPoll asked to wait for; a connection that has just started writes first.
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  AnswerTimeout answer_timeout = kDefaultAnswerTimeout;
  std::vector<Result> results;  // of the statement on its way
};

bool Send(Pending* p, const char* sql, Step next) {
  p->results.clear();
  if (PQsendQuery(p->conn, sql) != 1) return false;
  p->step = next;
  return true;
}

// Whether every result of the statement that came is one without failure, the last with a row.
bool Answered(const Pending& p) {
  if (p.results.empty()) return false;
  for (size_t i = 0; i < p.results.size(); ++i) {
    const ExecStatusType status = PQresultStatus(p.results[i].get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return false;
  }
  const PGresult* last = p.results.back().get();
  return PQresultStatus(last) == PGRES_TUPLES_OK && PQntuples(last) == 1 && PQnfields(last) == 2;
}

// Moves `p` on by what its socket has for it.
void Advance(Pending* p, const ExportedSnapshot& snapshot, const std::string& import) {
  if (p->step == Step::kConnecting) {
    p->polling = PQconnectPoll(p->conn);
    if (p->polling == PGRES_POLLING_FAILED) {
      p->step = Step::kFailed;
    } else if (p->polling == PGRES_POLLING_OK) {
      PrepareConnection(p->conn);
      if (!Send(p, kSessionSetup, Step::kSetup)) p->step = Step::kFailed;
    }
    return;
  }
  if (PQconsumeInput(p->conn) != 1) {
    p->step = Step::kFailed;
    return;
  }
  while (PQisBusy(p->conn) == 0) {
    PGresult* r = PQgetResult(p->conn);
    if (r != nullptr) {
      p->results.emplace_back(r);
      continue;
    }
    if (!Answered(*p)) {
      p->step = Step::kFailed;
    } else if (p->step == Step::kSetup) {
      if (!ReadAnswerTimeout(p->results.back().get(), &p->answer_timeout) ||
          !Send(p, import.c_str(), Step::kImport)) {
        p->step = Step::kFailed;
      }
    } else {
      // The same name on another server would be another snapshot: the text says which it is.
      const std::string_view text = PQgetvalue(p->results.back().get(), 0, 1);
      p->step = text == snapshot.text ? Step::kReady : Step::kFailed;
      p->results.clear();
    }
    return;
  }
}

}  // namespace

std::string ExportSnapshotQuery(int server_version) {
  return "SELECT pg_catalog.pg_export_snapshot(), " + SnapshotText(server_version);
}

std::vector<GroupConnection> OpenGroupConnections(const std::string& uri, PGconn* same_server,
                                                  const ExportedSnapshot& snapshot, size_t count,
                                                  std::chrono::milliseconds wait) {
  // The server made the name; it goes into the statement only as SetSnapshotStatement checks.
  const std::optional<std::string> set_snapshot = SetSnapshotStatement(snapshot.name);
  if (!set_snapshot || count == 0) return {};
  const std::string import = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; " + *set_snapshot +
                             "; " EMPTY_SEARCH_PATH("true") ", " +
                             SnapshotText(PQserverVersion(same_server));
  std::vector<Pending> pending(count);
  auto give_up = [&pending] {
    for (Pending& p : pending) PQfinish(p.conn);
    return std::vector<GroupConnection>();
  };
  for (Pending& p : pending) {
    p.conn = StartConnect(uri, same_server);
    if (p.conn == nullptr || PQstatus(p.conn) == CONNECTION_BAD) return give_up();
  }
  const Clock::time_point deadline = Clock::now() + wait;
  std::vector<pollfd> fds;
  std::vector<Pending*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    for (Pending& p : pending) {
      if (p.step == Step::kFailed) return give_up();
      if (p.step == Step::kReady) continue;
      const bool writes = p.step == Step::kConnecting && p.polling == PGRES_POLLING_WRITING;
      fds.push_back(pollfd{PQsocket(p.conn), static_cast<short>(writes ? POLLOUT : POLLIN), 0});
      polled.push_back(&p);
    }
    if (fds.empty()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return give_up();
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return give_up();
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) Advance(polled[i], snapshot, import);
    }
  }
  std::vector<GroupConnection> group;
  for (Pending& p : pending) group.push_back(GroupConnection{p.conn, p.answer_timeout});
  return group;
}

}  // namespace store
