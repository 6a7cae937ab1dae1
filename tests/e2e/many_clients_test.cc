// Many clients of one server at once, each on a cluster of the test's own so that the suite's
// other tests take none of its connections: hundreds of listings beside an import that commits
// while they run, directly and through pgbouncer in session mode, each complete and on one
// snapshot; and a server whose every connection is taken, which a listing needing one connection
// still reads from when one is free, and which is named as full when none is.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/pg_pooler.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::PgCluster;
using testing_support::PgDatabase;
using testing_support::PgPooler;
using testing_support::ProcessResult;
using testing_support::RunProcess;

std::string Documents(int first, int last, const std::string& tag) {
  return JsonLines(first, last, [&](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 7))
        .Text("Name", tag + std::to_string(i))
        .Text("Pad", std::string(40, 'p'));
  });
}

void MakeStore(const std::string& uri) {
  ProcessResult imported = RunProcess(DOCDB_BIN, {"import", uri, "-"}, Documents(1, 2000, "old"));
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ProcessResult defined = RunProcess(
      DOCDB_BIN,
      {"view", uri, "Groups", "--column", "Group:category", "--column", "Name", "--column", "Pad"});
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
}

ProcessResult List(const std::string& uri) { return RunProcess(VIEWLIST_BIN, {uri, "Groups"}); }

// Each child holds three pipes: hundreds at once need more descriptors than a default soft
// limit may give.
void RaiseDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

struct Crowd {
  const char* name;
  int listings;
  const char* pool_mode;  // null: straight to the server
  int pool;
};

class PostgresManyClientsTest : public testing::TestWithParam<Crowd> {};

// Half the listings start before the import commits and half while and after it does; each is
// the whole view as it stood before the import or after it, never a part or a mix. A listing
// holds one server connection (a direct one of the server's 300, or a pool slot), so none waits
// for another while it holds one.
TEST_P(PostgresManyClientsTest, ListingsAtOnceBesideACommittingImportAreEachWholeAndConsistent) {
  const Crowd crowd = GetParam();
  if (crowd.pool_mode != nullptr) {
    if (std::string missing = PgPooler::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  }
  RaiseDescriptorLimit();
  auto cluster = PgCluster::StartPrimary();
  PgDatabase database(cluster->uri());
  MakeStore(database.uri());
  const ProcessResult before = List(database.uri());
  ASSERT_EQ(before.exit_code, 0) << before.out.substr(0, 300);
  std::unique_ptr<PgPooler> pooler;
  std::string uri = database.uri();
  if (crowd.pool_mode != nullptr) {
    pooler = PgPooler::Start(cluster->uri(), crowd.pool_mode, crowd.pool);
    uri = pooler->Uri(database.name());
  }

  std::vector<ProcessResult> runs(static_cast<size_t>(crowd.listings));
  std::vector<std::thread> threads;
  auto start = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      threads.emplace_back([&runs, &uri, i] { runs[i] = List(uri); });
    }
  };
  // The import replaces half the documents and adds as many again: every batch differs after it.
  Child import(DOCDB_BIN, {"--quiet", "import", database.uri(), "-"});
  const std::string changes = Documents(1001, 3000, "new");
  import.Write(changes.substr(0, changes.size() / 2));
  start(0, runs.size() / 2);
  import.Write(changes.substr(changes.size() / 2));
  import.CloseInput();  // it commits while the listings run
  start(runs.size() / 2, runs.size());
  for (std::thread& t : threads) t.join();
  std::string out, err;
  ASSERT_EQ(import.Finish(&out, &err), 0) << err;
  const ProcessResult after = List(database.uri());
  ASSERT_EQ(after.exit_code, 0);
  ASSERT_NE(after.out, before.out);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("listing " + std::to_string(i));
    EXPECT_EQ(runs[i].exit_code, 0)
        << runs[i].out.substr(runs[i].out.size() > 300 ? runs[i].out.size() - 300 : 0);
    EXPECT_TRUE(runs[i].out == before.out || runs[i].out == after.out)
        << "neither the view before the import nor after it (" << runs[i].out.size()
        << " bytes against " << before.out.size() << " or " << after.out.size() << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, PostgresManyClientsTest,
                         testing::Values(Crowd{"direct", 200, nullptr, 0},
                                         Crowd{"session_pooler", 400, "session", 50}),
                         [](const testing::TestParamInfo<Crowd>& info) {
                           return std::string(info.param.name);
                         });

// Connections held open by psql sessions, each one in use once its query has answered.
class HeldConnections {
 public:
  explicit HeldConnections(std::string uri) : uri_(std::move(uri)) {}
  void Hold(int count) {
    for (int i = 0; i < count; ++i) {
      held_.push_back(std::make_unique<Child>(
          testing_support::PsqlPath(), std::vector<std::string>{"-X", "-q", "-t", "-A", uri_}));
      held_.back()->Write("SELECT 'held';\n");
      ASSERT_EQ(held_.back()->ReadOut(5), "held\n") << "connection " << held_.size();
    }
  }
  // Waits until the server's client sessions are `count`, as the first held one sees them: a
  // client that has closed its connection leaves its server process ending a moment later.
  void AwaitInUse(int count) {
    ASSERT_FALSE(held_.empty());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    char want[8];
    std::snprintf(want, sizeof want, "%04d\n", count);
    while (std::chrono::steady_clock::now() < give_up) {
      held_.front()->Write(
          "SELECT lpad(count(*)::text, 4, '0') FROM pg_stat_activity WHERE backend_type = "
          "'client backend';\n");
      seen = held_.front()->ReadOut(5);
      if (seen == want) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "client sessions: " << seen << ", awaited " << want;
  }

 private:
  std::string uri_;
  std::vector<std::unique_ptr<Child>> held_;
};

// A server with one connection left lists through it as it lists with many, and every docdb
// command does its work through it; with none left, viewlist and docdb say that the server takes
// no more connections, with the server's reason, rather than that it cannot be reached or
// refused them.
TEST(PostgresFullServerTest, OneFreeConnectionListsAndNoneIsNamedAsAFullServer) {
  auto cluster = PgCluster::StartPrimary();
  PgDatabase database(cluster->uri());
  MakeStore(database.uri());
  const ProcessResult expected = List(database.uri());
  ASSERT_EQ(expected.exit_code, 0) << expected.out.substr(0, 300);
  // The least the server starts with beside its ten WAL senders, none kept for superusers.
  testing_support::PsqlValue(cluster->uri(), "ALTER SYSTEM SET max_connections = 12");
  testing_support::PsqlValue(cluster->uri(), "ALTER SYSTEM SET superuser_reserved_connections = 0");
  cluster->Halt();
  cluster->Start();
  ASSERT_EQ(testing_support::PsqlValue(cluster->uri(), "SHOW max_connections"), "12");

  HeldConnections held(database.uri());
  held.Hold(1);
  held.AwaitInUse(1);  // psql's SHOW has gone
  held.Hold(10);
  held.AwaitInUse(11);
  const ProcessResult one = List(database.uri());
  EXPECT_EQ(one.exit_code, 0) << one.out.substr(0, 300);
  EXPECT_TRUE(one.out == expected.out);
  // Every docdb command, too, does its work on one connection.
  const std::string& uri = database.uri();
  const std::vector<std::vector<std::string>> commands = {
      {"import", uri, "-"}, {"view", uri, "Names", "--column", "Name"},
      {"views", uri},       {"list", uri, "Groups"},
      {"export", uri},      {"get", uri, "7"},
      {"check", uri},       {"reindex", uri},
      {"delete", uri, "7"}, {"view", uri, "Names", "--delete"},
      {"compact", uri},     {"info", uri},
  };
  for (const std::vector<std::string>& args : commands) {
    held.AwaitInUse(11);
    ProcessResult run = RunProcess(DOCDB_BIN, args, Documents(1990, 2010, "one"));
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
  }
  held.AwaitInUse(11);

  held.Hold(1);
  const ProcessResult none = List(database.uri());
  EXPECT_EQ(none.exit_code, 255) << none.out;
  EXPECT_TRUE(none.out.starts_with("\r\r\nDatabase server takes no more connections: "))
      << none.out;
  EXPECT_TRUE(none.out.ends_with("\r\r\n\r\r\n")) << none.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", database.uri(), "Groups"},
        std::vector<std::string>{"import", database.uri(), "-"}}) {
    ProcessResult run = RunProcess(DOCDB_BIN, args, "{\"Group\": \"late\"}\n");
    EXPECT_EQ(run.exit_code, 2) << args[0] << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("docdb: Database server takes no more connections: "))
        << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("(sorry, too many clients already)"), std::string::npos) << run.err;
  }
}

}  // namespace
