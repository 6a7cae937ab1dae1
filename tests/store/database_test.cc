// The engine through its public face: batches byte for byte, categories kept by reference,
// entries moving with replaced and deleted documents, redefined views, snapshots, the collation
// rebuild, damage detection and the refusal of files that are not ours; and, just below the
// reader, a view's rows read ahead of their checks and cut into ranges.
#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/backend/backend_factory.h"
#include "store/database_check.h"
#include "store/engine/collation.h"
#include "store/engine/row_batch.h"
#include "store/engine/view_rows.h"
#include "store/sqlite/entry_group.h"
#include "store/sqlite/sqlite_backend.h"
#include "support/entry_bytes.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace store {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// ---- expected bytes, written out by hand so they do not share code with the engine ----

void Le16(uint16_t v, std::string* out) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Le32(uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::string TextValue(const std::string& text) {
  std::string v;
  Le16(0x0500, &v);
  return v + text;
}
std::string NumberValue(double n) {
  std::string v;
  Le16(0x0300, &v);
  uint64_t bits;
  std::memcpy(&bits, &n, 8);
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return v;
}
// An entry: its id and a summary table of `values` ("" is an absent value).
std::string Entry(uint32_t id, const std::vector<std::string>& values) {
  std::string lengths, data;
  for (const std::string& v : values) {
    Le16(static_cast<uint16_t>(v.size()), &lengths);
    data += v;
  }
  std::string out;
  Le32(id, &out);
  Le16(static_cast<uint16_t>(4 + lengths.size() + data.size()), &out);
  Le16(static_cast<uint16_t>(values.size()), &out);
  return out + lengths + data;
}

// ---- reading a batch back ----

struct ReadEntry {
  uint32_t id;
  std::string summary;
};

// Text and absent values of a summary table as "East|*|Smith"; numbers as "#12".
std::string Describe(const std::string& table) {
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(table[at]) |
                                 (static_cast<uint8_t>(table[at + 1]) << 8));
  };
  uint16_t n = u16(2);
  size_t value = 4 + 2 * size_t{n};
  std::string out;
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t length = u16(4 + 2 * i);
    if (!out.empty()) out += "|";
    if (length == 0) {
      out += "*";
      continue;
    }
    uint16_t type = u16(value);
    if (type == 0x0500) out += table.substr(value + 2, length - 2);
    if (type == 0x0300) {
      double d;
      std::memcpy(&d, table.data() + value + 2, 8);
      out += '#';
      out += std::to_string(static_cast<long long>(d));
    }
    value += length;
  }
  return out;
}

std::vector<ReadEntry> SplitBatch(const std::string& batch, uint32_t count) {
  std::vector<ReadEntry> entries;
  for (const std::string& entry : entry_bytes::SplitEntries(batch)) {
    entries.push_back({entry_bytes::EntryId(entry), entry_bytes::EntryTable(entry)});
  }
  EXPECT_EQ(entries.size(), count);
  return entries;
}

// Every entry of a reader, checking the batch limit on the way.
std::vector<ReadEntry> ReadAll(ViewReader* reader, int* batches = nullptr) {
  std::vector<ReadEntry> all;
  bool more = true;
  int n = 0;
  while (more) {
    std::string batch;
    uint32_t count = 0;
    Error e = reader->ReadBatch(&batch, &count, &more);
    EXPECT_FALSE(e) << e.Message();
    if (e) break;
    EXPECT_LE(batch.size(), kMaxBatchBytes);
    for (ReadEntry& entry : SplitBatch(batch, count)) all.push_back(std::move(entry));
    ++n;
  }
  if (batches != nullptr) *batches = n;
  return all;
}

// A view's rows below its reader, as the scan reads them: on a connection of their own to the
// store at `path`, on up to `lanes` lanes.
class ViewRowsOn {
 public:
  ViewRowsOn(const std::string& path, uint32_t view_id, size_t lanes) {
    Error e = OpenBackend(path, false, Options(), &backend_);
    if (!e) e = ViewRows::Open(backend_.get(), view_id, lanes, &rows_);
    EXPECT_FALSE(e) << e.Message();
  }
  ViewRows* get() const { return rows_.get(); }
  ViewRows* operator->() const { return rows_.get(); }

 private:
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<ViewRows> rows_;
};

// Every entry of a view's rows read batch by batch as one reader reads them.
std::vector<ReadEntry> ReadAllRows(ViewRows* rows) {
  std::vector<ReadEntry> all;
  for (bool more = true; more;) {
    RowBatch batch_rows;
    std::string batch;
    uint32_t count = 0;
    Error e = rows->ReadRows(&batch_rows, &more);
    if (!e) e = AssembleBatch(batch_rows, &batch, &count);
    EXPECT_FALSE(e) << e.Message();
    if (e) break;
    for (ReadEntry& entry : SplitBatch(batch, count)) all.push_back(std::move(entry));
  }
  return all;
}

uint32_t FindView(Database* db, const std::string& name) {
  uint32_t id = 0;
  Error e = db->FindView(name, &id);
  EXPECT_FALSE(e) << e.Message();
  return id;
}

// "C:East" for a category entry, "5:12|Smith" for document 5.
std::vector<std::string> Lines(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> lines;
  for (const ReadEntry& e : entries) {
    std::string head = (e.id & 0x80000000u) ? "C" : std::to_string(e.id);
    lines.push_back(head + ":" + Describe(e.summary));
  }
  return lines;
}

Document Doc(std::vector<Item> items, uint32_t id = 0) {
  Document doc;
  doc.id = id;
  doc.items = std::move(items);
  return doc;
}
Item T(const std::string& name, const std::string& text) { return {name, Value::Text(text)}; }
Item N(const std::string& name, double n) { return {name, Value::Number(n)}; }
Item L(const std::string& name, std::vector<std::string> list) {
  return {name, Value::TextList(std::move(list))};
}

ViewDefinition View(const std::string& title, std::vector<Column> columns) {
  ViewDefinition view = ViewDefinition::WithTitle(title);
  view.columns = std::move(columns);
  return view;
}
Column Cat(const std::string& item) { return {item, true, false}; }
Column Col(const std::string& item) { return {item, false, false}; }

// edit_group(first_key, rows, what): the group's blob with one of its rows changed as a
// damaged file could have it, the blob itself still sound: 'summary' changes document 2999's
// summary, 'key' moves document 1500's key, 'delete' drops document 2999's row.
void EditGroup(sqlite3_context* context, int, sqlite3_value** args) {
  auto bytes = [&](int i) {
    return std::string(static_cast<const char*>(sqlite3_value_blob(args[i])),
                       static_cast<size_t>(sqlite3_value_bytes(args[i])));
  };
  const std::string first = bytes(0), blob = bytes(1), what = bytes(2);
  std::vector<OwnedRow> rows;
  std::string edited = blob;
  if (DecodeGroup(first, blob, &rows)) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (what == "summary" && rows[i].id == 2999) {
        rows[i].summary.replace(rows[i].summary.find("n2999"), 1, "m");
      }
      if (what == "key" && rows[i].id == 1500) rows[i].key += '\x01';
      if (what == "delete" && rows[i].id == 2999) rows.erase(rows.begin() + i--);
    }
    if (!rows.empty()) EncodeOwnedGroup(rows, 0, rows.size(), &edited);
  }
  sqlite3_result_blob(context, edited.data(), static_cast<int>(edited.size()), SQLITE_TRANSIENT);
}

// Runs one statement on the file with plain SQLite, as another program would.
void RawSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_create_function(db, "edit_group", 3, SQLITE_UTF8, nullptr, EditGroup, nullptr, nullptr);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

class DatabaseTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("test.db"); }

  // A new database, published at Path() and opened there for writing.
  std::unique_ptr<Database> Create() {
    std::unique_ptr<Database> db;
    Error e = Database::Create(Path(), options_, &db);
    if (!e) e = Database::Publish(std::move(db));
    EXPECT_FALSE(e) << e.Message();
    return Open();
  }
  std::unique_ptr<Database> Open(Database::Mode mode = Database::Mode::kReadWrite) {
    std::unique_ptr<Database> db;
    Error e = Database::Open(Path(), mode, options_, &db);
    EXPECT_FALSE(e) << e.Message();
    return db;
  }

  // Puts the documents (numbering those with id 0) and defines the views, in one transaction.
  void Write(Database* db, std::vector<Document> docs, std::vector<ViewDefinition> views = {}) {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    for (Document& doc : docs) {
      Error e = txn->PutDocument(&doc);
      ASSERT_FALSE(e) << e.Message();
    }
    for (const ViewDefinition& view : views) {
      uint32_t id;
      Error e = txn->DefineView(view, &id);
      ASSERT_FALSE(e) << e.Message();
    }
    Error e = txn->Commit();
    ASSERT_FALSE(e) << e.Message();
  }
  void Delete(Database* db, uint32_t id) {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    Error e = txn->DeleteDocument(id);
    ASSERT_FALSE(e) << e.Message();
    ASSERT_FALSE(txn->Commit());
  }

  std::vector<ReadEntry> Entries(Database* db, const std::string& view, int* batches = nullptr) {
    uint32_t id = 0;
    Error e = db->FindView(view, &id);
    EXPECT_FALSE(e) << e.Message();
    std::unique_ptr<ViewReader> reader;
    e = db->OpenViewReader(id, &reader);
    EXPECT_FALSE(e) << e.Message();
    if (e) return {};
    return ReadAll(reader.get(), batches);
  }

  Options options_;  // of the databases Create and Open open
  TempDir dir_;
};

const ViewDefinition kSales = View("Sales|sales", {Cat("Region"), Col("Amount"), Col("Customer")});

TEST_F(DatabaseTest, CategorizedViewReadsAsExactBatchBytes) {
  auto db = Create();
  Write(db.get(), {Doc({T("Region", "East"), N("Amount", 12), T("Customer", "Smith")})}, {kSales});

  uint32_t view_id = 0;
  ASSERT_FALSE(db->FindView("SALES", &view_id));
  std::unique_ptr<ViewReader> reader;
  ASSERT_FALSE(db->OpenViewReader(view_id, &reader));
  std::string batch;
  uint32_t count = 0;
  bool more = true;
  ASSERT_FALSE(reader->ReadBatch(&batch, &count, &more));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(more);
  ASSERT_GE(batch.size(), 4u);
  uint32_t category_id;
  std::memcpy(&category_id, batch.data(), 4);
  EXPECT_NE(category_id & 0x80000000u, 0u);
  EXPECT_EQ(batch, Entry(category_id, {TextValue("East")}) +
                       Entry(1, {NumberValue(12), TextValue("Smith")}));

  // Once read to the end, a reader keeps answering with nothing.
  batch.clear();
  ASSERT_FALSE(reader->ReadBatch(&batch, &count, &more));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(more);
  EXPECT_EQ(batch, "");
}

TEST_F(DatabaseTest, TwoCategoryLevelsWithTextListsAndAbsentItems) {
  auto db = Create();
  Write(db.get(),
        {Doc({T("Region", "East"), L("Tags", {"b", "a", "b"}), T("Customer", "X")}),
         Doc({T("Region", "East"), T("Customer", "Y")}),
         Doc({T("Region", "West"), L("Tags", {"a"}), T("Customer", "Z")}),
         Doc({L("Tags", {"a"}), T("Customer", "W")})},
        {View("Tags", {Cat("Region"), Cat("Tags"), Col("Customer")})});
  // A level-two category entry carries its own value only; an absent item files the document
  // under the empty category, which sorts first; a list files it once under each entry.
  EXPECT_EQ(Lines(Entries(db.get(), "Tags")),
            (std::vector<std::string>{"C:*", "C:*|a", "4:W", "C:East", "C:*|*", "2:Y", "C:*|a",
                                      "1:X", "C:*|b", "1:X", "C:West", "C:*|a", "3:Z"}));
}

TEST_F(DatabaseTest, CategoryEntriesAreSharedCountedAndStable) {
  auto db = Create();
  const ViewDefinition view = View("R", {Cat("Region"), Col("Customer")});
  Write(db.get(),
        {Doc({T("Region", "East"), T("Customer", "A")}),
         Doc({T("Region", "East"), T("Customer", "B")})},
        {view});
  std::vector<ReadEntry> before = Entries(db.get(), "R");
  ASSERT_EQ(Lines(before), (std::vector<std::string>{"C:East", "1:A", "2:B"}));

  // Moving one document out keeps the category for the other, under the same id.
  Write(db.get(), {Doc({T("Region", "West"), T("Customer", "A")}, 1)});
  std::vector<ReadEntry> after = Entries(db.get(), "R");
  ASSERT_EQ(Lines(after), (std::vector<std::string>{"C:East", "2:B", "C:West", "1:A"}));
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_NE(after[2].id, before[0].id);

  // The last document leaving a category removes it.
  Delete(db.get(), 2);
  EXPECT_EQ(Lines(Entries(db.get(), "R")), (std::vector<std::string>{"C:West", "1:A"}));
  Delete(db.get(), 1);
  EXPECT_TRUE(Entries(db.get(), "R").empty());
}

TEST_F(DatabaseTest, ReplacingAndDeletingDocumentsMovesTheirEntries) {
  auto db = Create();
  const ViewDefinition view = View("ByName", {Col("Name")});
  Write(db.get(), {Doc({T("Name", "b")}), Doc({T("Name", "c")}), Doc({T("Name", "d")})}, {view});
  Write(db.get(), {Doc({T("Name", "e")}, 1), Doc({T("Name", "a")}, 3)});
  EXPECT_EQ(Lines(Entries(db.get(), "ByName")), (std::vector<std::string>{"3:a", "2:c", "1:e"}));

  Delete(db.get(), 2);
  EXPECT_EQ(Lines(Entries(db.get(), "ByName")), (std::vector<std::string>{"3:a", "1:e"}));

  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  EXPECT_EQ(txn->DeleteDocument(2).code(), kDocumentNotFound);
}

TEST_F(DatabaseTest, DocumentsAddedThenChangedInOneTransaction) {
  auto db = Create();
  Write(db.get(), {Doc({T("Region", "East"), T("Name", "old")})},
        {View("V", {Cat("Region"), Col("Name")})});
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  Document a = Doc({T("Region", "West"), T("Name", "a")});
  Document b = Doc({T("Region", "West"), T("Name", "b")});
  ASSERT_FALSE(txn->PutDocument(&a));
  ASSERT_FALSE(txn->PutDocument(&b));
  ASSERT_FALSE(txn->DeleteDocument(a.id));
  Document b2 = Doc({T("Region", "East"), T("Name", "b2")}, b.id);
  ASSERT_FALSE(txn->PutDocument(&b2));
  Document c = Doc({T("Region", "North"), T("Name", "c")});
  ASSERT_FALSE(txn->PutDocument(&c));
  ASSERT_FALSE(txn->Commit());
  EXPECT_EQ(Lines(Entries(db.get(), "V")),
            (std::vector<std::string>{"C:East", "3:b2", "1:old", "C:North", "4:c"}));
}

// New documents, replacements and deletions interleaved in one transaction (the index changes
// worked out together and, in a file, held back and stored in one pass over the groups) leave
// the index exactly as one transaction per change does: the same entries, category numbers,
// spellings and counts, whether a change meets categories that new documents made, emptied or
// made again, or a document new in the transaction itself (by a number past the last or below
// it).
TEST_F(DatabaseTest, InterleavedChangesInOneTransactionMatchOneTransactionEach) {
  struct Change {
    bool remove = false;
    Document doc;
  };
  auto put = [](uint32_t id, const std::string& region, const std::string& name) {
    return Change{false, Doc({T("Region", region), T("Name", name)}, id)};
  };
  const std::vector<Change> changes = {
      put(0, "Central", "n7"),       // new, in a new category
      put(3, "East", "r3"),          // out of West
      put(0, "Central", "n8"),       //
      put(5, "Central", "r5"),       // North emptied, into the category n7 made
      put(0, "North", "n9"),         // North made again
      put(7, "South", "r7"),         // a document new in this transaction
      {true, Doc({}, 1)},            //
      put(0, "\xc3\x89ire", "n10"),  // a new category ...
      put(2, "E\xcc\x81ire", "r2"),  // ... joined in another spelling of it
      put(6, "West", "n6"),          // new, below the next number
      put(0, "West", "n11"),         //
      put(6, "North", "r6"),         // and replaced again
      {true, Doc({}, 4)},            //
  };
  const ViewDefinition view = View("V", {Cat("Region"), Col("Name")});
  auto base = [&](Database* db) {
    Write(db,
          {Doc({T("Region", "East"), T("Name", "b1")}), Doc({T("Region", "East"), T("Name", "b2")}),
           Doc({T("Region", "West"), T("Name", "b3")}), Doc({T("Region", "West"), T("Name", "b4")}),
           Doc({T("Region", "North"), T("Name", "b5")}),
           Doc({T("Region", "South"), T("Name", "b6")})},
          {view});
    Delete(db, 6);
  };
  auto apply = [](WriteTransaction* txn, Change change) {
    Error e = change.remove ? txn->DeleteDocument(change.doc.id) : txn->PutDocument(&change.doc);
    EXPECT_FALSE(e) << e.Message();
  };
  auto listed = [&](Database* db) {
    std::vector<std::string> lines;
    for (const ReadEntry& entry : Entries(db, "V")) {
      lines.push_back(std::to_string(entry.id) + " " + Lines({entry})[0]);
    }
    CheckReport report;
    EXPECT_FALSE(db->Check({}, nullptr, &report));
    EXPECT_TRUE(report.Sound()) << (report.problems.empty() ? "" : report.problems[0]);
    return lines;
  };

  auto db = Create();
  base(db.get());
  for (const Change& change : changes) {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    apply(txn.get(), change);
    ASSERT_FALSE(txn->Commit());
  }
  const std::vector<std::string> each = listed(db.get());
  db.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path() + suffix);

  db = Create();
  base(db.get());
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  for (const Change& change : changes) apply(txn.get(), change);
  ASSERT_FALSE(txn->Commit());
  EXPECT_EQ(listed(db.get()), each);
  EXPECT_EQ(each.size(), 15u);
}

TEST_F(DatabaseTest, DocumentNumbersAreNeverReused) {
  auto db = Create();
  Write(db.get(), {Doc({T("A", "1")}), Doc({T("A", "2")})});
  Delete(db.get(), 2);
  Document doc = Doc({T("A", "3")});
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  ASSERT_FALSE(txn->PutDocument(&doc));
  EXPECT_EQ(doc.id, 3u);
  Document too_big = Doc({T("A", "x")}, 0x80000000u);
  EXPECT_EQ(txn->PutDocument(&too_big).code(), kBadArgument);
}

// 2147483647 is the last document number: the next would carry the bit that marks a category
// entry. A document that would be numbered after it is refused and nothing else is harmed; the
// last number itself can still be replaced.
TEST_F(DatabaseTest, NoDocumentIsNumberedAfterTheLast) {
  auto db = Create();
  Write(db.get(), {Doc({T("A", "last")}, 2147483647u)}, {View("V", {Col("A")})});
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  Document next = Doc({T("A", "next")});
  EXPECT_EQ(txn->PutDocument(&next).code(), kDocumentIdExhausted);
  Document again = Doc({T("A", "replaced")}, 2147483647u);
  ASSERT_FALSE(txn->PutDocument(&again));
  ASSERT_FALSE(txn->Commit());
  EXPECT_EQ(Lines(Entries(db.get(), "V")), (std::vector<std::string>{"2147483647:replaced"}));
}

// A deleted view's number is never given again, whether the view was the newest or had itself
// been numbered after one deleted before it.
TEST_F(DatabaseTest, ViewNumbersAreNeverReused) {
  auto db = Create();
  Write(db.get(), {Doc({T("A", "x")})}, {View("Kept", {Col("A")}), View("V1|Newest", {Col("A")})});
  uint32_t deleted = 0;
  ASSERT_FALSE(db->FindView("V1", &deleted));
  for (const std::string name : {"V2", "V3", "V4"}) {
    {
      std::unique_ptr<WriteTransaction> txn;
      ASSERT_FALSE(db->BeginWrite(&txn));
      ASSERT_FALSE(txn->DeleteView("Newest"));
      ASSERT_FALSE(txn->Commit());
    }
    Write(db.get(), {}, {View(name + "|Newest", {Col("A")})});
    uint32_t made = 0;
    ASSERT_FALSE(db->FindView(name, &made));
    EXPECT_GT(made, deleted) << name;
    deleted = made;
  }
}

TEST_F(DatabaseTest, UncommittedWritesLeaveNothing) {
  auto db = Create();
  Write(db.get(), {Doc({T("Name", "kept")})}, {View("V", {Col("Name")})});
  {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    Document doc = Doc({T("Name", "lost")});
    ASSERT_FALSE(txn->PutDocument(&doc));
    uint32_t id;
    ASSERT_FALSE(txn->DefineView(View("W", {Col("Name")}), &id));
  }
  EXPECT_EQ(Lines(Entries(db.get(), "V")), (std::vector<std::string>{"1:kept"}));
  uint32_t id;
  EXPECT_EQ(db->FindView("W", &id).code(), kViewNotFound);
}

TEST_F(DatabaseTest, RedefiningAViewKeepsItsIdAndRebuildsItsIndex) {
  auto db = Create();
  Write(db.get(), {Doc({T("A", "y"), T("B", "1")}), Doc({T("A", "x"), T("B", "2")})},
        {View("Main|old", {Col("A")})});
  uint32_t before = 0, after = 0;
  ASSERT_FALSE(db->FindView("Main", &before));
  Write(db.get(), {}, {View("MAIN|new", {Col("B"), Col("A")})});
  ASSERT_FALSE(db->FindView("new", &after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(db->FindView("old", &after).code(), kViewNotFound);
  EXPECT_EQ(Lines(Entries(db.get(), "main")), (std::vector<std::string>{"1:1|y", "2:2|x"}));
  std::vector<ViewInfo> views;
  ASSERT_FALSE(db->ListViews(&views));
  EXPECT_EQ(views.size(), 1u);
}

TEST_F(DatabaseTest, DocumentUnderTooManyCategoriesIsRefusedWithoutHarm) {
  auto db = Create();
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i) many.push_back(std::to_string(i));
  const ViewDefinition view = View("Cross", {Cat("A"), Cat("B"), Col("C")});
  Write(db.get(), {Doc({T("A", "a"), T("C", "kept")})}, {view});
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  Document huge = Doc({L("A", many), L("B", many)});
  EXPECT_EQ(txn->PutDocument(&huge).code(), kBadArgument);
  EXPECT_EQ(huge.id, 0u);
  Document fine = Doc({T("A", "b"), T("C", "next")});
  ASSERT_FALSE(txn->PutDocument(&fine));  // the transaction goes on
  ASSERT_FALSE(txn->Commit());
  EXPECT_EQ(Lines(Entries(db.get(), "Cross")),
            (std::vector<std::string>{"C:a", "C:*|*", "1:kept", "C:b", "C:*|*", "2:next"}));
}

TEST_F(DatabaseTest, InvalidViewDefinitionIsRefused) {
  auto db = Create();
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  uint32_t id;
  EXPECT_EQ(txn->DefineView(View("NoColumns", {}), &id).code(), kBadViewDefinition);
}

TEST_F(DatabaseTest, ManyBatchesHoldEveryEntryOnceInOrder) {
  auto db = Create();
  std::vector<Document> docs;
  const int kDocuments = 5000;
  for (int i = 0; i < kDocuments; ++i) {
    docs.push_back(Doc({N("N", kDocuments - i), T("Pad", std::string(40, 'p'))}));
  }
  Write(db.get(), std::move(docs), {View("Numbers", {Col("N"), Col("Pad")})});
  int batches = 0;
  std::vector<ReadEntry> entries = Entries(db.get(), "Numbers", &batches);
  ASSERT_EQ(entries.size(), size_t{kDocuments});
  for (int i = 0; i < kDocuments; ++i) {
    ASSERT_EQ(entries[i].id, static_cast<uint32_t>(kDocuments - i)) << i;
  }
  EXPECT_GT(batches, 3);
}

TEST_F(DatabaseTest, RowsReadAheadAreCheckedWhenAssembledAndAFailedBatchIsReadAgain) {
  auto db = Create();
  std::vector<Document> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(Doc({N("N", i), T("Pad", std::string(40, 'p'))}));
  Write(db.get(), std::move(docs), {View("Numbers", {Col("N"), Col("Pad")})});
  const std::vector<ReadEntry> truth = Entries(db.get(), "Numbers");
  ViewRowsOn rows(Path(), FindView(db.get(), "Numbers"), 1);
  ViewRows* reader = rows.get();
  // Two batches read ahead of their checks; the second is damaged in memory, as a fault between
  // reading and checking would damage it.
  RowBatch first, second;
  bool more = false;
  ASSERT_FALSE(reader->ReadRows(&first, &more));
  ASSERT_TRUE(more);
  ASSERT_FALSE(reader->ReadRows(&second, &more));
  RowBatch damaged = second;
  damaged.rows[damaged.rows.size() - 1] ^= 0x20;
  std::string batch;
  uint32_t count = 0;
  ASSERT_FALSE(AssembleBatch(first, &batch, &count));
  EXPECT_EQ(count, first.count);
  const size_t after_first = batch.size();
  EXPECT_EQ(AssembleBatch(damaged, &batch, &count).code(), kDamaged);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(batch.size(), after_first);  // nothing of the damaged batch
  // Out of order against the batch before it: the first batch's rows again.
  RowBatch repeated = first;
  repeated.has_previous = true;
  repeated.previous_key = second.previous_key;
  EXPECT_EQ(AssembleBatch(repeated, &batch, &count).code(), kDamaged);
  // Restarted at the damaged batch, the reader reads it again and then the rest.
  reader->RestartAt(damaged);
  std::vector<ReadEntry> got = SplitBatch(batch, first.count);
  for (ReadEntry& e : ReadAllRows(reader)) got.push_back(std::move(e));
  EXPECT_EQ(Lines(got), Lines(truth));
}

// Every entry of a reader's ranges, each range read on the next lane in turn, as the client
// reads them on threads of its own; none when one fails.
std::vector<ReadEntry> ReadRanges(ViewRows* reader) {
  std::vector<ReadEntry> all;
  for (size_t range = 0; range < reader->Ranges(); ++range) {
    const size_t lane = range % reader->Lanes();
    reader->StartRange(lane, range);
    for (bool more = true; more;) {
      RowBatch rows;
      Error e = reader->ReadRange(lane, &rows, &more);
      std::string batch;
      uint32_t count = 0;
      if (!e) e = AssembleBatch(rows, &batch, &count);
      EXPECT_FALSE(e) << e.Message();
      if (e) return {};
      EXPECT_EQ(count, rows.count);
      for (ReadEntry& entry : SplitBatch(batch, count)) all.push_back(std::move(entry));
    }
  }
  reader->StopRanges();
  return all;
}

std::string MetaValue(const std::string& path, const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE name = ?1", -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  std::string value = "(none)";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    value.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                 sqlite3_column_bytes(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// The index builder records split keys; a reader cuts the walk at them into ranges that hold,
// one after the other, the very rows of the single walk, whatever was written since the keys.
TEST_F(DatabaseTest, ViewsBuiltWholeAreCutIntoRangesThatHoldTheSingleWalk) {
  options_.index_split_bytes = 2000;
  auto db = Create();
  std::vector<Document> docs;
  for (int i = 0; i < 3000; ++i) {
    docs.push_back(Doc({T("Region", i % 7 ? "East" : "West"), N("N", (i * 37) % 3000),
                        T("Pad", std::string(i % 50, 'p'))}));
  }
  Write(db.get(), std::move(docs), {View("Numbers", {Cat("Region"), Col("N"), Col("Pad")})});
  uint32_t id = 0;
  ASSERT_FALSE(db->FindView("Numbers", &id));
  EXPECT_NE(MetaValue(Path(), "splits." + std::to_string(id)), "(none)");
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    ViewRowsOn reader(Path(), id, 3);
    EXPECT_EQ(reader->Lanes(), 3u);
    EXPECT_GT(reader->Ranges(), 20u);
    EXPECT_TRUE(reader->AtStart());
    const std::vector<std::string> single = Lines(ReadAllRows(reader.get()));
    EXPECT_GT(single.size(), 2000u);
    EXPECT_EQ(Lines(ReadRanges(reader.get())), single);
    // Put after some rows, the single reader goes on from there.
    reader->MoveTo(1000, nullptr, 1000, false);
    std::vector<std::string> rest = Lines(ReadAllRows(reader.get()));
    ASSERT_EQ(rest.size(), single.size() - 1000);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), single.begin() + 1000));
  };
  check("as built");
  // Later writes leave the keys stale: uneven ranges, the same rows.
  std::vector<Document> more;
  for (int i = 0; i < 500; ++i) more.push_back(Doc({T("Region", "North"), N("N", i)}));
  Write(db.get(), std::move(more));
  for (uint32_t doc = 1; doc <= 2000; doc += 3) Delete(db.get(), doc);
  check("after more writes");
  // Clearing the index clears them; deleting the view too.
  {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    uint64_t count = 0;
    ASSERT_FALSE(txn->DeleteAllDocuments(&count));
    ASSERT_FALSE(txn->Commit());
  }
  EXPECT_EQ(MetaValue(Path(), "splits." + std::to_string(id)), "(none)");
  Write(db.get(), {Doc({T("Region", "East"), N("N", 1)})},
        {View("Numbers", {Cat("Region"), Col("N")})});
  EXPECT_EQ(MetaValue(Path(), "splits." + std::to_string(id)), "(none)");  // too small to cut
  {
    ViewRowsOn reader(Path(), id, 3);
    EXPECT_EQ(reader->Lanes(), 1u);
    EXPECT_EQ(reader->Ranges(), 1u);
  }
  std::vector<Document> again;
  for (int i = 0; i < 3000; ++i) again.push_back(Doc({T("Region", "East"), N("N", i)}));
  Write(db.get(), std::move(again), {View("Numbers", {Cat("Region"), Col("N")})});
  EXPECT_NE(MetaValue(Path(), "splits." + std::to_string(id)), "(none)");
  {
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    ASSERT_FALSE(txn->DeleteView("Numbers"));
    ASSERT_FALSE(txn->Commit());
  }
  EXPECT_EQ(MetaValue(Path(), "splits." + std::to_string(id)), "(none)");
}

// The lanes share one snapshot only if they begin their reads while no writer can commit: with a
// writer at work the reader does not wait for it, and reads on one lane.
TEST_F(DatabaseTest, ReaderBesideAnOpenWriteReadsOnOneLaneWithoutWaiting) {
  options_.index_split_bytes = 2000;
  auto db = Create();
  std::vector<Document> docs;
  for (int i = 0; i < 2000; ++i) docs.push_back(Doc({N("N", i), T("Pad", std::string(30, 'p'))}));
  Write(db.get(), std::move(docs), {View("Numbers", {Col("N"), Col("Pad")})});
  const uint32_t id = FindView(db.get(), "Numbers");
  std::vector<std::string> truth;
  {
    ViewRowsOn reader(Path(), id, 4);
    ASSERT_EQ(reader->Lanes(), 4u);
    truth = Lines(ReadRanges(reader.get()));
  }

  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  Document doc = Doc({N("N", -1), T("Pad", "uncommitted")});
  ASSERT_FALSE(txn->PutDocument(&doc));
  const auto start = std::chrono::steady_clock::now();
  auto reader = std::make_unique<ViewRowsOn>(Path(), id, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ((*reader)->Lanes(), 1u);
  EXPECT_EQ((*reader)->Ranges(), 1u);
  EXPECT_EQ(Lines(ReadAllRows(reader->get())), truth);
  ASSERT_FALSE(txn->Commit());
  txn.reset();

  // Committed meanwhile, it shows only to a reader opened after it.
  {
    ViewRowsOn after(Path(), id, 4);
    EXPECT_EQ(after->Lanes(), 4u);
    EXPECT_EQ(Lines(ReadRanges(after.get())).size(), truth.size() + 1);
  }
  (*reader)->Rewind();
  EXPECT_EQ(Lines(ReadAllRows(reader->get())), truth);
}

TEST_F(DatabaseTest, IndexBuiltThroughTheDiskSortMatchesTheMemorySort) {
  // {documents, sort budget}: a run per chunk, written on the calling thread; and runs large
  // enough for the workers to write each in stretches side by side.
  for (auto [count, budget] : {std::pair<int, size_t>{300, 1}, {20000, size_t{1} << 20}}) {
    auto db = Create();
    std::vector<Document> docs;
    for (int i = 0; i < count; ++i) {
      docs.push_back(Doc({T("Region", i % 3 ? "East" : "West"), N("N", (i * 37) % count)}));
    }
    Write(db.get(), std::move(docs), {View("Memory", {Cat("Region"), Col("N")})});
    options_.index_sort_budget = budget;
    Write(Open().get(), {}, {View("Disk", {Cat("Region"), Col("N")})});
    options_ = Options();
    std::vector<std::string> memory = Lines(Entries(db.get(), "Memory"));
    EXPECT_EQ(memory.size(), static_cast<size_t>(count) + 2);
    EXPECT_EQ(Lines(Entries(db.get(), "Disk")), memory);
    if (count <= 300) {
      // Category counts made by either path hold up when documents leave.
      for (uint32_t id = 1; id <= static_cast<uint32_t>(count); ++id) Delete(db.get(), id);
      EXPECT_TRUE(Entries(db.get(), "Disk").empty());
    }
    db.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Path() + suffix);
  }
}

TEST_F(DatabaseTest, DocumentsAddedUnderAViewMatchAFreshBuildOfIt) {
  auto db = Create();
  Write(db.get(), {}, {View("Kept", {Cat("Region"), Col("N")})});
  auto batch = [](int from) {
    std::vector<Document> docs;
    for (int i = from; i < from + 150; ++i) {
      docs.push_back(Doc({T("Region", i % 4 ? "East" : "West"), N("N", (i * 37) % 300)}));
    }
    return docs;
  };
  Write(db.get(), batch(0));  // indexed at commit
  options_.index_sort_budget = 1;
  Write(Open().get(), batch(150));  // indexed through the bulk load
  options_ = Options();
  Write(db.get(), {}, {View("Fresh", {Cat("Region"), Col("N")})});
  std::vector<std::string> kept = Lines(Entries(db.get(), "Kept"));
  EXPECT_EQ(kept.size(), 302u);
  EXPECT_EQ(kept, Lines(Entries(db.get(), "Fresh")));
  for (uint32_t id = 1; id <= 300; ++id) Delete(db.get(), id);
  EXPECT_TRUE(Entries(db.get(), "Kept").empty());
}

TEST_F(DatabaseTest, LargestEntriesStillFitOneBatchEach) {
  auto db = Create();
  Write(db.get(),
        {Doc({T("Big", std::string(70000, 'a'))}), Doc({T("Big", std::string(70000, 'b'))})},
        {View("Big", {Col("Big")})});
  int batches = 0;
  std::vector<ReadEntry> entries = Entries(db.get(), "Big", &batches);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(batches, 2);
}

TEST_F(DatabaseTest, ReaderKeepsItsSnapshotWhileAnotherConnectionWrites) {
  auto db = Create();
  Write(db.get(), {Doc({T("Name", "a")}), Doc({T("Name", "b")})}, {View("V", {Col("Name")})});
  uint32_t view_id = 0;
  ASSERT_FALSE(db->FindView("V", &view_id));
  auto reader_db = Open(Database::Mode::kReadOnly);
  std::unique_ptr<ViewReader> reader;
  ASSERT_FALSE(reader_db->OpenViewReader(view_id, &reader));

  // The writer is not held up by the open reader.
  Write(db.get(), {Doc({T("Name", "c")}), Doc({T("Name", "aa")}, 1)});
  Delete(db.get(), 2);
  EXPECT_EQ(Lines(ReadAll(reader.get())), (std::vector<std::string>{"1:a", "2:b"}));
  reader->Rewind();
  EXPECT_EQ(Lines(ReadAll(reader.get())), (std::vector<std::string>{"1:a", "2:b"}));
  EXPECT_EQ(Lines(Entries(reader_db.get(), "V")), (std::vector<std::string>{"1:aa", "3:c"}));
}

TEST_F(DatabaseTest, WriterRebuildsIndexesMadeUnderOtherRules) {
  {
    testing_support::RowsFormatScope rows_format;  // its rows are deleted below one by one
    auto db = Create();
    Write(db.get(), {Doc({T("Name", "b")}), Doc({T("Name", "a")})}, {View("V", {Col("Name")})});
  }
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  // Stand in for an index written under other rules: rows gone, and the rules those of another
  // collator, or of this collator under the engine's earlier rules (the collator's version alone).
  for (const std::string& rules : {std::string("another version"), collator->Version()}) {
    SCOPED_TRACE(rules);
    RawSql(Path(),
           "DELETE FROM entries; UPDATE views SET entry_count = 0;"
           "UPDATE meta SET value = '" +
               rules + "' WHERE name = 'collation'");
    {
      auto reader = Open(Database::Mode::kReadOnly);
      EXPECT_TRUE(Entries(reader.get(), "V").empty());  // a reader lists what is stored
    }
    auto writer = Open(Database::Mode::kReadWrite);
    EXPECT_EQ(Lines(Entries(writer.get(), "V")), (std::vector<std::string>{"2:a", "1:b"}));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT value FROM meta WHERE name = 'collation'", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                        sqlite3_column_bytes(stmt, 0)),
            IndexRulesVersion(*collator));
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

// Damage that the storage itself does not notice: a changed row, a lost row, a wrong count. The
// walk may hand out true entries first, but it ends in kDamaged, never as a complete listing.
TEST_F(DatabaseTest, DamagedIndexRowsAreReportedNotListed) {
  struct Damage {
    bool grouped;  // the grouped layout, or one table row per index row
    const char* sql;
  };
  const Damage damage[] = {
      // A stored row is its checksum and number (4 bytes each, little-endian), then its summary.
      {false,
       "UPDATE entries SET entry = CAST(replace(CAST(entry AS TEXT), 'n2999', 'm2999') AS BLOB)"},
      {false, "UPDATE entries SET key = key || x'01' WHERE substr(entry, 5, 4) = x'dc050000'"},
      {false, "DELETE FROM entries WHERE substr(entry, 5, 4) = x'b70b0000'"},  // 2999
      {false,
       "UPDATE entries SET entry = substr(entry, 1, 7) WHERE substr(entry, 5, 4) = x'dc050000'"},
      {false, "UPDATE views SET entry_count = entry_count + 1"},
      {false, "UPDATE views SET entry_count = entry_count - 1"},
      {true, "UPDATE entry_groups SET rows = edit_group(first_key, rows, 'summary')"},
      {true, "UPDATE entry_groups SET rows = edit_group(first_key, rows, 'key')"},
      {true, "UPDATE entry_groups SET rows = edit_group(first_key, rows, 'delete')"},
      {true, "UPDATE views SET entry_count = entry_count + 1"},
      {true, "UPDATE views SET entry_count = entry_count - 1"},
  };
  for (const auto& [grouped, sql] : damage) {
    SCOPED_TRACE(sql);
    std::filesystem::remove(Path());
    std::vector<ReadEntry> truth;
    {
      std::optional<testing_support::RowsFormatScope> rows_format;
      if (!grouped) rows_format.emplace();
      auto db = Create();
      std::vector<Document> docs;
      for (int i = 1; i <= 3000; ++i) docs.push_back(Doc({T("Name", "n" + std::to_string(i))}));
      Write(db.get(), std::move(docs), {View("V", {Col("Name")})});
      truth = Entries(db.get(), "V");
    }
    RawSql(Path(), sql);
    auto db = Open(Database::Mode::kReadOnly);
    uint32_t id = 0;
    ASSERT_FALSE(db->FindView("V", &id));
    std::unique_ptr<ViewReader> reader;
    ASSERT_FALSE(db->OpenViewReader(id, &reader));
    std::vector<ReadEntry> got;
    Error e;
    for (bool more = true; more && !e;) {
      std::string batch;
      uint32_t count = 7;
      e = reader->ReadBatch(&batch, &count, &more);
      if (e) {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(batch, "");
      }
      for (ReadEntry& entry : SplitBatch(batch, count)) got.push_back(std::move(entry));
    }
    EXPECT_EQ(e.code(), kDamaged);
    ASSERT_LE(got.size(), truth.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id, truth[i].id) << i;
      ASSERT_EQ(got[i].summary, truth[i].summary) << i;
    }
  }
}

TEST_F(DatabaseTest, ReadOnlyDatabaseRefusesWrites) {
  Create();
  auto db = Open(Database::Mode::kReadOnly);
  std::unique_ptr<WriteTransaction> txn;
  EXPECT_EQ(db->BeginWrite(&txn).code(), kReadOnly);
}

TEST_F(DatabaseTest, ForEachDocumentVisitsInNumberOrderAndStopsOnError) {
  auto db = Create();
  Write(db.get(), {Doc({T("A", "x")}), Doc({T("A", "y")}), Doc({T("A", "z")})});
  std::vector<uint32_t> seen;
  Error e = db->ForEachDocument([&](const Document& doc) -> Error {
    seen.push_back(doc.id);
    return doc.id == 2 ? Error(kInternal, "stop") : Error();
  });
  EXPECT_EQ(e.code(), kInternal);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

// ---- files that are not ours ----

TEST_F(DatabaseTest, MissingPathIsNotFoundAndNothingIsCreated) {
  std::unique_ptr<Database> db;
  for (auto mode : {Database::Mode::kReadOnly, Database::Mode::kReadWrite}) {
    EXPECT_EQ(Database::Open(Path(), mode, Options(), &db).code(), kDatabaseNotFound);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_EQ(Database::Open(dir_.path(), Database::Mode::kReadOnly, Options(), &db).code(),
            kCannotOpen);
}

TEST_F(DatabaseTest, SpecialFilesAreRefusedWithoutWaitingOnThem) {
  const std::string fifo = dir_.File("pipe.db");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // an open that waited for a writer would end the run instead of hanging it
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    for (auto mode : {Database::Mode::kReadOnly, Database::Mode::kReadWrite}) {
      std::unique_ptr<Database> db;
      EXPECT_EQ(Database::Open(path, mode, Options(), &db).code(), kCannotOpen) << path;
    }
  }
  alarm(0);
}

TEST_F(DatabaseTest, CreateRefusesAnExistingPath) {
  WriteFile(Path(), "keep me");
  std::unique_ptr<Database> db;
  EXPECT_EQ(Database::Create(Path(), Options(), &db).code(), kDatabaseExists);
  EXPECT_EQ(ReadFile(Path()), "keep me");
}

// Writes a file with plain SQLite and returns nothing; the file is closed and checkpointed.
void MakeSqliteFile(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(DatabaseTest, ForeignFilesAreRefusedAndLeftUntouched) {
  std::string random(4096, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    uint16_t code;
  } cases[] = {
      {"random bytes", [&](const std::string& p) { WriteFile(p, random); }, kNotOurDatabase},
      {"zero length", [](const std::string& p) { WriteFile(p, ""); }, kNotOurDatabase},
      {"sqlite header only",
       [](const std::string& p) { WriteFile(p, std::string("SQLite format 3\0", 16)); },
       kNotOurDatabase},
      {"another program's database",
       [](const std::string& p) {
         MakeSqliteFile(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
       },
       kNotOurDatabase},
      {"another program's WAL database",
       [](const std::string& p) {
         MakeSqliteFile(p, "PRAGMA journal_mode=WAL; PRAGMA application_id=7; CREATE TABLE t(x)");
       },
       kNotOurDatabase},
      {"our database in a newer format",
       [](const std::string& p) {
         std::unique_ptr<Database> db;
         ASSERT_FALSE(Database::Create(p, Options(), &db));
         ASSERT_FALSE(Database::Publish(std::move(db)));
         MakeSqliteFile(p, "PRAGMA user_version=" + std::to_string(kSqliteFormatVersion + 1));
       },
       kNewerFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("file.db");
    c.make(path);
    std::vector<std::string> names_before;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      names_before.push_back(f.path().filename());
    }
    std::string bytes_before = ReadFile(path);
    for (auto mode : {Database::Mode::kReadOnly, Database::Mode::kReadWrite}) {
      std::unique_ptr<Database> db;
      Error e = Database::Open(path, mode, Options(), &db);
      EXPECT_EQ(e.code(), c.code) << e.Message();
      EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadFile(path), bytes_before);
    std::vector<std::string> names_after;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      names_after.push_back(f.path().filename());
    }
    EXPECT_EQ(names_after, names_before);  // no -wal, -shm or journal left behind
  }
}

TEST_F(DatabaseTest, DamagedFileOfOursIsReportedAsDamage) {
  {
    auto db = Create();
    std::vector<Document> docs;
    for (int i = 0; i < 200; ++i) docs.push_back(Doc({T("Name", std::string(100, 'n'))}));
    Write(db.get(), std::move(docs), {View("V", {Col("Name")})});
  }
  std::string bytes = ReadFile(Path());
  ASSERT_GT(bytes.size(), 3 * 4096u);
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
  WriteFile(Path(), bytes);
  std::unique_ptr<Database> db;
  Error e = Database::Open(Path(), Database::Mode::kReadOnly, Options(), &db);
  if (!e) {
    uint32_t id;
    e = db->FindView("V", &id);
  }
  EXPECT_EQ(e.code(), kDamaged) << e.Message();
}

}  // namespace
}  // namespace store
