// Listings and writes through a multi-host URI while Patroni fails a cluster over: the primary's
// postmaster is killed during a listing, during an import and when idle. A listing is whole or
// ends with the reason; an import is whole on the new primary or absent, and with synchronous
// replication one that reported success is there every time; a writer asking for read-write
// reaches the new primary once it is promoted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/pg_failover.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::PgFailoverCluster;
using testing_support::ProcessResult;
using testing_support::PsqlValue;
using testing_support::RunProcess;
using testing_support::TempDir;

const char kDatabase[] = "sales";

std::string Documents(int first, int count, const std::string& tag) {
  return JsonLines(first, first + count - 1, [&](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 7))
        .Text("Name", tag + std::to_string(i))
        .Text("Pad", std::string(30, 'p'));
  });
}

const char kView[] =
    "{\"$view\": {\"name\": \"Groups\", \"columns\": [{\"item\": \"Group\", "
    "\"category\": true}, {\"item\": \"Name\"}, {\"item\": \"Pad\"}]}}\n";

// A cluster holding `kDatabase` with the view and `count` documents, and the same in a file, whose
// listings are what the server's must be byte for byte.
class Fixture {
 public:
  Fixture(bool synchronous, int count)
      : cluster_(PgFailoverCluster::Start(synchronous)),
        documents_(kView + Documents(1, count, "old")) {
    PsqlValue(cluster_->Uri("postgres", "read-write"), std::string("CREATE DATABASE ") + kDatabase);
    Import(writer(), documents_);
  }

  PgFailoverCluster& cluster() { return *cluster_; }
  std::string writer() const { return cluster_->Uri(kDatabase, "read-write"); }
  std::string Uri(const std::string& attrs) const { return cluster_->Uri(kDatabase, attrs); }
  std::string OnNode(const std::string& port) const { return cluster_->NodeUri(port, kDatabase); }

  // The listing of a file holding what the server holds once `more` is committed too.
  std::string Expected(const std::string& more = "") const {
    TempDir dir;
    const std::string file = dir.File("reference.db");
    Import(file, documents_ + more);
    ProcessResult listed = RunProcess(VIEWLIST_BIN, {file, "Groups"});
    EXPECT_EQ(listed.exit_code, 0) << listed.out.substr(0, 300);
    return listed.out;
  }
  // What is known to be committed: `more` joins it.
  void Committed(const std::string& more) { documents_ += more; }

  static void Import(const std::string& db, const std::string& jsonl) {
    ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl);
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
  }

 private:
  std::unique_ptr<PgFailoverCluster> cluster_;
  std::string documents_;
};

// A failure's message says that it is the server's: "Database server cannot be reached",
// "Connection to the database server was lost".
bool NamesTheServer(const std::string& message) {
  return message.find("Database server") != std::string::npos ||
         message.find("database server") != std::string::npos;
}

ProcessResult List(const std::string& uri) { return RunProcess(VIEWLIST_BIN, {uri, "Groups"}); }

// A listing cut short: the reason framed as the report frames failures, after nothing but a true
// prefix of `full`, and no completion line.
void ExpectFailedListing(const ProcessResult& run, const std::string& full) {
  EXPECT_EQ(run.exit_code, 255) << run.out.substr(0, 300);
  EXPECT_EQ(run.out.find("Program completed"), std::string::npos);
  ASSERT_TRUE(run.out.ends_with("\r\r\n\r\r\n")) << run.out.substr(run.out.size() - 300);
  const std::string body = run.out.substr(0, run.out.size() - 6);
  const size_t message = body.rfind("\r\r\n");
  ASSERT_NE(message, std::string::npos);
  EXPECT_TRUE(NamesTheServer(body.substr(message))) << body.substr(message);
  EXPECT_TRUE(full.starts_with(body.substr(0, message)))
      << "the lines before the message are not the view's";
}

// True once the primary at `port` holds a transaction of `kDatabase` open for a client.
bool TransactionOpen(const PgFailoverCluster& cluster, const std::string& port) {
  return PsqlValue(
             cluster.NodeUri(port, "postgres"),
             std::string("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE datname = '") +
                 kDatabase + "' AND backend_type = 'client backend' AND xact_start IS NOT NULL" +
                 " AND pid <> pg_catalog.pg_backend_pid()") != "0";
}

// The listing goes on from whichever server it reached: the primary (read-write), killed under
// it, or a standby (prefer-standby), which may be the one promoted meanwhile.
TEST(FailoverTest, ListingIsWholeOrEndsWithTheReason) {
  Fixture fixture(false, 30000);
  const std::string full = fixture.Expected();
  for (const char* attrs : {"read-write", "prefer-standby"}) {
    SCOPED_TRACE(attrs);
    Child listing(VIEWLIST_BIN, {fixture.Uri(attrs), "Groups"});
    const std::string head = listing.ReadOut(4096);  // it now stalls on the full pipe
    ASSERT_EQ(head.size(), 4096u);
    const std::string killed = fixture.cluster().KillPrimary();
    ProcessResult run;
    std::string rest;
    run.exit_code = listing.Finish(&rest, &run.err);
    run.out = head + rest;
    if (run.exit_code == 0) {
      EXPECT_TRUE(run.out == full) << "a listing shown as whole differs from the view";
    } else {
      ExpectFailedListing(run, full);
    }
    EXPECT_EQ(run.err, "");

    const std::string promoted = fixture.cluster().WaitForPromotion(killed);
    EXPECT_TRUE(List(fixture.OnNode(promoted)).out == full);
    fixture.cluster().WaitUntilWhole();
  }
}

// The primary dies while an import's transaction is open, or as the import commits: the new
// primary holds all of it or none of it, and is sound either way.
TEST(FailoverTest, ImportIsWholeOrAbsentOnTheNewPrimary) {
  Fixture fixture(false, 2000);
  struct Case {
    const char* when;
    bool input_ended;  // the whole input given before the kill, which then races the commit
  };
  const Case cases[] = {{"transaction open", false}, {"committing", true}};
  int next = 1000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string before = fixture.Expected();
    const std::string more = Documents(next, 20000, "new");
    next += 20000;
    const std::string primary = fixture.cluster().PrimaryPort();
    Child import(DOCDB_BIN, {"import", fixture.writer(), "-"});
    std::string killed;
    if (c.input_ended) {
      import.Write(more);
      import.CloseInput();
      killed = fixture.cluster().KillPrimary();
    } else {
      import.Write(more.substr(0, more.size() / 2));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!TransactionOpen(fixture.cluster(), primary)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the import never began";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      killed = fixture.cluster().KillPrimary();
      ASSERT_EQ(killed, primary);
    }
    std::string out, err;
    const int status = import.Finish(&out, &err, c.input_ended ? "" : more.substr(more.size() / 2));
    if (status != 0) {
      EXPECT_EQ(status, 2) << err;
      EXPECT_TRUE(NamesTheServer(err)) << err;
    }

    const std::string promoted = fixture.cluster().WaitForPromotion(killed);
    const std::string after = List(fixture.OnNode(promoted)).out;
    const bool whole = after == fixture.Expected(more);
    EXPECT_TRUE(whole || after == before) << "the import is in part on the new primary";
    if (!c.input_ended) {
      EXPECT_TRUE(after == before) << "an import cut midway committed";
    }
    ProcessResult checked = RunProcess(DOCDB_BIN, {"check", fixture.OnNode(promoted)});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    if (whole) fixture.Committed(more);
    fixture.cluster().WaitUntilWhole();
  }
}

// Until a standby is promoted each write fails with the reason and stores nothing; the first
// write once one is promoted reaches it.
TEST(FailoverTest, WriterReachesTheNewPrimaryOnceItIsPromoted) {
  Fixture fixture(false, 100);
  const std::string killed = fixture.cluster().KillPrimary();
  int id = 500000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string promoted;
  for (;;) {
    // Promotion is looked for before the write, so a write after it was seen must succeed.
    promoted = fixture.cluster().PrimaryPort();
    const std::string one = Documents(++id, 1, "idle");
    ProcessResult write = RunProcess(DOCDB_BIN, {"import", fixture.writer(), "-"}, one);
    if (write.exit_code == 0) {
      fixture.Committed(one);
      break;
    }
    EXPECT_EQ(write.exit_code, 2) << write.err;
    EXPECT_TRUE(NamesTheServer(write.err)) << write.err;
    EXPECT_TRUE(promoted.empty() || promoted == killed)
        << "a write failed with the new primary up: " << write.err;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no write succeeded after the kill";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  promoted = fixture.cluster().WaitForPromotion(killed);
  EXPECT_TRUE(List(fixture.OnNode(promoted)).out == fixture.Expected());
}

// With synchronous_mode a commit waits for a standby, and Patroni promotes only that one: an
// import that reported success is on the new primary, whether the kill came once it had reported
// or as soon as its input ended, racing its commit.
TEST(SyncFailoverTest, ImportThatSucceededIsOnTheNewPrimaryEveryTime) {
  Fixture fixture(true, 100);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string more = Documents(1000 + round * 5000, 5000, "round" + std::to_string(round));
    std::string killed;
    int status = 0;
    std::string err;
    if (round % 2 == 0) {
      ProcessResult imported = RunProcess(DOCDB_BIN, {"import", fixture.writer(), "-"}, more);
      status = imported.exit_code;
      err = imported.err;
      ASSERT_EQ(status, 0) << err;
      killed = fixture.cluster().KillPrimary();
    } else {
      Child import(DOCDB_BIN, {"import", fixture.writer(), "-"});
      import.Write(more);
      import.CloseInput();
      killed = fixture.cluster().KillPrimary();
      status = import.Finish(nullptr, &err);
    }
    const std::string promoted = fixture.cluster().WaitForPromotion(killed);
    const std::string after = List(fixture.OnNode(promoted)).out;
    const bool whole = after == fixture.Expected(more);
    if (status == 0) {
      EXPECT_TRUE(whole) << "an import that reported success is not on the new primary";
    } else {
      EXPECT_TRUE(whole || after == fixture.Expected()) << err;
    }
    if (whole) fixture.Committed(more);
    fixture.cluster().WaitUntilWhole();
  }
}

}  // namespace
