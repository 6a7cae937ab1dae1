// The throwaway PostgreSQL clusters that the server tests stand on: a fresh database per test, a
// hot standby that replays what its primary commits and refuses writes of its own, and a halted
// cluster that starts again with what it held.
#include <gtest/gtest.h>

#include "support/pg_server.h"

namespace {

using testing_support::PgCluster;
using testing_support::PgDatabase;
using testing_support::Psql;
using testing_support::PsqlValue;

TEST(PgClusterTest, EachDatabaseIsFreshAndGoesAwayAfterwards) {
  std::string name;
  {
    PgDatabase db;
    name = db.name();
    EXPECT_EQ(PsqlValue(db.uri(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
              "0");
    EXPECT_EQ(PsqlValue(db.uri(), "SELECT current_database()"), name);
  }
  EXPECT_EQ(PsqlValue(testing_support::SharedServerUri(),
                      "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"),
            "0");
}

TEST(PgClusterTest, StandbyReplaysThePrimaryAndRefusesWrites) {
  auto primary = PgCluster::StartPrimary();
  auto standby = primary->StartStandby();
  PgDatabase db(primary->uri());
  PsqlValue(db.uri(), "CREATE TABLE t(x int); INSERT INTO t VALUES (1), (2)");
  standby->WaitForReplayOf(*primary);
  EXPECT_EQ(PsqlValue(standby->Uri(db.name()), "SELECT sum(x) FROM t"), "3");
  testing_support::ProcessResult write = Psql(standby->Uri(db.name()), "INSERT INTO t VALUES (3)");
  EXPECT_NE(write.exit_code, 0);
  EXPECT_NE(write.err.find("read-only"), std::string::npos) << write.err;

  primary->Halt();
  EXPECT_NE(Psql(db.uri(), "SELECT 1").exit_code, 0);
}

TEST(PgClusterTest, AHaltedClusterStartsAgainWithWhatItHeld) {
  auto cluster = PgCluster::StartPrimary();
  PsqlValue(cluster->uri(), "CREATE TABLE kept(x int); INSERT INTO kept VALUES (7)");
  for (const char* mode : {"fast", "immediate"}) {
    cluster->Halt(mode);
    EXPECT_NE(Psql(cluster->uri(), "SELECT 1").exit_code, 0) << mode;
    cluster->Start();
    EXPECT_EQ(PsqlValue(cluster->uri(), "SELECT x FROM kept"), "7") << mode;
  }
  cluster->Start();  // already running: it stays so, and says the same URI
  EXPECT_EQ(PsqlValue(cluster->uri(), "SELECT count(*) FROM kept"), "1");
}

}  // namespace
