// Handles and read positions that outlive what they named: a closed handle finds nothing even
// once its slot holds something else, and a read position belongs to one index only, even one
// that came to have the same handle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/handle_table.h"
#include "client/read_position.h"

namespace client {
namespace {

TEST(HandleTable, AStaleHandleFindsNothingOnceItsSlotIsReused) {
  HandleTable<int, uint16_t, 2> table;  // three slots, so each is soon reused
  std::vector<uint16_t> stale;
  for (int round = 0; round < 10; ++round) {
    const uint16_t handle = table.Add(std::make_unique<int>(round));
    ASSERT_NE(handle, 0);
    for (uint16_t old : stale) {
      EXPECT_NE(old, handle);
      EXPECT_EQ(table.Find(old), nullptr);
      EXPECT_EQ(table.Remove(old), nullptr);
    }
    ASSERT_NE(table.Find(handle), nullptr);
    EXPECT_EQ(*table.Find(handle), round);
    EXPECT_NE(table.Remove(handle), nullptr);
    stale.push_back(handle);
  }
  // Cleared objects' handles are as dead as removed ones.
  const uint16_t kept = table.Add(std::make_unique<int>(7));
  table.Clear();
  EXPECT_EQ(table.Find(kept), nullptr);
  EXPECT_NE(table.Add(std::make_unique<int>(8)), kept);
}

TEST(HandleTable, AFullTableRefusesMore) {
  HandleTable<int, uint16_t, 2> table;
  for (int i = 0; i < 3; ++i) EXPECT_NE(table.Add(std::make_unique<int>(i)), 0);
  EXPECT_EQ(table.Add(std::make_unique<int>(3)), 0);
}

TEST(ReadPosition, BelongsToItsHandleIndexAndWalkOnly) {
  EntryPosition position{};
  WriteReadToken(5, 100, 1, &position);
  EXPECT_TRUE(ReadTokenMatches(5, 100, 1, position));
  EXPECT_FALSE(ReadTokenMatches(6, 100, 1, position));
  EXPECT_FALSE(ReadTokenMatches(5, 101, 1, position));  // another index under the same handle
  EXPECT_FALSE(ReadTokenMatches(5, 100, 2, position));  // a later walk of the same index
  for (size_t i = 0; i < 18; ++i) {
    EntryPosition changed = position;
    changed.State[i] ^= 0x01;
    EXPECT_FALSE(ReadTokenMatches(5, 100, 1, changed)) << i;
  }
  EXPECT_FALSE(ReadTokenMatches(0, 0, 0, EntryPosition{}));
}

}  // namespace
}  // namespace client
