// Database::Check against real damage on each backend and layout, made through the storage
// interface itself: each kind of fault is found and named, a sound database passes, and
// RebuildViews repairs what lies in the indexes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/database.h"
#include "store/engine/index_rows.h"
#include "support/pg_server.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace store {
namespace {

// Where a run keeps its database: a file in the default layout, a file made while a
// RowsFormatScope is alive, or a database on a PostgreSQL server, which is reached by a URI
// instead of a path.
enum class Where { kFile, kRowsFile, kServer };

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The suite's name
// generator below uses it too, so the strings may hold only letters, digits and underscores.
void PrintTo(Where where, std::ostream* out) {
  *out << (where == Where::kFile ? "file" : where == Where::kRowsFile ? "rows_file" : "server");
}

// Two views, one categorized, over a few documents.
class DatabaseCheckTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override { Make("check.db"); }

  // A new database at a fresh location, which the test then works on.
  void Make(const std::string& name) {
    location_ = dir_.File(name);
    // On the server the name is not used: a new PgDatabase makes the location fresh and replaces
    // the one from an earlier Make.
    if (GetParam() == Where::kServer) {
      server_ = std::make_unique<testing_support::PgDatabase>();
      location_ = server_->uri();
    }
    // Held in a member, the scope outlasts Make, so the later openings in Damage and Check run
    // under it as well.
    if (GetParam() == Where::kRowsFile)
      rows_ = std::make_unique<testing_support::RowsFormatScope>();
    std::unique_ptr<Database> db;
    ASSERT_FALSE(Database::Create(location_, Options(), &db));
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    // The documents are numbered 1 to 20 in this order. Six of them (3, 6, ... 18) go under "odd"
    // and the other 14 under "even". The names run from name101 to name120, all of one width, so
    // document 1 comes first in the Names view.
    for (int i = 1; i <= 20; ++i) {
      Document doc;
      doc.items = {{"Group", Value::Text(i % 3 == 0 ? "odd" : "even")},
                   {"Name", Value::Text("name" + std::to_string(100 + i))},
                   {"Amount", Value::Number(i)}};
      ASSERT_FALSE(txn->PutDocument(&doc));
    }
    // Groups is defined before Names, and the tests rely on that order when they index
    // report.views.
    ViewDefinition groups = ViewDefinition::WithTitle("Groups");
    groups.columns = {{"Group", true}, {"Name"}, {"Amount"}};
    ASSERT_FALSE(txn->DefineView(groups, &groups_id_));
    ViewDefinition names = ViewDefinition::WithTitle("Names");
    names.columns = {{"Name"}};
    ASSERT_FALSE(txn->DefineView(names, &names_id_));
    ASSERT_FALSE(txn->Commit());
    // The transaction is let go before its database is handed over to Publish.
    txn.reset();
    ASSERT_FALSE(Database::Publish(std::move(db)));
  }

  // Changes the stored rows below the engine, in one transaction.
  void Damage(const std::function<void(Backend*)>& change) {
    // Rows, entry counts and checksums are set one by one here, so a change can leave them
    // disagreeing. An ASSERT inside the callback returns from the callback only, and the commit
    // below still runs.
    std::unique_ptr<Backend> backend;
    ASSERT_FALSE(OpenBackend(location_, true, Options(), &backend));
    ASSERT_FALSE(backend->BeginWrite());
    change(backend.get());
    ASSERT_FALSE(backend->Commit());
  }

  // Opens the database anew and read-only, so the report covers what is committed. No names means
  // every view. An Error tests true on failure, and a failed open returns an empty report after
  // the expectation has failed.
  CheckReport Check(const std::vector<std::string>& views = {}) {
    std::unique_ptr<Database> db;
    CheckReport report;
    Error e = Database::Open(location_, Database::Mode::kReadOnly, Options(), &db);
    EXPECT_FALSE(e) << e.Message();
    if (e) return report;
    e = db->Check(views, nullptr, &report);
    EXPECT_FALSE(e) << e.Message();
    return report;
  }

  // The key of the Names view's first row, and that row.
  std::string FirstKey(Backend* backend, uint32_t view, EntryRow* first, std::string* summary) {
    std::unique_ptr<EntryCursor> cursor;
    EXPECT_FALSE(backend->OpenEntryCursor(view, nullptr, &cursor));
    // Key and summary are copied into strings of the sink's own, and the callers use those copies
    // rather than the row's. A view without rows would give an empty key, but both views here have
    // rows.
    struct One final : EntrySink {
      std::string key, summary;
      EntryRow row;
      bool taken = false;
      bool Take(const EntryRow& r) override {
        // Refusing the second row ends the feed, so a single call is enough.
        if (taken) return false;
        taken = true;
        key.assign(r.key);
        summary.assign(r.summary);
        row = r;
        return true;
      }
    } one;
    bool exhausted = false;
    EXPECT_FALSE(cursor->Feed(&one, &exhausted));
    *first = one.row;
    *summary = one.summary;
    return one.key;
  }

  testing_support::TempDir dir_;
  // Null except in the kServer runs.
  std::unique_ptr<testing_support::PgDatabase> server_;
  std::unique_ptr<testing_support::RowsFormatScope> rows_;
  std::string location_;
  uint32_t groups_id_ = 0, names_id_ = 0;
};

// The generator gives names such as Each/DatabaseCheckTest.SoundDatabasePasses/rows_file, where
// GoogleTest would otherwise number the parameters.
INSTANTIATE_TEST_SUITE_P(Each, DatabaseCheckTest,
                         ::testing::Values(Where::kFile, Where::kRowsFile, Where::kServer),
                         [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// With the problems in one string, a test can search for the one it expects without fixing how
// many there are or in which order.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST_P(DatabaseCheckTest, SoundDatabasePasses) {
  const CheckReport report = Check();
  EXPECT_TRUE(report.Sound()) << Joined(report.problems);
  EXPECT_EQ(report.documents, 20u);
  ASSERT_EQ(report.views.size(), 2u);
  EXPECT_EQ(report.views[0].entries, 22u);  // two categories and 20 documents
  EXPECT_EQ(report.views[1].entries, 20u);
}

// A categorized column of more values than are looked up at a time: the view built whole over
// them, then documents added under values stored already and under new ones, on either side of
// every lookup's bounds. Each category entry counts its documents, which the check compares with
// the documents themselves, and exists once.
TEST_P(DatabaseCheckTest, ManyCategoriesAreCountedWhenBuiltAndWhenAddedTo) {
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Open(location_, Database::Mode::kReadWrite, Options(), &db));
  // Files document i under day (i * step) % values. The documents carry no number, so the store
  // gives them the next ones, from 21 on.
  auto put = [&](WriteTransaction* txn, int first, int count, int step, int values) {
    for (int i = first; i < first + count; ++i) {
      Document doc;
      doc.items = {{"Day", Value::Text("day" + std::to_string((i * step) % values))},
                   {"Name", Value::Text("name" + std::to_string(i))}};
      ASSERT_FALSE(txn->PutDocument(&doc));
    }
  };
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  // Days 0 to 499 get two documents each and days 500 to 4499 one. The view is defined after them,
  // so its index is built whole.
  put(txn.get(), 0, 5000, 1, 4500);
  ViewDefinition days = ViewDefinition::WithTitle("Days");
  days.columns = {{"Day", true}, {"Name"}};
  uint32_t days_id = 0;
  ASSERT_FALSE(txn->DefineView(days, &days_id));
  ASSERT_FALSE(txn->Commit());
  txn.reset();
  ASSERT_FALSE(db->BeginWrite(&txn));
  // 7 and 6000 share no factor, so these 3000 documents fall on 3000 different days: 2213 of them
  // below 4500 and stored already, 787 new.
  put(txn.get(), 5000, 3000, 7, 6000);  // most of them under days stored already
  ASSERT_FALSE(txn->Commit());
  txn.reset();
  db.reset();

  const CheckReport report = Check();
  EXPECT_TRUE(report.Sound()) << Joined(report.problems);
  ASSERT_EQ(report.views.size(), 3u);
  // Works out the distinct days from the same formulas: 4500 + 787 = 5287, which makes 8020 + 5287
  // + 1 = 13308 entries.
  std::set<int> values;
  for (int i = 0; i < 5000; ++i) values.insert(i % 4500);
  for (int i = 5000; i < 8000; ++i) values.insert((i * 7) % 6000);
  // The fixture's 20 documents have no day: they go under one category of their own.
  EXPECT_EQ(report.views[2].entries, 8020u + values.size() + 1);

  // A count off in the last category, which the check reads in a later batch than the first.
  uint32_t refs = 0;
  Damage([&](Backend* b) {
    std::unique_ptr<EntryCursor> cursor;
    ASSERT_FALSE(b->OpenEntryCursor(days_id, nullptr, &cursor));
    struct LastCategory final : EntrySink {
      std::string key;
      bool Take(const EntryRow& r) override {
        // A category entry carries kCategoryBit in its id. Each one overwrites the key before it,
        // so after the whole walk the last remains.
        if ((r.id & kCategoryBit) != 0) key.assign(r.key);
        return true;
      }
    } last;
    bool exhausted = false;
    while (!exhausted) ASSERT_FALSE(cursor->Feed(&last, &exhausted));
    cursor.reset();
    EntryRow row;
    bool found = false;
    ASSERT_FALSE(b->GetEntry(days_id, last.key, &row, &found));
    ASSERT_TRUE(found);
    refs = row.refs;
    ASSERT_FALSE(b->SetEntryRefs(days_id, last.key, refs + 5));
  });
  const std::string problems = Joined(Check().problems);
  EXPECT_NE(problems.find("counts " + std::to_string(refs + 5) + " documents, not " +
                          std::to_string(refs)),
            std::string::npos)
      << problems;
}

// Each fault in an index, made below the engine; each is named, and a rebuild of that view
// alone clears it.
TEST_P(DatabaseCheckTest, EachFaultInAnIndexIsFoundAndARebuildRepairsIt) {
  const struct {
    const char* name;
    std::function<void(Backend*, uint32_t view, const std::string& key, const EntryRow& row,
                       const std::string& summary)>
        change;
    const char* found;
  } cases[] = {
      {"a row deleted",
       [](Backend* b, uint32_t view, const std::string& key, const EntryRow&, const std::string&) {
         // Deleting a row leaves the view's count alone, so the count is lowered too. Otherwise
         // the missing row would not be the only fault.
         ASSERT_FALSE(b->DeleteEntry(view, key));
         ASSERT_FALSE(b->AddViewEntryCount(view, -1));
       },
       "the entry of document 1 is missing"},
      {"a row no document gives",
       [](Backend* b, uint32_t view, const std::string&, const EntryRow&, const std::string& s) {
         const std::string key = "\xF0zzz";
         // The row is properly sealed and counted, so all that is wrong is that there is no
         // document 77.
         ASSERT_FALSE(b->InsertEntry(view, MakeEntryRow(77, key, s, 1)));
         ASSERT_FALSE(b->AddViewEntryCount(view, 1));
       },
       "the entry of document 77 is there, but no document gives it"},
      {"other values, sealed",
       [](Backend* b, uint32_t view, const std::string& key, const EntryRow& row,
          const std::string& summary) {
         std::string other = summary;
         // Flips the lowest bit of the last character, so "name101" becomes "name100".
         // MakeEntryRow then computes a matching checksum, and only a comparison with the document
         // can tell.
         other.back() ^= 1;
         ASSERT_FALSE(b->DeleteEntry(view, key));
         ASSERT_FALSE(b->InsertEntry(view, MakeEntryRow(row.id, key, other, 1)));
       },
       "the entry of document 1 holds other values than the document gives"},
      {"a bad checksum",
       [](Backend* b, uint32_t view, const std::string& key, const EntryRow& row,
          const std::string& summary) {
         EntryRow bad = MakeEntryRow(row.id, key, summary, 1);
         // Changed after the row was made, so that the checksum no longer fits the otherwise true
         // contents.
         bad.checksum ^= 1;
         ASSERT_FALSE(b->DeleteEntry(view, key));
         ASSERT_FALSE(b->InsertEntry(view, bad));
       },
       "the entry of document 1 fails its checksum"},
      {"a count off",
       [](Backend* b, uint32_t view, const std::string&, const EntryRow&, const std::string&) {
         ASSERT_FALSE(b->AddViewEntryCount(view, 3));
       },
       "the store counts 23 entries, not 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(std::string(c.name) + ".db");  // a fresh database each time
    Damage([&](Backend* b) {
      EntryRow row;
      std::string summary;
      const std::string key = FirstKey(b, names_id_, &row, &summary);
      c.change(b, names_id_, key, row, summary);
    });
    const CheckReport damaged = Check();
    EXPECT_FALSE(damaged.Sound());
    EXPECT_NE(Joined(damaged.problems).find(std::string("view \"Names\": ") + c.found),
              std::string::npos)
        << Joined(damaged.problems);
    EXPECT_TRUE(damaged.views[0].Sound()) << "the other view is sound";
    // The view is called "Groups": names are matched without regard to case.
    EXPECT_TRUE(Check({"groups"}).Sound()) << "a check of the other view alone passes";

    std::unique_ptr<Database> db;
    ASSERT_FALSE(Database::Open(location_, Database::Mode::kReadWrite, Options(), &db));
    std::unique_ptr<WriteTransaction> txn;
    ASSERT_FALSE(db->BeginWrite(&txn));
    std::vector<ViewDefinition> rebuilt;
    ASSERT_FALSE(txn->RebuildViews({"names"}, &rebuilt));
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0].name, "Names");
    ASSERT_FALSE(txn->Commit());
    const CheckReport repaired = Check();
    EXPECT_TRUE(repaired.Sound()) << Joined(repaired.problems);
  }
}

TEST_P(DatabaseCheckTest, CategoryCountsDocumentsAndCountersAreChecked) {
  Damage([&](Backend* b) {
    EntryRow row;
    std::string summary;
    // "even" sorts before "odd", and a category entry comes before its documents, so the first row
    // is the entry that counts 14.
    const std::string key = FirstKey(b, groups_id_, &row, &summary);  // the category "even"
    ASSERT_FALSE(b->SetEntryRefs(groups_id_, key, 2));
    ASSERT_FALSE(b->SetMeta("next_document", "5"));
    // Document 3 is filed under "odd", so damaging it does not disturb the count of 14 expected
    // for "even".
    ASSERT_FALSE(b->PutDocument(3, "not a document"));
  });
  const std::string problems = Joined(Check().problems);
  EXPECT_NE(problems.find("counts 2 documents, not 14"), std::string::npos) << problems;
  EXPECT_NE(problems.find("the next document number (5) is not past document 20"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("document 3 is damaged"), std::string::npos) << problems;
}

TEST_P(DatabaseCheckTest, NamesNoViewRefusedAndAWriteCannotMoveItsSnapshot) {
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Open(location_, Database::Mode::kReadOnly, Options(), &db));
  CheckReport report;
  EXPECT_EQ(db->Check({"Nowhere"}, nullptr, &report).code(), kViewNotFound);
  std::unique_ptr<Database> writer;
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(Database::Open(location_, Database::Mode::kReadWrite, Options(), &writer));
  ASSERT_FALSE(writer->BeginWrite(&txn));
  // One unknown name refuses the whole call, although "Names" exists. The transaction stays usable
  // and is written through below.
  EXPECT_EQ(txn->RebuildViews({"Names", "Nowhere"}).code(), kViewNotFound);
  // Documents that commit while the check reads are not half seen: it reads one snapshot.
  bool wrote = false;
  const Error checked = db->Check(
      {},
      [&](uint64_t documents) {
        // The write transaction is already open, so its commit lands after ten documents have been
        // read. The flag keeps it from running twice.
        if (documents != 10 || wrote) return;
        wrote = true;
        Document doc;
        doc.items = {{"Group", Value::Text("late")}, {"Name", Value::Text("late")}};
        ASSERT_FALSE(txn->PutDocument(&doc));
        ASSERT_FALSE(txn->Commit());
      },
      &report);
  ASSERT_FALSE(checked) << checked.Message();
  // Without this, the test would pass even if the callback never saw a count of ten and nothing
  // was written.
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(report.Sound()) << Joined(report.problems);
  // Still 20, not 21: the late document was committed during the check but lies outside its
  // snapshot.
  EXPECT_EQ(report.documents, 20u);
}

}  // namespace
}  // namespace store
