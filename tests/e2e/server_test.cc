// What only a database on a PostgreSQL server meets: a hot standby that lists what its primary
// committed and refuses writes, a server that is gone before or during a listing, and a
// PostgreSQL database that does not exist.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using std::chrono::seconds;
using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::PgCluster;
using testing_support::PgDatabase;
using testing_support::ProcessResult;
using testing_support::PsqlValue;
using testing_support::RunProcess;

const char kCompleted[] = "\r\nProgram completed successfully.\r\n";

std::string Documents(int first, int count, const std::string& tag) {
  return JsonLines(first, first + count - 1, [&](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 7))
        .Text("Name", tag + std::to_string(i))
        .Text("Pad", std::string(30, 'p'));
  });
}

void MakeGroups(const std::string& db, const std::string& jsonl) {
  ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ProcessResult defined = RunProcess(DOCDB_BIN, {"view", db, "Groups", "--column", "Group:category",
                                                 "--column", "Name", "--column", "Pad"});
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
}

// A failed listing: a message framed as the report frames it, after nothing but a true prefix of
// `full` (when given), and no completion line.
void ExpectFailedListing(const ProcessResult& run, const std::string& full = "") {
  EXPECT_EQ(run.exit_code, 255) << run.out.substr(0, 300);
  EXPECT_EQ(run.out.find("Program completed"), std::string::npos);
  ASSERT_TRUE(run.out.ends_with("\r\r\n\r\r\n")) << run.out.substr(0, 300);
  const std::string body = run.out.substr(0, run.out.size() - 6);
  const size_t message = body.rfind("\r\r\n");
  ASSERT_NE(message, std::string::npos) << run.out.substr(0, 300);
  EXPECT_GT(body.size(), message + 3) << "an empty message";
  EXPECT_TRUE(full.starts_with(body.substr(0, message)))
      << "the lines before the message are not the view's";
  EXPECT_EQ(run.err, "");
}

TEST(ServerTest, StandbyListsWhatThePrimaryCommittedAndRefusesWrites) {
  auto primary = PgCluster::StartPrimary();
  auto standby = primary->StartStandby();
  PgDatabase db(primary->uri());
  const std::string on_standby = standby->Uri(db.name());
  MakeGroups(db.uri(), Documents(1, 3000, "old"));
  standby->WaitForReplayOf(*primary);

  ProcessResult from_primary = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"});
  ASSERT_EQ(from_primary.exit_code, 0) << from_primary.out.substr(0, 300);
  ProcessResult from_standby = RunProcess(VIEWLIST_BIN, {on_standby, "Groups"});
  EXPECT_EQ(from_standby.exit_code, 0) << from_standby.out.substr(0, 300);
  EXPECT_TRUE(from_standby.out == from_primary.out);
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", on_standby});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, RunProcess(DOCDB_BIN, {"export", db.uri()}).out);
  ProcessResult checked = RunProcess(DOCDB_BIN, {"check", on_standby});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find(": sound\n"), std::string::npos) << checked.out;
  ProcessResult listed = RunProcess(DOCDB_BIN, {"list", on_standby, "Groups", "--limit", "3"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, RunProcess(DOCDB_BIN, {"list", db.uri(), "Groups", "--limit", "3"}).out);

  // Each write to the standby fails with the reason and changes nothing there or on the primary.
  const std::vector<std::vector<std::string>> writes = {
      {"import", on_standby, "-"},
      {"view", on_standby, "Groups", "--column", "Name"},
      {"delete", on_standby, "1"},
      {"reindex", on_standby},
  };
  for (const auto& args : writes) {
    ProcessResult write = RunProcess(DOCDB_BIN, args, "{\"Name\": \"refused\"}\n");
    EXPECT_EQ(write.exit_code, 2) << args[0] << ": " << write.err;
    EXPECT_NE(write.err.find("read-only"), std::string::npos) << args[0] << ": " << write.err;
  }
  EXPECT_TRUE(RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"}).out == from_primary.out);

  // What the primary commits later reaches the standby's listings once replayed.
  ProcessResult more =
      RunProcess(DOCDB_BIN, {"import", db.uri(), "-"}, Documents(2001, 2000, "new"));
  ASSERT_EQ(more.exit_code, 0) << more.err;
  standby->WaitForReplayOf(*primary);
  ProcessResult later = RunProcess(VIEWLIST_BIN, {on_standby, "Groups"});
  EXPECT_EQ(later.exit_code, 0);
  EXPECT_NE(later.out.find("new4000"), std::string::npos);
  EXPECT_EQ(later.out.find("old2001 "), std::string::npos);
  EXPECT_TRUE(later.out == RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"}).out);

  // One URI naming both servers: libpq finds the primary for a writer and prefers the standby
  // for a listing, which goes on being served with the primary gone.
  auto both = [&](const PgCluster& first, const PgCluster& second, const std::string& attrs) {
    using testing_support::UriSetting;
    return "postgresql:///" + db.name() + "?host=" + UriSetting(first.uri(), "host") + "," +
           UriSetting(second.uri(), "host") + "&port=" + UriSetting(first.uri(), "port") + "," +
           UriSetting(second.uri(), "port") + "&user=postgres&target_session_attrs=" + attrs;
  };
  ProcessResult to_primary =
      RunProcess(DOCDB_BIN, {"import", both(*standby, *primary, "read-write"), "-"},
                 "{\"$id\": 1, \"Group\": \"g1\", \"Name\": \"routed\"}\n");
  EXPECT_EQ(to_primary.exit_code, 0) << to_primary.err;
  standby->WaitForReplayOf(*primary);
  const std::string last = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"}).out;
  EXPECT_NE(last.find("routed"), std::string::npos);
  primary->Halt();
  ProcessResult preferring =
      RunProcess(VIEWLIST_BIN, {both(*primary, *standby, "prefer-standby"), "Groups"});
  EXPECT_EQ(preferring.exit_code, 0) << preferring.out.substr(0, 300);
  EXPECT_TRUE(preferring.out == last);
}

TEST(ServerTest, ServerStoppedBeforeAListingFailsPromptlyAndClearly) {
  auto cluster = PgCluster::StartPrimary();
  PgDatabase db(cluster->uri());
  MakeGroups(db.uri(), Documents(1, 100, "n"));
  cluster->Halt();

  Child listing(VIEWLIST_BIN, {db.uri(), "Groups"});
  int status = -1;
  ASSERT_TRUE(listing.WaitFor(seconds(60), &status)) << "the listing hangs on a stopped server";
  ProcessResult run;
  run.exit_code = listing.Finish(&run.out, &run.err);
  ExpectFailedListing(run);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", db.uri()}, {"import", db.uri(), "-"}}) {
    ProcessResult docdb = RunProcess(DOCDB_BIN, args, "{\"Name\": \"x\"}\n");
    EXPECT_EQ(docdb.exit_code, 2) << args[0] << ": " << docdb.err;
    EXPECT_NE(docdb.err, "") << args[0];
  }
}

TEST(ServerTest, ServerStoppedDuringAListingEndsItWithTheReason) {
  auto cluster = PgCluster::StartPrimary();
  PgDatabase db(cluster->uri());
  // Far more than a pipe, the report's buffers and the batch read ahead hold together.
  MakeGroups(db.uri(), Documents(1, 30000, "n"));
  ProcessResult full = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"});
  ASSERT_EQ(full.exit_code, 0);

  Child listing(VIEWLIST_BIN, {db.uri(), "Groups"});
  std::string out = listing.ReadOut(4096);  // it now stalls on the full pipe
  ASSERT_EQ(out.size(), 4096u);
  cluster->Halt("fast");
  ProcessResult run;
  std::string rest;
  run.exit_code = listing.Finish(&rest, &run.err);
  run.out = out + rest;
  ExpectFailedListing(run, full.out);
  EXPECT_LT(run.out.size(), full.out.size());
}

// A listing whose statement the server cancels (here while it waits for a lock that another
// session holds on the index) ends with that reason, and so does one whose session is ended.
TEST(ServerTest, CancelledOrEndedSessionEndsTheListingWithTheReason) {
  PgDatabase db;
  MakeGroups(db.uri(), Documents(1, 200, "n"));
  ProcessResult full = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"});
  ASSERT_EQ(full.exit_code, 0);
  const std::string others = "FROM pg_stat_activity WHERE datname = '" + db.name() +
                             "' AND pid <> pg_backend_pid() AND wait_event_type = 'Lock'";
  for (const char* how : {"pg_cancel_backend", "pg_terminate_backend"}) {
    Child locker(testing_support::PsqlPath(), {"-X", "-q", "-t", "-A", "-d", db.uri()});
    locker.Write("BEGIN; LOCK TABLE viewlist.entries IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n");
    ASSERT_EQ(locker.ReadOut(7), "locked\n");

    Child listing(VIEWLIST_BIN, {db.uri(), "Groups"});
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (PsqlValue(db.uri(), "SELECT count(*) " + others) == "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the listing never waited";
    }
    EXPECT_EQ(PsqlValue(db.uri(), std::string("SELECT bool_and(") + how + "(pid)) " + others), "t");
    ProcessResult run;
    run.exit_code = listing.Finish(&run.out, &run.err);
    ExpectFailedListing(run, full.out);
    EXPECT_NE(run.out.find(std::string(how) == "pg_cancel_backend" ? "cancelled" : "lost"),
              std::string::npos)
        << run.out;
    locker.CloseInput();
    EXPECT_EQ(locker.Finish(), 0);
  }
}

TEST(ServerTest, MissingPostgresDatabaseIsNeverCreated) {
  const std::string server = testing_support::SharedServerUri();
  const std::string name = testing_support::UniqueDatabaseName();
  const std::string uri = testing_support::UriWithDatabase(server, name);
  ProcessResult listed = RunProcess(VIEWLIST_BIN, {uri, "Groups"});
  ExpectFailedListing(listed);
  // viewlist's text is the one fixed text for every location; the detail tells it was a server.
  EXPECT_EQ(listed.out, "\r\r\nDatabase file not found: " + uri +
                            " (the server has no such database)\r\r\n\r\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", uri}, {"views", uri}, {"import", uri, "-"}}) {
    ProcessResult docdb = RunProcess(DOCDB_BIN, args, "{\"Name\": \"x\"}\n");
    EXPECT_EQ(docdb.exit_code, 2) << args[0] << ": " << docdb.err;
    EXPECT_EQ(docdb.err, "docdb: Database not found on the server: " + uri +
                             " (the server has no such database)\n")
        << args[0];
  }
  EXPECT_EQ(PsqlValue(server, "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"),
            "0");
}

}  // namespace
