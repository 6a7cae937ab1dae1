/*
 * Runs a connection pooler through an external script for as long as its object lives. Start makes
 * a folder, has the script start the pooler there and keeps the URI from the first line of output;
 * Uri swaps the database in it, and the destructor has the script stop the pooler. Tests can ask
 * Missing first, since Start throws when the script fails.
 */
#include "support/pg_pooler.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace testing_support {

std::string PgPooler::Missing() {
  for (const char* path : {"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"}) {
    if (access(path, X_OK) == 0) return "";
  }
  return "pgbouncer is not installed (scripts/deps installs it)";
}

std::unique_ptr<PgPooler> PgPooler::Start(const std::string& server_uri, const std::string& mode,
                                          int pool) {
  std::string dir = (std::filesystem::temp_directory_path() / "viewlist-pb-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  ProcessResult started =
      RunProcess(PG_POOLER_SCRIPT, {"start", dir, server_uri, mode, std::to_string(pool), "--watch",
                                    std::to_string(static_cast<long>(getpid()))});
  // No destructor runs for a failed start, so the folder is removed here.
  if (started.exit_code != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    throw std::runtime_error("no pgbouncer could be started: " + started.err);
  }
  return std::unique_ptr<PgPooler>(
      new PgPooler(dir, started.out.substr(0, started.out.find('\n'))));
}

PgPooler::~PgPooler() { RunProcess(PG_POOLER_SCRIPT, {"stop", dir_}); }

std::string PgPooler::Uri(const std::string& database) const {
  return UriWithDatabase(uri_, database);
}

}  // namespace testing_support
