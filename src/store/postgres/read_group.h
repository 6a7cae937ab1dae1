// The extra connections of a listing that reads one view on several connections at once: each
// made to the server the listing's own connection is on, and put inside a read on the snapshot
// that connection exported, all within one bound on the time they take together. A connection
// that cannot be had within it (a pooler whose every server connection is taken, one of them by
// the listing itself, would keep it waiting for as long as the listing holds its own) is no
// failure: there is then no group, and the listing reads on its one connection. The caller owns
// the connections it gets.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "store/postgres/answer_wait.h"

typedef struct pg_conn PGconn;

namespace store {

// What the exporting connection says of its read: the snapshot's name (pg_export_snapshot) and
// its text (the transactions it sees as running), which each import must match.
struct ExportedSnapshot {
  std::string name;
  std::string text;
};

// The statement that exports the snapshot of the read that it begins, as ExportedSnapshot's two
// columns, for a server of `server_version` (PQserverVersion).
std::string ExportSnapshotQuery(int server_version);

struct GroupConnection {
  PGconn* conn = nullptr;
  AnswerTimeout answer_timeout{};
};

// `count` connections to `uri` on the server of `same_server`, each inside a read transaction
// on `snapshot` (REPEATABLE READ, READ ONLY, an empty search_path), made within `wait`
// altogether; none when any of them fails or is late.
std::vector<GroupConnection> OpenGroupConnections(const std::string& uri, PGconn* same_server,
                                                  const ExportedSnapshot& snapshot, size_t count,
                                                  std::chrono::milliseconds wait);

}  // namespace store
