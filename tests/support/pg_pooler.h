// A pgbouncer of a test's own in front of a PostgreSQL server, made by scripts/pg-pooler: on a
// Unix socket in a fresh folder, in transaction or session mode, with a small pool. Where
// pgbouncer is not installed, Installed() says so and the tests that need it skip with that
// reason (scripts/deps installs it, and CI runs it).
#pragma once

#include <memory>
#include <string>

namespace testing_support {

class PgPooler {
 public:
  // Empty when pgbouncer can be run, otherwise why not.
  static std::string Missing();
  // A pooler for every database of the server at `server_uri` (one scripts/pg-cluster prints),
  // with `pool` server connections per database and user. Throws when it cannot be started.
  static std::unique_ptr<PgPooler> Start(const std::string& server_uri, const std::string& mode,
                                         int pool);
  ~PgPooler();
  PgPooler(const PgPooler&) = delete;
  PgPooler& operator=(const PgPooler&) = delete;

  // The URI of `database` through the pooler, with the server URI's user.
  std::string Uri(const std::string& database) const;

 private:
  PgPooler(std::string dir, std::string uri) : dir_(std::move(dir)), uri_(std::move(uri)) {}
  std::string dir_;
  std::string uri_;
};

}  // namespace testing_support
