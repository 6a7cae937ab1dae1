/*
 * Starts, breaks and observes a replicated cluster by running an external script and asking the
 * nodes through psql. One URI, taken from the first line the script prints, lists the nodes'
 * ports, and URIs for single nodes are derived from it. A test calls KillPrimary, gives the port
 * it returns to WaitForPromotion, and may then call WaitUntilWhole. Which node leads is asked anew
 * each time and never stored.
 */
#include "support/pg_failover.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace testing_support {
namespace {

// An empty list gives one empty item, and a trailing comma adds one. For "5001,5002" the first
// pass cuts 0 to 4 and moves to 5, the second cuts 5 to 9 and moves to 10, past the size of 9,
// which ends the loop.
std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> items;
  for (size_t at = 0; at <= list.size();) {
    size_t end = std::min(list.find(',', at), list.size());
    items.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

std::string WithSetting(const std::string& uri, const std::string& key, const std::string& value) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + key + "=" + value;
}

// The URI with `key` set to `value`, the one it had left out.
std::string Replaced(const std::string& uri, const std::string& key, const std::string& value) {
  // The URI must already carry `key`: otherwise find returns npos and replace throws
  // std::out_of_range.
  const std::string old = key + "=" + UriSetting(uri, key);
  std::string out = uri;
  out.replace(out.find(old), old.size(), key + "=" + value);
  return out;
}

}  // namespace

std::unique_ptr<PgFailoverCluster> PgFailoverCluster::Start(bool synchronous) {
  std::string dir = (std::filesystem::temp_directory_path() / "viewlist-fo-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::vector<std::string> args = {"start", dir, "--watch",
                                   std::to_string(static_cast<long>(getpid()))};
  if (synchronous) args.push_back("--sync");
  ProcessResult started = RunProcess(PG_FAILOVER_SCRIPT, args);
  if (started.exit_code != 0) {
    // No object exists yet whose destructor would clean up, so the folder is removed here; the
    // error code keeps a failed removal from hiding the reason thrown below.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    throw std::runtime_error("no failover cluster could be started: " + started.err);
  }
  return std::unique_ptr<PgFailoverCluster>(
      new PgFailoverCluster(dir, started.out.substr(0, started.out.find('\n'))));
}

PgFailoverCluster::~PgFailoverCluster() { RunProcess(PG_FAILOVER_SCRIPT, {"stop", dir_}); }

std::string PgFailoverCluster::Uri(const std::string& database,
                                   const std::string& session_attrs) const {
  return WithSetting(UriWithDatabase(uri_, database), "target_session_attrs", session_attrs);
}

// The host and port settings are each cut to one entry, so that libpq has no other node to turn
// to.
std::string PgFailoverCluster::NodeUri(const std::string& port, const std::string& database) const {
  return Replaced(Replaced(UriWithDatabase(uri_, database), "host", "127.0.0.1"), "port", port);
}

std::vector<std::string> PgFailoverCluster::Ports() const {
  return SplitCommas(UriSetting(uri_, "port"));
}

std::string PgFailoverCluster::PrimaryPort() const {
  for (const std::string& port : Ports()) {
    ProcessResult asked = Psql(NodeUri(port, "postgres"), "SELECT pg_catalog.pg_is_in_recovery()");
    // A node that is down makes psql fail and is passed over; a standby answers t, the primary f.
    if (asked.exit_code == 0 && asked.out == "f\n") return port;
  }
  return "";
}

std::string PgFailoverCluster::KillPrimary() const {
  const std::string port = PrimaryPort();
  if (port.empty()) throw std::runtime_error("no node of the cluster takes writes");
  // Asked before the kill, while the server can still answer. The first line of postmaster.pid in
  // that folder is the postmaster's process id.
  const std::string data =
      PsqlValue(NodeUri(port, "postgres"), "SELECT pg_catalog.current_setting('data_directory')");
  const std::string pid_file = ReadFile(data + "/postmaster.pid");
  const pid_t postmaster = static_cast<pid_t>(std::stol(pid_file.substr(0, pid_file.find('\n'))));
  if (kill(postmaster, SIGKILL) != 0) {
    throw std::runtime_error("the postmaster " + std::to_string(postmaster) +
                             " could not be killed");
  }
  // Gone once it is a zombie (Patroni, its parent, reaps it in its own time) or reaped: from then
  // on nothing connects to that node until Patroni starts a server there again.
  const std::string stat = "/proc/" + std::to_string(postmaster) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in(stat);
    std::string line;
    // A file that cannot be read means reaped. Otherwise the state letter follows the command
    // name's closing parenthesis, as in "4711 (postgres) Z 1".
    if (!std::getline(in, line) || line.find(") Z ") != std::string::npos) break;
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the postmaster outlived SIGKILL by 30 seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

std::string PgFailoverCluster::WaitForPromotion(const std::string& old_port) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    for (const std::string& port : Ports()) {
      if (port == old_port) continue;
      ProcessResult asked =
          Psql(NodeUri(port, "postgres"), "SELECT pg_catalog.pg_is_in_recovery()");
      if (asked.exit_code == 0 && asked.out == "f\n") return port;
    }
    // Checked only after a full round, so every other node is asked at least once.
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("no standby was promoted within two minutes of the kill");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PgFailoverCluster::WaitUntilWhole() const {
  ProcessResult waited = RunProcess(PG_FAILOVER_SCRIPT, {"wait", dir_});
  if (waited.exit_code != 0) throw std::runtime_error("the cluster did not heal: " + waited.err);
}

}  // namespace testing_support
