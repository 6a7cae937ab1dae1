// A server store reached through pgbouncer, the way many sites run PostgreSQL: in transaction
// mode, where each transaction may run on another server session, and in session mode with
// fewer server connections than clients. Needs pgbouncer (scripts/deps); skips where it is
// missing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/json_documents.h"
#include "support/pg_pooler.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::PgDatabase;
using testing_support::PgPooler;
using testing_support::ProcessResult;
using testing_support::RunProcess;

std::string Documents(int first, int last) {
  return JsonLines(first, last, [](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 9))
        .Text("Name", "Name " + std::to_string(i * 7919 % 10007))
        .Text("Pad", std::string(100, 'p'));
  });
}

const std::vector<std::string> kGroups = {"--column", "Group:category", "--column",
                                          "Name",     "--column",       "Pad"};

// The view's entries come to more than a listing reads as one range: it is cut at split keys,
// which a listing reads on several connections at once where it can have them.
void MakeStore(const std::string& uri) {
  ProcessResult imported = RunProcess(DOCDB_BIN, {"import", uri, "-"}, Documents(1, 3000));
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  std::vector<std::string> view = {"view", uri, "Groups"};
  view.insert(view.end(), kGroups.begin(), kGroups.end());
  ProcessResult defined = RunProcess(DOCDB_BIN, view);
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
}

class PostgresPoolerTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string missing = PgPooler::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  }
};

// Every docdb command, one after another, each through whatever server session the pooler hands
// it, ends as it does on the server directly.
TEST_P(PostgresPoolerTest, DocdbCommandsWorkThroughThePooler) {
  PgDatabase direct;
  auto pooler = PgPooler::Start(direct.uri(), GetParam(), 2);
  const std::string pooled = pooler->Uri(direct.name());
  MakeStore(pooled);
  struct Step {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Step> steps = {
      {{"import", pooled, "-"}, Documents(2990, 3100)},
      {{"views", pooled}, ""},
      {{"view", pooled, "Names", "--column", "Name"}, ""},
      {{"delete", pooled, "17"}, ""},
      {{"view", pooled, "Names", "--delete"}, ""},
      {{"reindex", pooled}, ""},
      {{"get", pooled, "18"}, ""},
      {{"info", pooled}, ""},
      {{"compact", pooled}, ""},
      {{"list", pooled, "Groups"}, ""},
      {{"export", pooled}, ""},
      {{"check", pooled}, ""},
  };
  for (const Step& step : steps) {
    // The same command twice in a row: a second one meets the server sessions the first left.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(step.args[0] + " round " + std::to_string(round));
      ProcessResult run = RunProcess(DOCDB_BIN, step.args, step.input);
      if (round == 1 && (step.args[0] == "delete" || step.args.back() == "--delete")) {
        continue;  // nothing left to delete
      }
      EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 300) << run.err;
    }
  }
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", pooled}).out,
            RunProcess(DOCDB_BIN, {"export", direct.uri()}).out);
  ProcessResult listed = RunProcess(VIEWLIST_BIN, {pooled, "Groups"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out.substr(0, 300);
  EXPECT_TRUE(listed.out == RunProcess(VIEWLIST_BIN, {direct.uri(), "Groups"}).out);
}

// `listings` listings started at once through a pool of `pool_size` server connections: each ends
// well, with the whole view.
void ListAtOnceThroughAPool(const char* mode, int pool_size, size_t listings) {
  PgDatabase direct;
  MakeStore(direct.uri());
  const ProcessResult expected = RunProcess(VIEWLIST_BIN, {direct.uri(), "Groups"});
  ASSERT_EQ(expected.exit_code, 0) << expected.out.substr(0, 300);
  auto pooler = PgPooler::Start(direct.uri(), mode, pool_size);
  const std::string pooled = pooler->Uri(direct.name());
  std::vector<ProcessResult> runs(listings);
  std::vector<std::thread> threads;
  for (ProcessResult& run : runs) {
    threads.emplace_back([&run, &pooled] { run = RunProcess(VIEWLIST_BIN, {pooled, "Groups"}); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("listing " + std::to_string(i));
    EXPECT_EQ(runs[i].exit_code, 0)
        << runs[i].out.substr(runs[i].out.size() > 300 ? runs[i].out.size() - 300 : 0);
    EXPECT_TRUE(runs[i].out == expected.out);
  }
}

// More listings at once than the pool has server connections: each waits its turn for one and
// never holds one while it waits for another, so all complete, each the whole view. In session
// mode a listing holds its server connection from its start to its end, and one that waited for
// a second (its reader's) while the others held the rest would wait for ever.
TEST_P(PostgresPoolerTest, FortyListingsThroughAPoolOfThreeAllComplete) {
  ListAtOnceThroughAPool(GetParam(), 3, 40);
}

// A pool of one server connection, which a listing's first connection holds while it reads: the
// connections it would read the view's ranges on beside it never get one, and the listing reads
// on its one connection once it has waited for them a moment, each listing the whole view.
TEST_P(PostgresPoolerTest, ListingsThroughAPoolOfOneReadOnTheirOneConnection) {
  ListAtOnceThroughAPool(GetParam(), 1, 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, PostgresPoolerTest, testing::Values("transaction", "session"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
