// Listings read in key ranges on several lanes, against the same listings read by one reader:
// the very batches, in order, whether the split keys are fresh or stale; a read position that
// starts over; damage in a later range reported at the same batch, and again at the next call;
// and a writer at work, beside which a listing reads on one lane and waits for nobody.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/status.h"
#include "store/database.h"
#include "store/engine/engine_tuning.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace {

using testing_support::TempDir;

struct Batch {
  Status status = 0;
  std::string bytes;
  uint32_t count = 0;
  uint16_t flags = 0;
  bool operator==(const Batch& other) const {
    return status == other.status && bytes == other.bytes && count == other.count &&
           flags == other.flags;
  }
};

Batch Read(ViewIndexHandle index, EntryPosition* position) {
  Batch b;
  BufferHandle buffer = 0;
  uint16_t length = 0;
  b.status = ZOXReadEntries(index, position, 1, 1, 1, 0xFFFFFFFF, 0x2001, &buffer, &length, nullptr,
                            &b.count, &b.flags);
  if (buffer != 0) {
    b.bytes.assign(static_cast<const char*>(LockBuffer(buffer)), length);
    UnlockBuffer(buffer);
    FreeBuffer(buffer);
  }
  return b;
}

// Every batch of a walk from the first entry to the last or to a failure, and then, after a
// failure, what the next call gives.
std::vector<Batch> Walk(ViewIndexHandle index, size_t stop_after = SIZE_MAX) {
  std::vector<Batch> batches;
  EntryPosition position{};
  for (;;) {
    batches.push_back(Read(index, &position));
    const Batch& b = batches.back();
    if (b.status != 0) {
      batches.push_back(Read(index, &position));
      return batches;
    }
    if ((b.flags & kSignalMore) == 0 || batches.size() == stop_after) return batches;
  }
}

store::Document Doc(int i, const std::string& tag) {
  store::Document doc;
  doc.items.push_back({"Region", store::Value::Text("R" + std::to_string(i % 13))});
  doc.items.push_back({"N", store::Value::Number((i * 7919) % 10007)});
  doc.items.push_back({"Name", store::Value::Text(tag + std::string(i % 90, 'n'))});
  return doc;
}

void Check(store::Error e) { ASSERT_FALSE(e) << e.Message(); }

class RangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitRuntime(0, nullptr), 0);
    budget_ = store::IndexSplitBytes();
    lanes_ = store::ReadLanes();
  }
  void TearDown() override {
    TermRuntime();
    store::SetIndexSplitBytes(budget_);
    store::SetReadLanes(lanes_);
  }
  std::string Path() const { return dir_.File("ranges.db"); }

  // Makes the database: `count` documents and the view, built with split keys every
  // `split_bytes` of entries.
  void Make(int count, size_t split_bytes) {
    store::SetIndexSplitBytes(split_bytes);
    std::unique_ptr<store::Database> db;
    Check(store::Database::Create(Path(), &db));
    std::unique_ptr<store::WriteTransaction> txn;
    Check(db->BeginWrite(&txn));
    for (int i = 0; i < count; ++i) {
      store::Document doc = Doc(i, "old");
      Check(txn->PutDocument(&doc));
    }
    store::ViewDefinition view = store::ViewDefinition::WithTitle("Things");
    view.columns = {{"Region", true, false}, {"N"}, {"Name"}};
    uint32_t id = 0;
    Check(txn->DefineView(view, &id));
    Check(txn->Commit());
    txn.reset();
    Check(store::Database::Publish(std::move(db)));
  }

  // The lanes a reader of the view gets now.
  size_t Lanes() {
    std::unique_ptr<store::Database> db;
    EXPECT_FALSE(store::Database::Open(Path(), store::Database::Mode::kReadOnly, &db));
    uint32_t id = 0;
    EXPECT_FALSE(db->FindView("Things", &id));
    std::unique_ptr<store::ViewReader> reader;
    EXPECT_FALSE(db->OpenViewReader(id, &reader));
    return reader ? reader->Lanes() : 0;
  }

  // The whole walk as a listing on `lanes` lanes reads it.
  std::vector<Batch> Listing(size_t lanes, size_t stop_after = SIZE_MAX) {
    store::SetReadLanes(lanes);
    DatabaseHandle db = 0;
    EXPECT_EQ(OpenDatabase(Path().c_str(), &db), 0);
    DocumentId id = 0;
    EXPECT_EQ(FindDesignElement(db, "Things", 8, "-G40n", &id, 0), 0);
    ViewIndexHandle index = 0;
    EXPECT_EQ(OpenViewIndex(db, db, id, 0, 0, &index, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<Batch> batches = Walk(index, stop_after);
    if (stop_after != SIZE_MAX) {
      // A fresh position starts the walk over: from there on, the whole walk.
      batches = Walk(index);
    }
    EXPECT_EQ(CloseViewIndex(index), 0);
    EXPECT_EQ(CloseDatabase(db), 0);
    return batches;
  }

  void RawSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  TempDir dir_;
  size_t budget_ = 0, lanes_ = 0;
};

TEST_F(RangesTest, RangesGiveTheVeryBatchesOfOneReader) {
  // Ranges shorter than a batch, and ranges of a few batches each.
  for (size_t split_bytes : {size_t{3001}, size_t{150000}}) {
    SCOPED_TRACE(split_bytes);
    std::filesystem::remove(Path());
    Make(8000, split_bytes);
    store::SetReadLanes(4);
    ASSERT_EQ(Lanes(), 4u);
    const std::vector<Batch> single = Listing(1);
    ASSERT_GT(single.size(), 8u);
    EXPECT_EQ(single.back().flags & kSignalMore, 0);
    for (size_t lanes : {2, 3, 4}) {
      SCOPED_TRACE(lanes);
      EXPECT_TRUE(Listing(lanes) == single);
      EXPECT_TRUE(Listing(lanes, 3) == single);  // started over after three batches
    }

    // Writes since the keys were picked: new rows inside and past the ranges, rows gone,
    // rows replaced.
    std::unique_ptr<store::Database> db;
    Check(store::Database::Open(Path(), store::Database::Mode::kReadWrite, &db));
    std::unique_ptr<store::WriteTransaction> txn;
    Check(db->BeginWrite(&txn));
    for (int i = 0; i < 3000; ++i) {
      store::Document doc = Doc(i * 3, "new");
      if (i % 2 == 0) doc.id = static_cast<uint32_t>(1 + i);
      Check(txn->PutDocument(&doc));
    }
    for (uint32_t id = 4000; id < 6000; id += 2) Check(txn->DeleteDocument(id));
    Check(txn->Commit());
    txn.reset();
    db.reset();
    const std::vector<Batch> changed = Listing(1);
    EXPECT_FALSE(changed == single);
    for (size_t lanes : {2, 4}) EXPECT_TRUE(Listing(lanes) == changed) << lanes;
  }
}

TEST_F(RangesTest, DamageInALaterRangeIsReportedAtTheSameBatchAndAgainAfter) {
  struct Damage {
    const char* sql;
    bool later;  // it shows in a later range than the first
  };
  const Damage damage[] = {
      // A stored row is its checksum and number (4 bytes each, little-endian), then its summary:
      // document 7000's summary changed, its key moved, the row gone; the count off either way.
      {"UPDATE entries SET entry = CAST(replace(CAST(entry AS TEXT), 'old', 'odd') AS BLOB)"
       " WHERE substr(entry, 5, 4) = x'581b0000'",
       true},
      {"UPDATE entries SET key = CAST(key || x'01' AS BLOB) WHERE substr(entry, 5, 4) = "
       "x'581b0000'",
       true},
      // A text, which SQLite orders before every blob: the row comes first in the walk, but
      // its bytes belong far further on, beyond the first range's upper bound.
      {"UPDATE entries SET key = key || x'01' WHERE substr(entry, 5, 4) = x'581b0000'", false},
      {"DELETE FROM entries WHERE substr(entry, 5, 4) = x'581b0000'", true},
      {"UPDATE views SET entry_count = entry_count + 1", true},
      {"UPDATE views SET entry_count = entry_count - 1", true},
  };
  for (const Damage& d : damage) {
    SCOPED_TRACE(d.sql);
    std::filesystem::remove(Path());
    {
      // Damage is done row by row, in the layout of one table row per index row.
      testing_support::RowsFormatScope rows_format;
      Make(8000, 5000);
    }
    store::SetReadLanes(4);
    ASSERT_EQ(Lanes(), 4u);
    const std::vector<Batch> whole = Listing(1);
    RawSql(d.sql);
    const std::vector<Batch> single = Listing(1);
    ASSERT_GE(single.size(), 2u);
    const Batch& failed = single[single.size() - 2];
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.count, 0u);
    EXPECT_EQ(single.back().status, failed.status);  // read again, failed again
    if (d.later) {
      EXPECT_GT(single.size(), 4u);
      EXPECT_TRUE(single.front() == whole.front());
    }
    for (size_t lanes : {2, 4}) EXPECT_TRUE(Listing(lanes) == single) << lanes;
  }
}

TEST_F(RangesTest, BesideAWriterAtWorkAListingReadsOnOneLaneAndWaitsForNobody) {
  Make(6000, 5000);
  store::SetReadLanes(4);
  const std::vector<Batch> before = Listing(1);
  std::unique_ptr<store::Database> db;
  Check(store::Database::Open(Path(), store::Database::Mode::kReadWrite, &db));
  std::unique_ptr<store::WriteTransaction> txn;
  Check(db->BeginWrite(&txn));
  for (int i = 0; i < 100; ++i) {
    store::Document doc = Doc(i, "uncommitted");
    Check(txn->PutDocument(&doc));
  }
  EXPECT_EQ(Lanes(), 1u);
  EXPECT_TRUE(Listing(4) == before);
  Check(txn->Commit());
  txn.reset();
  EXPECT_EQ(Lanes(), 4u);
  const std::vector<Batch> after = Listing(4);
  EXPECT_FALSE(after == before);
  EXPECT_TRUE(after == Listing(1));
}

}  // namespace
