// A view's walk read ahead in key ranges on several lanes, and read on the caller's thread with
// no read ahead, against the same walk read by one reader: the very batches, in order, whether
// the split keys are fresh or stale; a walk that starts over; damage in a later range reported at
// the same batch, and again at the next call; a walk that goes past the stored count failing
// before it hands out an entry past it; and a writer at work, beside which a reader reads on one
// lane and waits for nobody.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/backend/backend_factory.h"
#include "store/database.h"
#include "store/engine/view_rows.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace store {
namespace {

using testing_support::TempDir;

struct Batch {
  uint16_t status = 0;
  std::string bytes;
  uint32_t count = 0;
  bool more = false;
  bool operator==(const Batch& other) const {
    return status == other.status && bytes == other.bytes && count == other.count &&
           more == other.more;
  }
};

Batch Read(ViewReader* reader) {
  Batch b;
  b.bytes = "left over";
  b.status = reader->ReadBatch(&b.bytes, &b.count, &b.more).code();
  return b;
}

// Every batch of a walk from the first entry to the last or to a failure, and then, after a
// failure, what the next call gives.
std::vector<Batch> Walk(ViewReader* reader, size_t stop_after = SIZE_MAX) {
  std::vector<Batch> batches;
  for (;;) {
    batches.push_back(Read(reader));
    const Batch& b = batches.back();
    if (b.status != 0) {
      batches.push_back(Read(reader));
      return batches;
    }
    if (!b.more || batches.size() == stop_after) return batches;
  }
}

Document Doc(int i, const std::string& tag) {
  Document doc;
  doc.items.push_back({"Region", Value::Text("R" + std::to_string(i % 13))});
  doc.items.push_back({"N", Value::Number((i * 7919) % 10007)});
  doc.items.push_back({"Name", Value::Text(tag + std::string(i % 90, 'n'))});
  return doc;
}

void Check(Error e) { ASSERT_FALSE(e) << e.Message(); }

class ViewScanTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("ranges.db"); }

  // Makes the database: `count` documents and the view, built with split keys every
  // `split_bytes` of entries.
  void Make(int count, size_t split_bytes) {
    Options options;
    options.index_split_bytes = split_bytes;
    std::unique_ptr<Database> db;
    Check(Database::Create(Path(), options, &db));
    std::unique_ptr<WriteTransaction> txn;
    Check(db->BeginWrite(&txn));
    for (int i = 0; i < count; ++i) {
      Document doc = Doc(i, "old");
      Check(txn->PutDocument(&doc));
    }
    ViewDefinition view = ViewDefinition::WithTitle("Things");
    view.columns = {{"Region", true, false}, {"N"}, {"Name"}};
    uint32_t id = 0;
    Check(txn->DefineView(view, &id));
    Check(txn->Commit());
    txn.reset();
    Check(Database::Publish(std::move(db)));
  }

  // The lanes a reader of the view on up to 4 gets now.
  size_t Lanes() {
    std::unique_ptr<Backend> backend;
    EXPECT_FALSE(OpenBackend(Path(), false, Options(), &backend));
    std::unique_ptr<Database> db;
    EXPECT_FALSE(Database::Open(Path(), Database::Mode::kReadOnly, Options(), &db));
    uint32_t id = 0;
    EXPECT_FALSE(db->FindView("Things", &id));
    std::unique_ptr<ViewRows> rows;
    EXPECT_FALSE(ViewRows::Open(backend.get(), id, 4, &rows));
    return rows ? rows->Lanes() : 0;
  }

  // The whole walk as a reader on `lanes` lanes reads it (kCallerReads: with no read ahead, on
  // the caller's thread, as on one processor; kTwoThreads: four lanes read by two threads, as on
  // two); started over after `stop_after` batches, the whole walk from there on.
  static constexpr size_t kCallerReads = 0;
  static constexpr size_t kTwoThreads = 100;
  std::vector<Batch> Listing(size_t lanes, size_t stop_after = SIZE_MAX) {
    Options options;
    options.read_lanes = lanes == kCallerReads || lanes == kTwoThreads ? 4 : lanes;
    if (lanes == kCallerReads) options.read_ahead = Options::ReadAhead::kOff;
    if (lanes == kTwoThreads) options.read_threads = 2;
    std::unique_ptr<Database> db;
    EXPECT_FALSE(Database::Open(Path(), Database::Mode::kReadOnly, options, &db));
    uint32_t id = 0;
    EXPECT_FALSE(db->FindView("Things", &id));
    std::unique_ptr<ViewReader> reader;
    EXPECT_FALSE(db->OpenViewReader(id, &reader));
    std::vector<Batch> batches = Walk(reader.get(), stop_after);
    if (stop_after != SIZE_MAX) {
      reader->Rewind();
      batches = Walk(reader.get());
    }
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
};

TEST_F(ViewScanTest, RangesGiveTheVeryBatchesOfOneReader) {
  // Ranges shorter than a batch, and ranges of a few batches each.
  for (size_t split_bytes : {size_t{3001}, size_t{150000}}) {
    SCOPED_TRACE(split_bytes);
    std::filesystem::remove(Path());
    Make(8000, split_bytes);
    ASSERT_EQ(Lanes(), 4u);
    const std::vector<Batch> single = Listing(1);
    ASSERT_GT(single.size(), 8u);
    EXPECT_FALSE(single.back().more);
    for (size_t lanes : {kCallerReads, size_t{2}, size_t{3}, size_t{4}, kTwoThreads}) {
      SCOPED_TRACE(lanes);
      EXPECT_TRUE(Listing(lanes) == single);
      EXPECT_TRUE(Listing(lanes, 3) == single);  // started over after three batches
    }

    // Writes since the keys were picked: new rows inside and past the ranges, rows gone,
    // rows replaced.
    std::unique_ptr<Database> db;
    Check(Database::Open(Path(), Database::Mode::kReadWrite, Options(), &db));
    std::unique_ptr<WriteTransaction> txn;
    Check(db->BeginWrite(&txn));
    for (int i = 0; i < 3000; ++i) {
      Document doc = Doc(i * 3, "new");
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

TEST_F(ViewScanTest, DamageInALaterRangeIsReportedAtTheSameBatchAndAgainAfter) {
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
    for (size_t lanes : {kCallerReads, size_t{2}, size_t{4}, kTwoThreads}) {
      EXPECT_TRUE(Listing(lanes) == single) << lanes;
    }
  }
}

// An index holding more rows than its writers counted: the walk fails at the batch that goes past
// the count, before it hands out any entry past it, on one lane and in ranges alike, and not
// only at the end of the rows.
TEST_F(ViewScanTest, AWalkPastTheCountFailsBeforeHandingOutAnEntryPastIt) {
  Make(8000, 5000);
  ASSERT_EQ(Lanes(), 4u);
  const std::vector<Batch> whole = Listing(1);
  ASSERT_GT(whole.size(), 6u);
  // Short of the rows by far: the count ends inside the third batch.
  const uint64_t counted = whole[0].count + whole[1].count + whole[2].count / 2;
  RawSql("UPDATE views SET entry_count = " + std::to_string(counted));
  for (size_t lanes : {kCallerReads, size_t{1}, size_t{4}, kTwoThreads}) {
    SCOPED_TRACE(lanes);
    const std::vector<Batch> batches = Listing(lanes);
    uint64_t handed = 0;
    for (size_t i = 0; i + 2 < batches.size(); ++i) {
      EXPECT_TRUE(batches[i] == whole[i]) << i;
      handed += batches[i].count;
    }
    EXPECT_LE(handed, counted);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[2].status, kDamaged);
    EXPECT_EQ(batches.back().status, kDamaged);
  }
}

TEST_F(ViewScanTest, BesideAWriterAtWorkAListingReadsOnOneLaneAndWaitsForNobody) {
  Make(6000, 5000);
  const std::vector<Batch> before = Listing(1);
  std::unique_ptr<Database> db;
  Check(Database::Open(Path(), Database::Mode::kReadWrite, Options(), &db));
  std::unique_ptr<WriteTransaction> txn;
  Check(db->BeginWrite(&txn));
  for (int i = 0; i < 100; ++i) {
    Document doc = Doc(i, "uncommitted");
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
}  // namespace store
