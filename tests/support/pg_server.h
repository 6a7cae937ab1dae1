// PostgreSQL servers for tests that run against the server backend: the server the whole suite
// shares, fresh empty databases on it, and clusters of a test's own (to stop, or to pair with a hot
// standby). Clusters are made by scripts/pg-cluster. Failures throw std::runtime_error with the
// reason, which GoogleTest reports as the test's failure: a server test never skips itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace testing_support {

// The superuser URI of the server the suite shares: VIEWLIST_TEST_PG_URI when it is set (as
// scripts/test and CI do), otherwise a private cluster started on first use and stopped when the
// process ends.
const std::string& SharedServerUri();

// `uri` naming another database, or carrying other credentials (the URI's own user is dropped
// then). Only the URIs that scripts/pg-cluster prints need to be understood.
std::string UriWithDatabase(const std::string& uri, const std::string& database);
std::string UriWithCredentials(const std::string& uri, const std::string& user,
                               const std::string& password);
// The database that the URI names.
std::string UriDatabase(const std::string& uri);
// The value of one setting in the URI's query ("host", "port"...), empty when it has none.
std::string UriSetting(const std::string& uri, const std::string& key);

// psql of the newest PostgreSQL installed.
std::string PsqlPath();
// Runs one SQL text through psql on `uri`; out holds the rows unaligned, one per line.
ProcessResult Psql(const std::string& uri, const std::string& sql);
// Psql's first line of output, throwing when psql fails.
std::string PsqlValue(const std::string& uri, const std::string& sql);

// Waits until the server holds no client session on `uri`'s database but the one asking: a
// killed client's session ends only once the server notices, and keeps its locks until then.
// Throws when sessions are still there after a minute.
void WaitForSessionsToEnd(const std::string& uri);

// A cluster of the test's own in a fresh folder. The destructor stops it and removes the folder;
// a watcher does the same should the test process die first.
class PgCluster {
 public:
  // `options` are scripts/pg-cluster start's own: {"--tcp"}, or {"--tls", CERTDIR} for a loopback
  // listener taking only TLS with CERTDIR's server.crt and server.key.
  static std::unique_ptr<PgCluster> StartPrimary(const std::vector<std::string>& options = {});
  // A hot standby of this cluster (pg_basebackup -R), streaming from it.
  std::unique_ptr<PgCluster> StartStandby() const;
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // The superuser URI of its `postgres` database.
  const std::string& uri() const { return uri_; }
  std::string Uri(const std::string& database) const { return UriWithDatabase(uri_, database); }
  // Stops the server and keeps the folder: "fast" ends open sessions, "immediate" is a crash.
  void Halt(const std::string& mode = "fast");
  // Starts the halted server again (scripts/pg-cluster start on its folder), on its own port and
  // with everything it held; a running one stays as it is. Throws unless the URI is the same.
  void Start();
  // Waits until this standby has replayed everything `primary` had written when called.
  void WaitForReplayOf(const PgCluster& primary) const;

 private:
  PgCluster(std::string dir, std::string uri) : dir_(std::move(dir)), uri_(std::move(uri)) {}
  std::string dir_;
  std::string uri_;
};

// A fresh empty PostgreSQL database with a unique name on a server (the shared one by default),
// dropped on destruction together with any sessions still open on it.
class PgDatabase {
 public:
  explicit PgDatabase(const std::string& server_uri = SharedServerUri());
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& uri() const { return uri_; }

 private:
  std::string server_uri_;
  std::string name_;
  std::string uri_;
};

// A database name that no test has used, for databases that must not exist.
std::string UniqueDatabaseName();

}  // namespace testing_support
