// What only a database on a PostgreSQL server meets: a hot standby that lists what its primary
// committed and refuses writes, a server that is gone before or during a listing or stops
// answering in its middle, index rows grown past any entry, and a PostgreSQL database that does
// not exist.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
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

  // A write that finds only the standby was refused by a server that answered, each host with
  // its own reason: not a server that cannot be reached.
  ProcessResult no_primary =
      RunProcess(DOCDB_BIN, {"import", both(*primary, *standby, "read-write"), "-"},
                 "{\"$id\": 1, \"Group\": \"g1\", \"Name\": \"lost\"}\n");
  EXPECT_EQ(no_primary.exit_code, 2);
  EXPECT_NE(no_primary.err.find("Connection to the database server was refused"), std::string::npos)
      << no_primary.err;
  EXPECT_NE(no_primary.err.find("session is read-only"), std::string::npos) << no_primary.err;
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

// A server whose backends stop (SIGSTOP: the kernel still takes the data, so no TCP setting
// would notice) in the middle of a listing or an export: each ends with a message that says so,
// and names the setting that bounds the wait, instead of waiting until they go on.
TEST(ServerTest, ServerThatStopsAnsweringEndsTheReadWithinItsBound) {
  auto cluster = PgCluster::StartPrimary();
  PgDatabase db(cluster->uri());
  // Some megabytes of documents: far more than an export reads ahead.
  MakeGroups(db.uri(), JsonLines(1, 30000, [](int i) {
               return JsonDocument()
                   .Id(i)
                   .Text("Group", "g" + std::to_string(i % 7))
                   .Text("Name", "n" + std::to_string(i))
                   .Text("Pad", std::string(400, 'p'));
             }));
  const std::string bounded = db.uri() + "&options=-c%20viewlist.answer_timeout%3D5";
  const std::string reason = "Connection to the database server was lost: " + bounded +
                             " (the server stopped answering: nothing came for 5 s, the bound "
                             "viewlist.answer_timeout sets)";
  const struct {
    const char* program;
    std::vector<std::string> args;  // the location goes first for viewlist, after docdb's command
  } kReads[] = {{VIEWLIST_BIN, {"Groups"}}, {DOCDB_BIN, {"export"}}};
  auto args = [](const auto& reading, const std::string& location) {
    std::vector<std::string> all = reading.args;
    all.insert(all.begin() + (std::string(reading.program) == VIEWLIST_BIN ? 0 : 1), location);
    return all;
  };
  for (const auto& reading : kReads) {
    SCOPED_TRACE(reading.program);
    ProcessResult full = RunProcess(reading.program, args(reading, db.uri()));
    ASSERT_EQ(full.exit_code, 0);
    Child child(reading.program, args(reading, bounded));
    std::string out = child.ReadOut(4096);  // it now stalls on the full pipe, its sessions open
    ASSERT_EQ(out.size(), 4096u);
    // Resumed whatever happens, so that the cluster can stop.
    struct Stopped {
      std::vector<int> pids;
      ~Stopped() {
        for (int pid : pids) kill(pid, SIGCONT);
      }
    } stopped;
    std::istringstream pids(PsqlValue(
        cluster->uri(),
        "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE application_name = "
        "'viewlist' AND datname = '" +
            db.name() + "'"));
    for (int pid = 0; pids >> pid;) {
      ASSERT_EQ(kill(pid, SIGSTOP), 0) << pid;
      stopped.pids.push_back(pid);
    }
    ASSERT_FALSE(stopped.pids.empty());

    // Read on: what it still has comes, and then the end, long before this bound.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd p{child.out_fd(), POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(child.out_fd(), buffer, sizeof(buffer));
      if (n <= 0) {
        ended = true;
      } else {
        out.append(buffer, static_cast<size_t>(n));
      }
    }
    ASSERT_TRUE(ended) << "it waits on a server that stopped answering";
    ProcessResult run;
    run.exit_code = child.Finish(&run.out, &run.err);
    run.out = out + run.out;
    EXPECT_LT(run.out.size(), full.out.size());
    EXPECT_TRUE(full.out.starts_with(run.out.substr(0, 4096)));
    if (std::string(reading.program) == VIEWLIST_BIN) {
      ExpectFailedListing(run, full.out);
      // The report cuts its messages short; the reason's start is within.
      EXPECT_NE(run.out.find("\r\r\n" + reason.substr(0, reason.find(": nothing"))),
                std::string::npos)
          << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 300));
    } else {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, "docdb: " + reason + "\n");
    }
  }
}

// Index rows grown far past any entry (damage, or a hand's edit) are reported as damage without
// being read: the query sends their length in their place.
TEST(ServerTest, IndexRowsLongerThanAnyEntryAreReportedAsDamage) {
  PgDatabase db;
  MakeGroups(db.uri(), Documents(1, 3000, "n"));
  ProcessResult full = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"});
  ASSERT_EQ(full.exit_code, 0);
  PsqlValue(db.uri(),
            "UPDATE viewlist.entries SET entry = entry || decode(repeat('00', 2097152), 'hex')"
            " WHERE key IN (SELECT key FROM viewlist.entries ORDER BY key OFFSET 100 LIMIT 50)"
            " RETURNING 1");
  ProcessResult listed = RunProcess(VIEWLIST_BIN, {db.uri(), "Groups"});
  ExpectFailedListing(listed, full.out);
  EXPECT_NE(listed.out.find("\r\r\nDatabase is damaged: " + db.uri() + " (an index row of "),
            std::string::npos)
      << listed.out.substr(listed.out.size() - std::min<size_t>(listed.out.size(), 300));
  EXPECT_NE(listed.out.find(" bytes, longer than any entry)\r\r\n\r\r\n"), std::string::npos);
  ProcessResult checked = RunProcess(DOCDB_BIN, {"check", db.uri()});
  EXPECT_NE(checked.exit_code, 0);
  EXPECT_NE(checked.out.find("longer than any entry"), std::string::npos) << checked.out;
}

// The answer timeout is a server setting that libpq passes (options=-c ... in the URI, PGOPTIONS,
// ALTER ROLE ... SET); a value that is no number of seconds is refused before anything is read.
TEST(ServerTest, AnswerTimeoutThatIsNoNumberOfSecondsIsRefused) {
  PgDatabase db;
  MakeGroups(db.uri(), Documents(1, 10, "n"));
  for (const char* value : {"abc", "-1", "1.5", "86401"}) {
    SCOPED_TRACE(value);
    const std::string uri =
        db.uri() + "&options=-c%20viewlist.answer_timeout%3D" + std::string(value);
    const std::string reason =
        " (viewlist.answer_timeout is not a whole number of seconds up to "
        "86400: \"" +
        std::string(value) + "\")";
    ProcessResult listed = RunProcess(VIEWLIST_BIN, {uri, "Groups"});
    EXPECT_EQ(listed.exit_code, 255);
    EXPECT_EQ(listed.out, "\r\r\nInvalid argument: " + uri + reason + "\r\r\n\r\r\n");
    ProcessResult views = RunProcess(DOCDB_BIN, {"views", uri});
    EXPECT_EQ(views.exit_code, 2);
    EXPECT_EQ(views.err, "docdb: Invalid argument: " + uri + reason + "\n");
  }
  ProcessResult set =
      RunProcess(VIEWLIST_BIN, {db.uri() + "&options=-c%20viewlist.answer_timeout%3D0", "Groups"});
  EXPECT_EQ(set.exit_code, 0);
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
