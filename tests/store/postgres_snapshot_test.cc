// The snapshot name that goes into SET TRANSACTION SNAPSHOT as a literal, without a server: the
// names the server gives out pass, and nothing that could end the literal or is none of the
// server's does.
#include <gtest/gtest.h>

#include <string>

#include "store/postgres/snapshot_name.h"

namespace store {
namespace {

const struct {
  std::string name;
  bool valid;
} kNames[] = {
    // As pg_export_snapshot gives them out: PostgreSQL 10 and later, and 9.x.
    {"00000003-0000001B-1", true},
    {"00000004-0000015D-1", true},
    {"0000000A-FFFFFFFF-2147483647", true},
    {"000003A1-1", true},
    {"0123456789abcdef", true},
    {std::string(kMaxSnapshotName, 'F'), true},

    {"", false},
    {std::string(kMaxSnapshotName + 1, 'F'), false},
    {std::string(4096, '0'), false},
    {"00000003-0000001B-1'", false},
    {"'; DROP SCHEMA viewlist CASCADE; --", false},
    {"00000003-0000001B-1'; SELECT pg_sleep(10); --", false},
    {"00000003-0000001B-1;", false},
    {"00000003 0000001B 1", false},
    {" 00000003-0000001B-1", false},
    {"00000003-0000001B-1\n", false},
    {"00000003-0000001B-1\\", false},
    {"\"00000003-0000001B-1\"", false},
    {"00000003-0000001G-1", false},
    {"0x00000003", false},
    {std::string("00000003\0-1", 11), false},
    {"00000003-0000001B-1\xC2\xA0", false},
};

TEST(PgSnapshotNameTest, OnlyTheServersNamesPass) {
  for (const auto& c : kNames) EXPECT_EQ(IsSnapshotName(c.name), c.valid) << c.name;
}

TEST(PgSnapshotNameTest, StatementIsMadeOnlyForANameThatPasses) {
  for (const auto& c : kNames) {
    const std::optional<std::string> sql = SetSnapshotStatement(c.name);
    if (!c.valid) {
      EXPECT_FALSE(sql.has_value()) << c.name << ": " << sql.value_or("");
      continue;
    }
    ASSERT_TRUE(sql.has_value()) << c.name;
    EXPECT_EQ(*sql, "SET TRANSACTION SNAPSHOT '" + c.name + "'");
  }
}

}  // namespace
}  // namespace store
