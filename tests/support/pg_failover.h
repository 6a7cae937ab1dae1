// A PostgreSQL cluster with automatic failover of a test's own, made by
// scripts/pg-failover-cluster: etcd and three Patroni nodes on loopback, one leading and two
// streaming from it. The test kills the leader's postmaster and waits, with a bound, for Patroni to
// promote another and for the killed node to come back as a standby. The destructor stops
// everything and removes the folder; a watcher does the same should the test process die first.
// Failures throw std::runtime_error.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PgFailoverCluster {
 public:
  // `synchronous`: Patroni's synchronous_mode, so that a commit waits for one standby.
  static std::unique_ptr<PgFailoverCluster> Start(bool synchronous);
  ~PgFailoverCluster();
  PgFailoverCluster(const PgFailoverCluster&) = delete;
  PgFailoverCluster& operator=(const PgFailoverCluster&) = delete;

  // `database` on all three nodes, as a site names them, with libpq's target_session_attrs.
  std::string Uri(const std::string& database, const std::string& session_attrs) const;
  // `database` on the node at `port` alone.
  std::string NodeUri(const std::string& port, const std::string& database) const;

  // The port of the node that takes writes now; empty when none does.
  std::string PrimaryPort() const;
  // Sends SIGKILL to the primary's postmaster alone, as a crash would end it; returns its port.
  std::string KillPrimary() const;
  // Waits until a node other than `old_port` takes writes; returns its port.
  std::string WaitForPromotion(const std::string& old_port) const;
  // Waits until a leader and two streaming standbys are up again (synchronous: one of them so).
  void WaitUntilWhole() const;

 private:
  PgFailoverCluster(std::string dir, std::string uri)
      : dir_(std::move(dir)), uri_(std::move(uri)) {}
  std::vector<std::string> Ports() const;
  std::string dir_;
  std::string uri_;  // of the `postgres` database, as the script prints it
};

}  // namespace testing_support
