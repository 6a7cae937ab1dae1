// docdb check and docdb reindex as a user runs them, on either backend: a sound database passes
// with status 0, a damaged index is named with status 2, and a reindex brings back the very
// listing the sound database gave.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json_documents.h"
#include "support/locations.h"
#include "support/pg_server.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Runs one SQL statement on the store's own tables, written for both backends with %s where the
// server's schema goes.
void RunSql(Backing backing, const std::string& db, const std::string& statement) {
  std::string sql;
  for (char c : statement) {
    if (c == '%') {
      sql += backing == Backing::kServer ? "viewlist." : "";
    } else {
      sql += c;
    }
  }
  if (backing == Backing::kServer) {
    testing_support::PsqlValue(db, sql);
    return;
  }
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  sqlite3_close(handle);
}

class DocdbCheckTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    const std::string jsonl = JsonLines(1, 200, [](int i) {
      return JsonDocument()
          .Text("Group", "g" + std::to_string(i % 4))
          .Text("Name", "n" + std::to_string(i));
    });
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, jsonl).exit_code, 0);
    ASSERT_EQ(RunProcess(DOCDB_BIN,
                         {"view", db_, "Groups", "--column", "Group:category", "--column", "Name"})
                  .exit_code,
              0);
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_, "Names", "--column", "Name"}).exit_code, 0);
  }

  testing_support::RowsFormatScope rows_;  // one table row per index row, on a file too
  testing_support::Locations where_{GetParam()};
  const std::string db_ = where_.Make("check.db");
};

INSTANTIATE_TEST_SUITE_P(Each, DocdbCheckTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(DocdbCheckTest, DamageIsNamedAndReindexBringsBackTheSoundListing) {
  ProcessResult sound = RunProcess(DOCDB_BIN, {"check", db_});
  EXPECT_EQ(sound.exit_code, 0) << sound.out;
  EXPECT_NE(sound.out.find("view \"Groups\": 204 entries, sound\n"), std::string::npos);
  EXPECT_NE(sound.out.find("checked 200 documents and 2 views in "), std::string::npos);
  EXPECT_NE(sound.out.find(": sound\n"), std::string::npos) << sound.out;
  const std::string listing = RunProcess(VIEWLIST_BIN, {db_, "Groups"}).out;

  // A row of each view gone, with the count kept, as a lost write would leave it.
  for (const char* view : {"1", "2"}) {
    RunSql(GetParam(), db_,
           std::string("DELETE FROM %entries WHERE view_id = ") + view +
               " AND key = (SELECT key FROM %entries WHERE view_id = " + view +
               " ORDER BY key LIMIT 1)");
  }
  ProcessResult damaged = RunProcess(DOCDB_BIN, {"check", db_});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.out.find("problem: view \"Groups\": a category entry at level 1 is missing"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("problem: view \"Names\": the entry of document "), std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("the store counts 200 entries, not 199"), std::string::npos);
  EXPECT_NE(damaged.out.find("view \"Names\": 199 entries, not sound\n"), std::string::npos);
  EXPECT_NE(damaged.out.find(" problems found\n"), std::string::npos);
  EXPECT_NE(RunProcess(VIEWLIST_BIN, {db_, "Groups"}).exit_code, 0);

  ProcessResult one = RunProcess(DOCDB_BIN, {"reindex", db_, "names"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.err.find("rebuilt the index of 1 view (\"Names\")"), std::string::npos) << one.err;
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"check", db_, "Names"}).exit_code, 0);
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"check", db_}).exit_code, 2);  // Groups still damaged

  ProcessResult all = RunProcess(DOCDB_BIN, {"reindex", db_});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"check", db_}).exit_code, 0);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db_, "Groups"}).out, listing);
}

TEST_P(DocdbCheckTest, UnknownViewsAreRefusedAndNothingIsRebuilt) {
  for (const char* command : {"check", "reindex"}) {
    ProcessResult run = RunProcess(DOCDB_BIN, {command, db_, "Names", "Nowhere"});
    EXPECT_EQ(run.exit_code, 2) << command;
    EXPECT_NE(run.err.find("Nowhere"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  ProcessResult missing = RunProcess(DOCDB_BIN, {"check", where_.Make("missing.db")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

// A file in format 4 keeps the names and short texts its documents share in a table of its own,
// stored in parts of 256 that later writes extend: the documents read back as a file of format 2
// holds them, a reindex reads them too, and a damaged part of the table is named by check, with
// the documents that refer to it, and fails an export instead of misreading them.
TEST(DocdbCheckFileTest, TheTableOfSharedTextsReadsBackAndItsDamageIsFound) {
  testing_support::TempDir dir;
  // Each document brings a name of its own, so that the table fills more than one part.
  auto documents = [](int from, int to) {
    return JsonLines(from, to, [](int i) {
      return JsonDocument()
          .Id(i)
          .Text("Group", "g" + std::to_string(i % 4))
          .Number("Item " + std::to_string(i), i * 0.25);
    });
  };
  std::string exports[2];
  std::string shared;
  for (int format : {2, 4}) {
    const std::string db = dir.File("format" + std::to_string(format) + ".db");
    std::optional<testing_support::SqliteFormatScope> earlier;
    if (format == 2) earlier.emplace("2");
    for (const auto& [from, to] : {std::pair{1, 200}, std::pair{201, 400}}) {
      ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, documents(from, to)).exit_code, 0);
    }
    ASSERT_EQ(RunProcess(DOCDB_BIN,
                         {"view", db, "Groups", "--column", "Group:category", "--column", "Item 7"})
                  .exit_code,
              0);
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"reindex", db}).exit_code, 0);
    ProcessResult sound = RunProcess(DOCDB_BIN, {"check", db});
    EXPECT_EQ(sound.exit_code, 0) << sound.out;
    ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    exports[format == 4] = exported.out;
    if (format == 4) shared = db;
  }
  EXPECT_EQ(exports[1], exports[0]);
  EXPECT_NE(exports[1].find("\"Item 400\": 100"), std::string::npos);

  // One byte of the table's second part changed, its checksum left as it was.
  RunSql(Backing::kFile, shared,
         "UPDATE meta SET value = CAST(substr(value, 1, 10) || 'X' || substr(value, 12) AS BLOB) "
         "WHERE name = 'texts.1'");
  ProcessResult damaged = RunProcess(DOCDB_BIN, {"check", shared});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.out.find("problem: the table of texts the documents share (part 1) is damaged"),
            std::string::npos)
      << damaged.out;
  // Documents 252 to 400 name texts of the second part.
  EXPECT_NE(damaged.out.find("problem: 149 documents are damaged in all"), std::string::npos)
      << damaged.out;
  EXPECT_EQ(damaged.out.find("problem: document 1 is damaged"), std::string::npos);
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", shared});
  EXPECT_EQ(exported.exit_code, 2);
  EXPECT_NE(exported.err.find("damaged"), std::string::npos) << exported.err;
}

}  // namespace
