// A view that fits one batch, read whole when its reader opens, on the database's own connection
// and with no thread: the very batches a reader on a connection of its own gives, again after a
// rewind and nothing after the end; its snapshot taken at open while the connection is free for a
// writer at once; damage reported as before, and again at the next call; and the views that are
// not read so (larger than a batch, or opened inside a write).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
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

void Check(Error e) { ASSERT_FALSE(e) << e.Message(); }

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

// The batches up to the last or a failure, and then one call more.
std::vector<Batch> Walk(ViewReader* reader) {
  std::vector<Batch> batches;
  do {
    batches.push_back(Read(reader));
  } while (batches.back().status == 0 && batches.back().more);
  batches.push_back(Read(reader));
  return batches;
}

Document Doc(int i, const std::string& tag) {
  Document doc;
  doc.items.push_back({"Region", Value::Text("R" + std::to_string(i % 3))});
  doc.items.push_back({"Name", Value::Text(tag + std::string(i % 40, 'n'))});
  return doc;
}

class WholeViewTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("small.db"); }

  void Make(int count) {
    std::unique_ptr<Database> db;
    Check(Database::Create(Path(), Options(), &db));
    std::unique_ptr<WriteTransaction> txn;
    Check(db->BeginWrite(&txn));
    for (int i = 0; i < count; ++i) {
      Document doc = Doc(i, "doc");
      Check(txn->PutDocument(&doc));
    }
    ViewDefinition view = ViewDefinition::WithTitle("Things");
    view.columns = {{"Region", true, false}, {"Name"}};
    uint32_t id = 0;
    Check(txn->DefineView(view, &id));
    Check(txn->Commit());
    txn.reset();
    Check(Database::Publish(std::move(db)));
  }

  // Whether the rows of the view, opened on a connection to the file, are read whole.
  bool ReadWhole(bool inside_write) {
    std::unique_ptr<Backend> backend;
    EXPECT_FALSE(OpenBackend(Path(), true, Options(), &backend));
    if (inside_write) {
      EXPECT_FALSE(backend->BeginWrite());
    }
    std::unique_ptr<ViewRows> rows;
    EXPECT_FALSE(ViewRows::Open(backend.get(), 1, 4, &rows));
    const bool whole = rows && rows->Whole();
    rows.reset();
    if (inside_write) backend->Rollback();
    return whole;
  }

  // The walk of the view, then the walk again after a rewind. Inside a write, the reader reads
  // on a connection of its own, as every reader did before views were read whole.
  std::vector<Batch> Listing(bool inside_write) {
    std::unique_ptr<Database> db;
    EXPECT_FALSE(Database::Open(Path(), Database::Mode::kReadWrite, Options(), &db));
    uint32_t id = 0;
    EXPECT_FALSE(db->FindView("things", &id));
    std::unique_ptr<WriteTransaction> txn;
    if (inside_write) {
      EXPECT_FALSE(db->BeginWrite(&txn));
    }
    std::unique_ptr<ViewReader> reader;
    EXPECT_FALSE(db->OpenViewReader(id, &reader));
    if (!reader) return {};
    std::vector<Batch> batches = Walk(reader.get());
    reader->Rewind();
    for (Batch& b : Walk(reader.get())) batches.push_back(std::move(b));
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

TEST_F(WholeViewTest, ASmallViewGivesTheBatchesOfAReaderOnAConnectionOfItsOwn) {
  for (int count : {0, 1, 20, 600}) {
    SCOPED_TRACE(count);
    std::filesystem::remove(Path());
    Make(count);
    EXPECT_TRUE(ReadWhole(false));
    EXPECT_FALSE(ReadWhole(true));
    const std::vector<Batch> whole = Listing(false);
    // One batch and an empty call after it, twice over.
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0].status, 0);
    EXPECT_FALSE(whole[0].more);
    EXPECT_EQ(whole[0].count, static_cast<uint32_t>(count + std::min(count, 3)));  // categories too
    EXPECT_EQ(whole[1].count, 0u);
    EXPECT_EQ(whole[1].bytes, "");
    EXPECT_FALSE(whole[1].more);
    EXPECT_TRUE(whole == Listing(true));
  }
}

TEST_F(WholeViewTest, AViewLargerThanABatchIsReadOnAConnectionOfItsOwn) {
  Make(6000);
  EXPECT_FALSE(ReadWhole(false));
  const std::vector<Batch> batches = Listing(false);
  EXPECT_GT(batches.size(), 4u);
  EXPECT_TRUE(batches == Listing(true));
}

// The reader's snapshot is the store at open; the database's connection is free again before the
// first batch, so a writer on it commits at once and the reader does not see what it wrote.
TEST_F(WholeViewTest, ASnapshotTakenAtOpenLeavesTheConnectionFreeForAWriter) {
  Make(20);
  std::unique_ptr<Database> db;
  Check(Database::Open(Path(), Database::Mode::kReadWrite, Options(), &db));
  uint32_t id = 0;
  Check(db->FindView("Things", &id));
  std::unique_ptr<ViewReader> reader;
  Check(db->OpenViewReader(id, &reader));
  std::unique_ptr<WriteTransaction> txn;
  Check(db->BeginWrite(&txn));
  Document doc = Doc(7, "later");
  Check(txn->PutDocument(&doc));
  Check(txn->Commit());
  txn.reset();
  const Batch before = Read(reader.get());
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.count, 23u);  // 20 documents and 3 categories
  EXPECT_EQ(before.bytes.find("later"), std::string::npos);
  std::unique_ptr<ViewReader> again;
  Check(db->OpenViewReader(id, &again));
  EXPECT_EQ(Read(again.get()).count, 24u);
}

TEST_F(WholeViewTest, DamageIsReportedAtTheBatchAndAgainAtTheNextCall) {
  const char* damage[] = {
      // A stored row is its checksum and number (4 bytes each, little-endian), then its
      // summary: document 5's summary changed, its key moved, the row gone; the count off
      // either way.
      "UPDATE entries SET entry = CAST(replace(CAST(entry AS TEXT), 'doc', 'dog') AS BLOB)"
      " WHERE substr(entry, 5, 4) = x'05000000'",
      "UPDATE entries SET key = CAST(key || x'01' AS BLOB) WHERE substr(entry, 5, 4) = "
      "x'05000000'",
      "DELETE FROM entries WHERE substr(entry, 5, 4) = x'05000000'",
      "UPDATE views SET entry_count = entry_count + 1",
      "UPDATE views SET entry_count = entry_count - 1",
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    std::filesystem::remove(Path());
    {
      // Damage is done row by row, in the layout of one table row per index row.
      testing_support::RowsFormatScope rows_format;
      Make(20);
    }
    RawSql(sql);
    const std::vector<Batch> batches = Listing(false);
    ASSERT_EQ(batches.size(), 4u);
    for (const Batch& b : batches) {
      EXPECT_EQ(b.status, kDamaged);
      EXPECT_EQ(b.count, 0u);
      EXPECT_FALSE(b.more);
    }
    EXPECT_TRUE(batches == Listing(true));
  }
}

}  // namespace
}  // namespace store
