// The grouped layout of a view index (format 2) under rewrites that move the groups' bounds:
// groups split as rows go in one by one, merge and vanish as rows go, and through all of it a
// cursor from any key, inside a group or between two, and a lookup of any key see exactly the
// rows there are. A group blob that does not decode is damage, named with the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend/backend.h"
#include "store/sqlite/entry_group.h"
#include "store/sqlite/sqlite_backend.h"
#include "support/subprocess.h"

namespace store {
namespace {

using testing_support::TempDir;

constexpr uint32_t kView = 7;

// Keys that share long prefixes, as a view's sort keys do, with summaries long enough that a
// few hundred rows fill several groups.
std::string KeyOf(int n) {
  return "category-" + std::to_string(n % 5) + "/" + std::string(40, 'k') +
         std::to_string(100000 + n);
}

class GroupedEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("store.db");
    std::unique_ptr<Backend> made;
    ASSERT_FALSE(CreateSqliteBackend(path_, SqliteLayout::kGroups, Options(), &made));
    ASSERT_FALSE(made->Publish());
    ASSERT_FALSE(OpenSqliteBackend(path_, true, Options(), &backend_));
  }

  EntryRow Row(const std::string& key) {
    summaries_[key] = "summary of " + key + std::string(key.size() % 60, 's');
    EntryRow row;
    row.key = key;
    row.id = static_cast<uint32_t>(key.size() * 31 + static_cast<unsigned char>(key.back()));
    row.summary = summaries_[key];
    row.checksum = static_cast<uint32_t>(std::hash<std::string>()(key));
    row.refs = 1;
    return row;
  }

  int64_t Groups() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM entry_groups", -1, &stmt, nullptr);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  // The first keys of the groups, in order.
  std::vector<std::string> FirstKeys() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT first_key FROM entry_groups ORDER BY first_key", -1, &stmt,
                       nullptr);
    std::vector<std::string> keys;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      keys.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                        sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return keys;
  }

  // The bytes each group's rows take before compression, in key order, as groups are cut by: a
  // row's key and summary and about 16 bytes for its numbers and lengths.
  std::vector<size_t> GroupBytes() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT first_key, rows FROM entry_groups ORDER BY first_key", -1, &stmt,
                       nullptr);
    std::vector<size_t> sizes;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto column = [stmt](int i) {
        return std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                sqlite3_column_bytes(stmt, i));
      };
      std::vector<OwnedRow> rows;
      EXPECT_TRUE(DecodeGroup(column(0), column(1), &rows));
      size_t bytes = 0;
      for (const OwnedRow& row : rows) bytes += row.key.size() + row.summary.size() + 16;
      sizes.push_back(bytes);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sizes;
  }

  // The keys a cursor yields after `after` (from the start when null), checking each row.
  std::vector<std::string> Walk(const std::string* after) {
    struct Collect final : EntrySink {
      std::map<std::string, std::string>* summaries;
      std::vector<std::string> keys;
      bool Take(const EntryRow& row) override {
        keys.emplace_back(row.key);
        EXPECT_EQ(row.summary, (*summaries)[keys.back()]);
        EXPECT_EQ(row.refs, 0u);
        return true;
      }
    } sink;
    sink.summaries = &summaries_;
    std::unique_ptr<EntryCursor> cursor;
    Error e = backend_->OpenEntryCursor(kView, after, &cursor);
    EXPECT_FALSE(e) << e.Message();
    bool exhausted = false;
    if (!e) e = cursor->Feed(&sink, &exhausted);
    EXPECT_FALSE(e) << e.Message();
    EXPECT_TRUE(exhausted);
    return sink.keys;
  }

  // Everything the index holds agrees with `expected` (key to refs), seen from every place a
  // walk can start.
  void Check(const std::map<std::string, uint32_t>& expected) {
    std::vector<std::string> keys;
    for (const auto& [key, refs] : expected) keys.push_back(key);
    EXPECT_EQ(Walk(nullptr), keys);
    std::vector<std::string> starts = FirstKeys();  // at a group's first key
    for (const std::string& first : FirstKeys()) {
      starts.push_back(first + '\0');                       // just past it
      starts.push_back(first.substr(0, first.size() - 1));  // just before it, between groups
    }
    for (size_t i = 0; i < keys.size(); i += 7) starts.push_back(keys[i]);  // inside groups
    starts.push_back("");
    starts.push_back("\xff");
    for (const std::string& after : starts) {
      std::vector<std::string> want(std::upper_bound(keys.begin(), keys.end(), after), keys.end());
      EXPECT_EQ(Walk(&after), want) << "after " << after;
    }
    for (const auto& [key, refs] : expected) {
      EntryRow row;
      bool found = false;
      ASSERT_FALSE(backend_->GetEntry(kView, key, &row, &found));
      ASSERT_TRUE(found) << key;
      EXPECT_EQ(row.refs, refs);
      EXPECT_EQ(row.summary, summaries_[key]);
    }
    for (const std::string& absent : {std::string(""), KeyOf(0) + "x", std::string("\xff")}) {
      EntryRow row;
      bool found = true;
      ASSERT_FALSE(backend_->GetEntry(kView, absent, &row, &found));
      EXPECT_EQ(found, expected.count(absent) > 0);
    }
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Backend> backend_;
  std::map<std::string, std::string> summaries_;
};

TEST_F(GroupedEntriesTest, RowsWrittenOneByOneSplitMergeAndVanishAsTheyCome) {
  std::vector<int> order(600);
  for (int i = 0; i < 600; ++i) order[i] = i;
  std::mt19937 random(42);
  std::shuffle(order.begin(), order.end(), random);
  std::map<std::string, uint32_t> expected;

  ASSERT_FALSE(backend_->BeginWrite());
  for (int n : order) {
    ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(n))));
    expected[KeyOf(n)] = 1;
  }
  // Before every key there is, and after every key there is: a new first key, a new last one.
  ASSERT_FALSE(backend_->InsertEntry(kView, Row("a")));
  ASSERT_FALSE(backend_->InsertEntry(kView, Row("z")));
  expected["a"] = expected["z"] = 1;
  EXPECT_EQ(backend_->InsertEntry(kView, Row(KeyOf(300))).code(), kDamaged);
  ASSERT_FALSE(backend_->Commit());
  const int64_t grown = Groups();
  EXPECT_GT(grown, 4);
  Check(expected);

  // References change in place, on a group's first row too.
  ASSERT_FALSE(backend_->BeginWrite());
  for (const std::string& first : FirstKeys()) {
    ASSERT_FALSE(backend_->SetEntryRefs(kView, first, 9));
    expected[first] = 9;
  }
  ASSERT_FALSE(backend_->SetEntryRefs(kView, KeyOf(10), 3));
  expected[KeyOf(10)] = 3;
  ASSERT_FALSE(backend_->Commit());
  Check(expected);

  // Every group's first row goes, then most of the rest: groups merge and vanish, and the
  // deletes of keys that are not there change nothing.
  ASSERT_FALSE(backend_->BeginWrite());
  for (const std::string& first : FirstKeys()) {
    ASSERT_FALSE(backend_->DeleteEntry(kView, first));
    expected.erase(first);
  }
  ASSERT_FALSE(backend_->DeleteEntry(kView, "no such key"));
  ASSERT_FALSE(backend_->Commit());
  Check(expected);
  ASSERT_FALSE(backend_->BeginWrite());
  for (int n : order) {
    if (n % 10 == 0) continue;
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(n)));
    expected.erase(KeyOf(n));
  }
  ASSERT_FALSE(backend_->Commit());
  EXPECT_LE(Groups(), grown / 2);  // without merges each group would keep a few rows
  Check(expected);

  ASSERT_FALSE(backend_->BeginWrite());
  for (const auto& [key, refs] : std::map<std::string, uint32_t>(expected)) {
    ASSERT_FALSE(backend_->DeleteEntry(kView, key));
  }
  ASSERT_FALSE(backend_->Commit());
  EXPECT_EQ(Groups(), 0);
  Check({});
}

// A run into an empty view packs full groups; a run into one with rows merges into its groups.
TEST_F(GroupedEntriesTest, RunsPackGroupsAndMergeIntoThoseThere) {
  std::vector<std::string> keys;
  for (int n = 0; n < 900; ++n) keys.push_back(KeyOf(n));
  std::sort(keys.begin(), keys.end());
  std::vector<EntryRow> rows;
  for (size_t i = 0; i < keys.size(); i += 2) rows.push_back(Row(keys[i]));
  auto run = [&](const std::vector<EntryRow>& of) {
    size_t i = 0;
    return backend_->InsertEntries(kView, [&](EntryRow* row) {
      if (i == of.size()) return false;
      *row = of[i++];
      return true;
    });
  };
  std::map<std::string, uint32_t> expected;
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(rows));
  for (const EntryRow& row : rows) expected[std::string(row.key)] = 1;
  ASSERT_FALSE(backend_->Commit());
  const int64_t packed = Groups();
  EXPECT_GT(packed, 2);
  Check(expected);

  rows.clear();
  for (size_t i = 1; i < keys.size(); i += 2) rows.push_back(Row(keys[i]));
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(rows));
  for (const EntryRow& row : rows) expected[std::string(row.key)] = 1;
  ASSERT_FALSE(backend_->Commit());
  EXPECT_GT(Groups(), packed);
  Check(expected);

  // A long run past every key there is goes in piece by piece, in groups of the usual size.
  rows.clear();
  std::vector<std::string> later;  // the keys the rows point into
  for (int n = 0; n < 5000; ++n) later.push_back("zz" + std::to_string(100000 + n));
  for (const std::string& key : later) rows.push_back(Row(key));
  const int64_t before = Groups();
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(rows));
  for (const EntryRow& row : rows) expected[std::string(row.key)] = 1;
  ASSERT_FALSE(backend_->Commit());
  EXPECT_GT(Groups(), before + 5000 * 40 / static_cast<int64_t>(kGroupTargetBytes * 2));
  Check(expected);
}

// A run into an empty view long enough that its groups are encoded on threads, a batch at a time
// while the next is packed: the stored groups are those that packing, encoding and storing each
// in turn gives, byte for byte. A run that fails on the way, with a batch still being encoded,
// leaves nothing behind; what the rows' source throws while the batches are packed on a thread of
// their own comes out of the run on the caller's thread.
TEST_F(GroupedEntriesTest, ALongRunStoresTheGroupsThatPackingEachInTurnGives) {
  std::vector<std::string> keys;
  for (int n = 0; n < 12000; ++n) keys.push_back(KeyOf(n));
  std::sort(keys.begin(), keys.end());
  std::vector<EntryRow> rows;
  for (const std::string& key : keys) rows.push_back(Row(key));
  std::vector<std::pair<std::string, std::string>> expected;  // first key, blob
  std::string first, previous, packed, blob;
  size_t count = 0;
  for (const EntryRow& row : rows) {
    if (count == 0) previous = first = std::string(row.key);
    AppendGroupRow(previous, row, &packed);
    previous = std::string(row.key);
    if (++count, packed.size() >= kGroupTargetBytes) {
      EncodeGroup(packed, count, &blob);
      expected.emplace_back(first, blob);
      packed.clear();
      count = 0;
    }
  }
  if (count > 0) {
    EncodeGroup(packed, count, &blob);
    expected.emplace_back(first, blob);
  }
  ASSERT_GT(expected.size(), 100u);  // several batches and a short one

  auto run = [&](size_t duplicate_at) {
    size_t i = 0;
    return backend_->InsertEntries(kView, [&](EntryRow* row) {
      if (i == rows.size()) return false;
      *row = rows[i == duplicate_at ? i - 1 : i];
      ++i;
      return true;
    });
  };
  ASSERT_FALSE(backend_->BeginWrite());
  EXPECT_EQ(run(rows.size() - 10).code(), kDamaged);
  ASSERT_FALSE(backend_->Commit());
  EXPECT_EQ(Groups(), 0);

  ASSERT_FALSE(backend_->BeginWrite());
  size_t given = 0;
  EXPECT_THROW(backend_->InsertEntries(kView,
                                       [&](EntryRow* row) {
                                         if (given == rows.size() / 2) throw std::bad_alloc();
                                         *row = rows[given++];
                                         return true;
                                       }),
               std::bad_alloc);
  backend_->Rollback();
  EXPECT_EQ(Groups(), 0);

  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(rows.size()));
  ASSERT_FALSE(backend_->Commit());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT first_key, rows FROM entry_groups ORDER BY first_key", -1, &stmt,
                     nullptr);
  std::vector<std::pair<std::string, std::string>> stored;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto column = [stmt](int i) {
      return std::string(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                         sqlite3_column_bytes(stmt, i));
    };
    stored.emplace_back(column(0), column(1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_TRUE(stored == expected);
  EXPECT_EQ(Walk(nullptr), keys);
}

// A group that outgrows twice its size splits in halves, and one cut into many pieces at once
// into pieces alike, so that groups keep their size whichever end of the index the rows go in at,
// one by one or in a long run into one group.
TEST_F(GroupedEntriesTest, GroupsSplitInHalvesAndKeepTheirSize) {
  auto key = [](int n) { return "k/" + std::string(40, 'k') + std::to_string(100000 + n); };
  // A run of many rows between two neighbouring keys, for the end.
  std::vector<std::string> between;
  for (int n = 0; n < 6000; ++n) between.push_back(key(1500) + "/" + std::to_string(100000 + n));
  auto bytes_of = [&](const std::string& k) { return k.size() + Row(k).summary.size() + 16; };
  const size_t row_bytes = std::max(bytes_of(key(0)), bytes_of(between[0]));  // the largest
  auto expect_sizes = [&](const char* after) {
    const std::vector<size_t> sizes = GroupBytes();
    ASSERT_GT(sizes.size(), 1u) << after;
    for (size_t bytes : sizes) {
      EXPECT_GE(bytes + row_bytes, kGroupTargetBytes) << after;
      EXPECT_LE(bytes, 2 * kGroupTargetBytes + row_bytes) << after;
    }
  };
  struct Order {
    const char* name;
    std::function<int(int)> nth;
  } orders[] = {
      // Always into the last group; always into the first, before its first key; anywhere.
      {"ascending", [](int i) { return i; }},
      {"descending", [](int i) { return 3000 - i; }},
      {"interleaved", [](int i) { return (i * 7919) % 3001; }},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    backend_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    SetUp();
    // One row a commit until the first split, which cuts the one group in two alike.
    int i = 0;
    while (GroupBytes().size() < 2) {
      ASSERT_LT(i, 1000);
      ASSERT_FALSE(backend_->BeginWrite());
      ASSERT_FALSE(backend_->InsertEntry(kView, Row(key(order.nth(i++)))));
      ASSERT_FALSE(backend_->Commit());
    }
    const std::vector<size_t> halves = GroupBytes();
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_LE(std::max(halves[0], halves[1]) - std::min(halves[0], halves[1]), 2 * row_bytes)
        << halves[0] << " and " << halves[1];
    ASSERT_FALSE(backend_->BeginWrite());
    for (; i < 3000; ++i) ASSERT_FALSE(backend_->InsertEntry(kView, Row(key(order.nth(i)))));
    ASSERT_FALSE(backend_->Commit());
    expect_sizes("rows one by one");
  }
  // The run, all into the one group that holds its keys.
  size_t at = 0;
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->InsertEntries(kView, [&](EntryRow* row) {
    if (at == between.size()) return false;
    *row = Row(between[at++]);
    return true;
  }));
  ASSERT_FALSE(backend_->Commit());
  expect_sizes("a run into one group");
}

// A transaction's single-row writes are held back until its commit: every call of the
// transaction sees them, a rollback drops them, a cursor opened meanwhile and a run see them
// stored, and so many that they pass their bound are stored on the way.
TEST_F(GroupedEntriesTest, HeldWritesAreSeenByTheTransactionAndDroppedByARollback) {
  std::map<std::string, uint32_t> base;
  ASSERT_FALSE(backend_->BeginWrite());
  for (int n = 0; n < 400; n += 2) {
    ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(n))));
    base[KeyOf(n)] = 1;
  }
  ASSERT_FALSE(backend_->Commit());
  auto refs_of = [&](const std::string& key) -> int64_t {
    EntryRow row;
    bool found = false;
    EXPECT_FALSE(backend_->GetEntry(kView, key, &row, &found));
    if (found) {
      EXPECT_EQ(row.summary, summaries_[key]) << key;
    }
    return found ? static_cast<int64_t>(row.refs) : -1;
  };
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    std::map<std::string, uint32_t> expected = base;
    ASSERT_FALSE(backend_->BeginWrite());
    ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(1))));  // new
    ASSERT_FALSE(backend_->SetEntryRefs(kView, KeyOf(1), 5));   // new, then changed
    ASSERT_FALSE(backend_->SetEntryRefs(kView, KeyOf(2), 7));   // stored, changed
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(4)));       // stored, gone
    ASSERT_FALSE(backend_->SetEntryRefs(kView, KeyOf(4), 3));   // gone: nothing to change
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(6)));       // stored, gone, then back
    ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(6))));
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(3)));  // never there
    EXPECT_EQ(backend_->InsertEntry(kView, Row(KeyOf(1))).code(), kDamaged);
    EXPECT_EQ(backend_->InsertEntry(kView, Row(KeyOf(2))).code(), kDamaged);
    EXPECT_EQ(refs_of(KeyOf(1)), 5);
    EXPECT_EQ(refs_of(KeyOf(2)), 7);
    EXPECT_EQ(refs_of(KeyOf(3)), -1);
    EXPECT_EQ(refs_of(KeyOf(4)), -1);
    EXPECT_EQ(refs_of(KeyOf(6)), 1);
    expected[KeyOf(1)] = 5;
    expected[KeyOf(2)] = 7;
    expected.erase(KeyOf(4));
    if (!commit) {
      backend_->Rollback();
      Check(base);
      continue;
    }
    // A cursor inside the transaction walks what it wrote.
    std::vector<std::string> keys;
    for (const auto& [key, refs] : expected) keys.push_back(key);
    EXPECT_EQ(Walk(nullptr), keys);
    // Held again after the cursor stored them, then a run, which goes in after them.
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(8)));
    expected.erase(KeyOf(8));
    const std::string run_keys[] = {KeyOf(9), KeyOf(11)};  // the rows' keys point into them
    std::vector<EntryRow> run = {Row(run_keys[0]), Row(run_keys[1])};
    size_t at = 0;
    ASSERT_FALSE(backend_->InsertEntries(kView, [&](EntryRow* row) {
      if (at == run.size()) return false;
      *row = run[at++];
      return true;
    }));
    expected[KeyOf(9)] = expected[KeyOf(11)] = 1;
    ASSERT_FALSE(backend_->Commit());
    Check(expected);
    base = expected;
  }
  // A key stored and not held is refused too, and the transaction stores nothing.
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(12)));
  Error twice = backend_->InsertEntry(kView, Row(KeyOf(10)));
  if (!twice) twice = backend_->Commit();
  EXPECT_EQ(twice.code(), kDamaged);
  if (backend_->InWrite()) backend_->Rollback();
  Check(base);
  // Far more than the bound (64 MiB) in one transaction: rows with long summaries, then the
  // changes of each of them, which find some stored on the way and some still held.
  std::vector<std::string> long_keys;
  for (int n = 0; n < 4500; ++n) long_keys.push_back("long/" + std::to_string(100000 + n));
  ASSERT_FALSE(backend_->BeginWrite());
  for (const std::string& key : long_keys) {
    EntryRow row = Row(key);
    summaries_[key] = std::string(16000, 's') + key;
    row.summary = summaries_[key];
    ASSERT_FALSE(backend_->InsertEntry(kView, row));
    base[key] = 1;
  }
  for (size_t i = 0; i < long_keys.size(); i += 3) {
    ASSERT_FALSE(backend_->SetEntryRefs(kView, long_keys[i], 2));
    ASSERT_FALSE(backend_->DeleteEntry(kView, long_keys[i + 1]));
    base[long_keys[i]] = 2;
    base.erase(long_keys[i + 1]);
  }
  ASSERT_FALSE(backend_->Commit());
  std::vector<std::string> keys;
  for (const auto& [key, refs] : base) {
    keys.push_back(key);
    EXPECT_EQ(refs_of(key), refs) << key;
  }
  EXPECT_EQ(Walk(nullptr), keys);
}

// A long run into a view with held writes goes in with them, the held ones first on a key both
// have: a run may bring back a key deleted before it, not one held or stored; a run that fails
// leaves the held writes as they were. Rows inserted among many changes (ApplyEntryChanges) are
// checked against the stored rows only when their group is rewritten: a key stored already
// fails the commit, which stores nothing.
TEST_F(GroupedEntriesTest, RunsGoInWithTheHeldWritesAndAddedRowsAreCheckedWhenStored) {
  std::map<std::string, uint32_t> expected;
  ASSERT_FALSE(backend_->BeginWrite());
  for (int n = 0; n < 600; n += 3) {
    ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(n))));
    expected[KeyOf(n)] = 1;
  }
  ASSERT_FALSE(backend_->Commit());
  ASSERT_GT(Groups(), 4);
  // Rows a run brings, in key order: every key that n % 3 == 1 gives.
  std::vector<std::string> run_keys;
  for (int n = 1; n < 600; n += 3) run_keys.push_back(KeyOf(n));
  std::sort(run_keys.begin(), run_keys.end());
  auto run = [&](const std::vector<std::string>& keys) {
    size_t at = 0;
    return backend_->InsertEntries(kView, [&](EntryRow* row) {
      if (at == keys.size()) return false;
      *row = Row(keys[at++]);
      return true;
    });
  };
  // Inserts among many changes, in key order.
  auto insert = [&](std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    EntryChanges changes;
    for (const std::string& key : keys) changes.inserted.push_back(Row(key));
    return backend_->ApplyEntryChanges(kView, changes);
  };
  auto held = [&] {
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(0)));
    ASSERT_FALSE(backend_->SetEntryRefs(kView, KeyOf(300), 4));
    ASSERT_FALSE(insert({KeyOf(2)}));
    ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(301)));  // not there: changes nothing
  };
  ASSERT_FALSE(backend_->BeginWrite());
  held();
  std::vector<std::string> clash = run_keys;  // the run's keys and one the held writes added
  clash.push_back(KeyOf(2));
  std::sort(clash.begin(), clash.end());
  EXPECT_EQ(run(clash).code(), kDamaged);
  std::vector<std::string> stored = run_keys;  // and one stored
  stored.push_back(KeyOf(3));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(run(stored).code(), kDamaged);
  ASSERT_FALSE(backend_->Commit());
  expected.erase(KeyOf(0));
  expected[KeyOf(300)] = 4;
  expected[KeyOf(2)] = 1;
  Check(expected);

  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->DeleteEntry(kView, KeyOf(6)));
  std::vector<std::string> back = run_keys;  // and the key deleted before the run
  back.push_back(KeyOf(6));
  std::sort(back.begin(), back.end());
  ASSERT_FALSE(run(back));
  ASSERT_FALSE(backend_->Commit());
  for (const std::string& key : back) expected[key] = 1;
  Check(expected);

  for (const std::string& key : {KeyOf(9), KeyOf(8)}) {  // stored; then a new key, then stored
    ASSERT_FALSE(backend_->BeginWrite());
    ASSERT_FALSE(insert({KeyOf(5), key}));
    Error twice = backend_->Commit();
    if (key == KeyOf(9)) {
      EXPECT_EQ(twice.code(), kDamaged);
      if (backend_->InWrite()) backend_->Rollback();
    } else {
      ASSERT_FALSE(twice);
      expected[KeyOf(5)] = expected[KeyOf(8)] = 1;
    }
    Check(expected);
  }
}

// A write that rewrites more groups than the encoder takes at a time has them compressed on its
// threads while the groups after them are merged: every change lands, also where a run into one
// group stores that group on the way and the changes after it meet the groups it left.
TEST_F(GroupedEntriesTest, AWriteThatRewritesManyGroupsKeepsEveryChange) {
  auto run = [&](const std::vector<std::string>& keys) {
    size_t at = 0;
    return backend_->InsertEntries(kView, [&](EntryRow* row) {
      if (at == keys.size()) return false;
      *row = Row(keys[at++]);
      return true;
    });
  };
  std::vector<std::string> keys;
  for (int n = 0; n < 3000; ++n) keys.push_back(KeyOf(n));
  std::sort(keys.begin(), keys.end());
  std::map<std::string, uint32_t> expected;
  for (const std::string& key : keys) expected[key] = 1;
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(keys));
  ASSERT_FALSE(backend_->Commit());
  ASSERT_GT(Groups(), 64);  // more than two of the encoder's batches

  ASSERT_FALSE(backend_->BeginWrite());
  for (size_t i = 0; i < keys.size(); i += 4) {
    ASSERT_FALSE(backend_->DeleteEntry(kView, keys[i]));
    expected.erase(keys[i]);
  }
  for (size_t i = 1; i < keys.size(); i += 6) {
    ASSERT_FALSE(backend_->SetEntryRefs(kView, keys[i], 3));
    expected[keys[i]] = 3;
  }
  std::vector<std::string> added;  // the rows' keys are views: they must outlive the changes
  for (size_t i = 2; i < keys.size(); i += 5) added.push_back(keys[i] + "/added");
  EntryChanges changes;
  for (const std::string& key : added) {
    changes.inserted.push_back(Row(key));
    expected[key] = 1;
  }
  ASSERT_FALSE(backend_->ApplyEntryChanges(kView, changes));
  // Far more rows than a group takes in one go, all between two neighbouring keys.
  std::vector<std::string> between;
  for (int n = 0; n < 5000; ++n)
    between.push_back(keys[1500] + "/run/" + std::to_string(10000 + n));
  for (const std::string& key : between) expected[key] = 1;
  ASSERT_FALSE(run(between));
  ASSERT_FALSE(backend_->Commit());
  Check(expected);
}

TEST_F(GroupedEntriesTest, AGroupThatDoesNotDecodeIsDamageNamingTheDatabase) {
  const char* const damage[] = {
      "UPDATE entry_groups SET rows = substr(rows, 1, length(rows) - 3)",  // cut short
      "UPDATE entry_groups SET rows = rows || x'00'",                      // bytes past the end
      "UPDATE entry_groups SET rows = x'07' || substr(rows, 2)",           // an unknown kind
      "UPDATE entry_groups SET rows = x''",
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    backend_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    SetUp();
    ASSERT_FALSE(backend_->BeginWrite());
    for (int n = 0; n < 400; ++n) ASSERT_FALSE(backend_->InsertEntry(kView, Row(KeyOf(n))));
    ASSERT_FALSE(backend_->Commit());
    const std::vector<std::string> firsts = FirstKeys();
    ASSERT_GT(firsts.size(), 2u);
    // The second group is damaged: the walk hands out the first group's rows, then fails.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (std::string(sql) + " WHERE first_key = ?1").c_str(), -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(stmt, 1, firsts[1].data(), static_cast<int>(firsts[1].size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    struct Count final : EntrySink {
      size_t rows = 0;
      bool Take(const EntryRow&) override {
        ++rows;
        return true;
      }
    } sink;
    std::unique_ptr<EntryCursor> cursor;
    ASSERT_FALSE(backend_->OpenEntryCursor(kView, nullptr, &cursor));
    bool exhausted = false;
    Error e = cursor->Feed(&sink, &exhausted);
    EXPECT_EQ(e.code(), kDamaged);
    EXPECT_NE(e.Message().find(path_), std::string::npos) << e.Message();
    EXPECT_FALSE(exhausted);
    EXPECT_GT(sink.rows, 0u);
    EXPECT_LT(sink.rows, 400u);
    EntryRow row;
    bool found = false;
    EXPECT_EQ(backend_->GetEntry(kView, firsts[1], &row, &found).code(), kDamaged);
    // Writes into it are held until the commit, which meets the damage and stores nothing.
    for (bool insert : {true, false}) {
      ASSERT_FALSE(backend_->BeginWrite());
      ASSERT_FALSE(backend_->DeleteEntry(kView, firsts[0]));
      const std::string key = firsts[1] + (insert ? "x" : "");
      Error written =
          insert ? backend_->InsertEntry(kView, Row(key)) : backend_->DeleteEntry(kView, key);
      if (!written) written = backend_->Commit();
      EXPECT_EQ(written.code(), kDamaged);
      if (backend_->InWrite()) backend_->Rollback();
      found = false;
      EXPECT_FALSE(backend_->GetEntry(kView, firsts[0], &row, &found));
      EXPECT_TRUE(found) << "the failed commit stored a deletion";
    }
  }
}

}  // namespace
}  // namespace store
