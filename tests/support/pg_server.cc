/*
 * Runs PostgreSQL servers through a cluster script and talks to them through psql, handling URIs
 * as plain strings. Split and Join take a URI apart and put it back, and the Uri functions read or
 * change one part in between. PgCluster owns a server and its folder, PgDatabase one database on a
 * server, and both clean up in their destructors. Psql hands a failed exit code to its caller,
 * while PsqlValue throws, also inside the waiting loops.
 */
#include "support/pg_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

// psql from the newest server installed, which the cluster script also uses.
std::string PsqlPath() {
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    if (std::filesystem::exists(entry.path() / "bin/psql")) found.push_back(entry.path());
  }
  if (found.empty()) {
    throw std::runtime_error("PostgreSQL is not installed (scripts/deps installs it)");
  }
  // Compared as numbers, because as text "9" would sort after "10". With two or more found, each
  // folder name must start with a number, or stoi throws.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
  });
  return (found.back() / "bin/psql").string();
}

namespace {

ProcessResult RunClusterScript(const std::vector<std::string>& args) {
  return RunProcess(PG_CLUSTER_SCRIPT, args);
}

std::string NewClusterDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "viewlist-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct UriParts {
  std::string scheme;     // "postgresql://"
  std::string authority;  // [user[:password]@]host[:port], often empty
  std::string database;
  std::vector<std::string> query;  // "key=value" items
};

UriParts Split(const std::string& uri) {
  UriParts parts;
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) throw std::runtime_error("not a URI: " + uri);
  parts.scheme = uri.substr(0, scheme_end + 3);
  size_t rest = scheme_end + 3;
  size_t query_start = std::min(uri.find('?', rest), uri.size());
  // Bounded by the query, since a socket folder given as host holds slashes that are not the
  // path's.
  size_t path_start = std::min(uri.find('/', rest), query_start);
  parts.authority = uri.substr(rest, path_start - rest);
  if (path_start < query_start) {
    parts.database = uri.substr(path_start + 1, query_start - path_start - 1);
  }
  for (size_t at = query_start + 1; at < uri.size();) {
    size_t end = std::min(uri.find('&', at), uri.size());
    parts.query.push_back(uri.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Join(const UriParts& parts) {
  std::string uri = parts.scheme + parts.authority + "/" + parts.database;
  for (size_t i = 0; i < parts.query.size(); ++i) uri += (i == 0 ? "?" : "&") + parts.query[i];
  return uri;
}

std::string QuoteIdentifier(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

const std::string& SharedServerUri() {
  // Set up once, on the first call that succeeds. An empty variable counts as unset. The static
  // cluster is destroyed at process exit, which is what stops the private server.
  static const std::string* uri = []() -> const std::string* {
    if (const char* set = getenv("VIEWLIST_TEST_PG_URI"); set != nullptr && *set != '\0') {
      return new std::string(set);
    }
    static std::unique_ptr<PgCluster> own = PgCluster::StartPrimary();
    return &own->uri();
  }();
  return *uri;
}

std::string UriWithDatabase(const std::string& uri, const std::string& database) {
  UriParts parts = Split(uri);
  parts.database = database;
  return Join(parts);
}

std::string UriWithCredentials(const std::string& uri, const std::string& user,
                               const std::string& password) {
  UriParts parts = Split(uri);
  // Credentials can stand in the query as well as before the '@'; both are dropped so that the URI
  // names one user. The new ones go in as they are, so the caller must percent-encode them where a
  // URI needs it.
  std::erase_if(parts.query, [](const std::string& item) {
    return item.starts_with("user=") || item.starts_with("password=");
  });
  size_t at = parts.authority.rfind('@');
  std::string host = at == std::string::npos ? parts.authority : parts.authority.substr(at + 1);
  parts.authority = user + ":" + password + "@" + host;
  return Join(parts);
}

std::string UriDatabase(const std::string& uri) { return Split(uri).database; }

std::string UriSetting(const std::string& uri, const std::string& key) {
  for (const std::string& item : Split(uri).query) {
    if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
  }
  return "";
}

ProcessResult Psql(const std::string& uri, const std::string& sql) {
  static const std::string psql = PsqlPath();
  // -X skips the user's psqlrc, and -t with -A leaves bare values, so that callers can compare the
  // output with texts such as "t".
  return RunProcess(psql, {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-d", uri, "-c", sql});
}

std::string PsqlValue(const std::string& uri, const std::string& sql) {
  ProcessResult result = Psql(uri, sql);
  if (result.exit_code != 0) throw std::runtime_error("psql failed on " + sql + ": " + result.err);
  return FirstLine(result.out);
}

std::unique_ptr<PgCluster> PgCluster::StartPrimary(const std::vector<std::string>& options) {
  std::string dir = NewClusterDir();
  std::vector<std::string> args = {"start", dir, "--watch",
                                   std::to_string(static_cast<long>(getpid()))};
  args.insert(args.end(), options.begin(), options.end());
  ProcessResult started = RunClusterScript(args);
  if (started.exit_code != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    throw std::runtime_error("no PostgreSQL cluster could be started: " + started.err);
  }
  return std::unique_ptr<PgCluster>(new PgCluster(dir, FirstLine(started.out)));
}

std::unique_ptr<PgCluster> PgCluster::StartStandby() const {
  std::string dir = NewClusterDir();
  ProcessResult started = RunClusterScript(
      {"standby", dir_, dir, "--watch", std::to_string(static_cast<long>(getpid()))});
  if (started.exit_code != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    throw std::runtime_error("no hot standby could be started: " + started.err);
  }
  return std::unique_ptr<PgCluster>(new PgCluster(dir, FirstLine(started.out)));
}

PgCluster::~PgCluster() { RunClusterScript({"stop", dir_}); }

void PgCluster::Halt(const std::string& mode) {
  ProcessResult halted = RunClusterScript({"halt", dir_, mode});
  if (halted.exit_code != 0) throw std::runtime_error("the server did not stop: " + halted.err);
}

void PgCluster::Start() {
  ProcessResult started = RunClusterScript({"start", dir_});
  if (started.exit_code != 0) throw std::runtime_error("the server did not start: " + started.err);
  // Callers may still hold the old URI, so a server that came back at another one counts as a
  // failure.
  if (started.out != uri_ + "\n") {
    throw std::runtime_error("the server started again at " + started.out + ", not " + uri_);
  }
}

void PgCluster::WaitForReplayOf(const PgCluster& primary) const {
  // Read once, so the target stays fixed while the primary goes on writing.
  const std::string lsn = PsqlValue(primary.uri(), "SELECT pg_current_wal_insert_lsn()");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The cast compares positions as numbers: as text 0/9000000 would sort after 0/10000000. A
  // standby that has replayed nothing yet gives null, which psql prints as an empty line, and the
  // loop goes on.
  while (PsqlValue(uri_, "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") != "t") {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the standby did not replay up to " + lsn + " within a minute");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void WaitForSessionsToEnd(const std::string& uri) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The asking psql is itself a session on this database, so its own pid is left out; the backend
  // type leaves out server processes such as autovacuum workers.
  while (PsqlValue(uri,
                   "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE datname ="
                   " current_database() AND pid <> pg_backend_pid()"
                   " AND backend_type = 'client backend'") != "0") {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("sessions on " + UriDatabase(uri) + " outlived a minute");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The process id separates processes running at once, the salt makes a clash unlikely when an id
// is used again, and the atomic counter separates calls within a process, on any thread. The
// result, such as viewlist_test_4711_123_1, stays below PostgreSQL's limit of 63 bytes for a name.
std::string UniqueDatabaseName() {
  static std::atomic<int> counter{0};
  static const unsigned salt = std::random_device{}();
  return "viewlist_test_" + std::to_string(static_cast<long>(getpid())) + "_" +
         std::to_string(salt % 100000) + "_" + std::to_string(++counter);
}

PgDatabase::PgDatabase(const std::string& server_uri)
    : server_uri_(server_uri), name_(UniqueDatabaseName()) {
  // Sent alone, since CREATE DATABASE cannot run inside a transaction block. If it throws, the
  // destructor does not run.
  PsqlValue(server_uri_, "CREATE DATABASE " + QuoteIdentifier(name_));
  uri_ = UriWithDatabase(server_uri_, name_);
}

PgDatabase::~PgDatabase() {
  // Sent through the server's URI, because a session cannot drop the database it is connected to.
  // Psql is used rather than PsqlValue, so that a failed statement does not throw out of the
  // destructor.
  Psql(server_uri_, "DROP DATABASE IF EXISTS " + QuoteIdentifier(name_) + " WITH (FORCE)");
}

}  // namespace testing_support
