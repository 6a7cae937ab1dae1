// The same documents and views give the same listings and the same export from a database file
// and from a database on the server, through the writes that touch an index row by row:
// replacements, deletions, redefinitions, and documents added to views that exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/locations.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::Locations;
using testing_support::ProcessResult;
using testing_support::RunProcess;

void Docdb(const std::vector<std::string>& args, const std::string& input = {}) {
  ProcessResult run = RunProcess(DOCDB_BIN, args, input);
  ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
}

const char kFirst[] =
    R"({"$id": 1, "Region": "Öst", "Amount": 12.5, "Customer": "Émile", "Tags": ["a", "b"]})"
    "\n"
    R"({"Region": "East", "Amount": -0, "Customer": "zoë", "Tags": ["b"]})"
    "\n"
    R"({"Region": "east", "Amount": 7, "Customer": "Zoe", "When": {"$time": "2026-03-01"}})"
    "\n"
    R"({"$id": 9, "Region": "West", "Amount": 1e300, "Customer": "Åsa", "Tags": []})"
    "\n"
    R"({"$id": 1, "Region": "West", "Amount": 3, "Customer": "Øle", "Tags": ["c"]})"
    "\n";
const char kSecond[] =
    R"({"$id": 2, "Region": "Öst", "Amount": 99, "Customer": "zoë"})"
    "\n"
    R"({"Region": "Nord", "Amount": 1, "Customer": "Ada", "Tags": ["x", "y", "z"]})"
    "\n"
    R"({"$id": 9, "Region": "West", "Amount": 2, "Customer": "Åsa"})"
    "\n";

// Builds the same database at `db` and returns every listing and the export, in order.
std::vector<std::string> Build(const std::string& db) {
  std::vector<std::string> seen;
  Docdb({"import", db, "-"}, kFirst);
  Docdb({"view", db, "By Region|region|r", "--column", "Region:category", "--column",
         "Amount:descending", "--column", "Customer", "--column", "Tags"});
  Docdb({"view", db, "Tagged", "--column", "Tags:category", "--column", "Customer"});
  Docdb({"view", db, "Westish", "--select", "Region=West", "--select", "Region=Nord", "--column",
         "Customer:descending", "--column", "When"});
  Docdb({"import", db, "-"}, kSecond);  // replaces and adds with the views in place
  Docdb({"delete", db, "3"});
  Docdb({"view", db, "Tagged", "--column", "Tags:category", "--column", "Region:category",
         "--column", "Amount"});  // redefined
  for (const char* view : {"R", "Tagged", "Westish"}) {
    ProcessResult run = RunProcess(VIEWLIST_BIN, {db, view});
    EXPECT_EQ(run.exit_code, 0) << view << run.out;
    seen.push_back(run.out);
  }
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  seen.push_back(exported.out);
  seen.push_back(RunProcess(DOCDB_BIN, {"views", db}).out);
  return seen;
}

TEST(BackendsTest, FileAndServerListAndExportTheSame) {
  Locations files(Backing::kFile), server(Backing::kServer);
  const std::vector<std::string> from_file = Build(files.Make("same.db"));
  const std::vector<std::string> from_server = Build(server.Make("same"));
  ASSERT_EQ(from_file.size(), from_server.size());
  // The three listings and the export; docdb views names the location, so it differs.
  for (size_t i = 0; i + 1 < from_file.size(); ++i) {
    EXPECT_EQ(from_file[i], from_server[i]) << "output " << i;
    if (i < 3) {
      EXPECT_NE(from_file[i].find("Program completed"), std::string::npos) << i;
    }
  }
  EXPECT_EQ(from_file[3].find("\"$id\": 3,"), std::string::npos);  // deleted
  EXPECT_NE(from_file[3].find("\"$id\": 10,"), std::string::npos) << from_file[3];
}

// An import that makes a server store and then fails leaves no store behind, as for a file.
TEST(BackendsTest, FailedFirstImportLeavesNoServerStore) {
  Locations server(Backing::kServer);
  const std::string db = server.Make("first");
  ProcessResult failed =
      RunProcess(DOCDB_BIN, {"import", db, "-"}, "{\"A\": \"x\"}\n{\"A\": {\"nested\": 1}}\n");
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(testing_support::PsqlValue(
                db, "SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = 'viewlist'"),
            "0");
  ProcessResult listing = RunProcess(VIEWLIST_BIN, {db, "Any"});
  EXPECT_EQ(listing.exit_code, 255);
  EXPECT_NE(listing.out.find("not found"), std::string::npos) << listing.out;
  Docdb({"import", db, "-"}, "{\"A\": \"x\"}\n");  // the next try makes it
}

// Index rows made under another collation version are rebuilt by the next writer, on the
// server as in a file; the listing comes out as before.
TEST(BackendsTest, ServerStoreRebuildsIndexesMadeUnderAnotherCollation) {
  Locations server(Backing::kServer);
  const std::string db = server.Make("collation");
  const std::vector<std::string> before = Build(db);
  const std::string current = testing_support::PsqlValue(
      db, "SELECT encode(value, 'escape') FROM viewlist.meta WHERE name = 'collation'");
  ASSERT_FALSE(current.empty());
  testing_support::PsqlValue(db,
                             "UPDATE viewlist.meta SET value = 'icu-0.0' WHERE name = 'collation';"
                             " UPDATE viewlist.entries SET key = key || '\\x00'::bytea");
  Docdb({"import", db, "-"}, "");  // a writer, with nothing to write
  EXPECT_EQ(testing_support::PsqlValue(
                db, "SELECT encode(value, 'escape') FROM viewlist.meta WHERE name = 'collation'"),
            current);
  for (size_t i = 0; i < 3; ++i) {
    const char* views[] = {"R", "Tagged", "Westish"};
    EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, views[i]}).out, before[i]) << views[i];
  }
}

}  // namespace
