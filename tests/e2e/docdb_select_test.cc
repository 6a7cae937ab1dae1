// Selections that compare, on either backend: numbers as numbers, time/dates as instants, texts
// by collation; the store's format mark that makes earlier versions refuse such a view instead of
// misreading it, taken only when a view compares; and the forms that views and export write,
// which view and import read back to the same view.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "support/locations.h"
#include "support/pg_server.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::ProcessResult;
using testing_support::RunProcess;

const char kDocuments[] =
    R"({"$id": 1, "Units": 40, "Region": "East", "When": {"$time": "2026-03-01T10:00:00Z"}})"
    "\n"
    R"({"$id": 2, "Units": "40", "Region": "west", "When": {"$time": "2026-06-30"}})"
    "\n"
    R"({"$id": 3, "Units": 7.5, "Region": "Émile", "When": {"$time": "2026-03-01T12:00:00+01:00"}})"
    "\n"
    R"({"$id": 4, "Units": 400, "Region": ["East", "North"]})"
    "\n"
    R"({"$id": 5, "Region": "Zeta"})"
    "\n";

class DocdbSelectTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    db_ = where_.Make("select.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, kDocuments).exit_code, 0);
  }

  // The store's format: the file's user version, or the server store's format mark.
  std::string Format(const std::string& db) {
    if (GetParam() == Backing::kServer) {
      return testing_support::PsqlValue(
          db, "SELECT convert_from(value, 'UTF8') FROM viewlist.meta WHERE name = 'format'");
    }
    sqlite3* handle = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string version;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = std::to_string(sqlite3_column_int(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return version;
  }

  // The document numbers that a view of `selects` lists, in number order.
  std::string Selected(const std::vector<std::string>& selects) {
    std::vector<std::string> args = {"view", db_, "S"};
    for (const std::string& select : selects) {
      args.push_back("--select");
      args.push_back(select);
    }
    args.insert(args.end(), {"--column", "Units"});
    ProcessResult defined = RunProcess(DOCDB_BIN, args);
    EXPECT_EQ(defined.exit_code, 0) << defined.err;
    ProcessResult listed = RunProcess(DOCDB_BIN, {"list", db_, "S", "--format", "csv"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<int> ids;
    for (size_t at = listed.out.find("\r\n") + 2; at < listed.out.size();
         at = listed.out.find("\r\n", at) + 2) {
      ids.push_back(std::stoi(listed.out.substr(at, listed.out.find(',', at) - at)));
    }
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
  }

  testing_support::Locations where_{GetParam()};
  std::string db_;
};

INSTANTIATE_TEST_SUITE_P(Each, DocdbSelectTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(DocdbSelectTest, ComparesNumbersTimesAndTextsEachByItsKind) {
  const struct {
    std::vector<std::string> selects;
    const char* ids;
  } cases[] = {
      {{"Units=40"}, "1 2"},
      {{"Units=\"40\""}, "2"},
      {{"Units=4e1"}, "1"},
      {{"Units>=40"}, "1 2 4"},  // the text "40" too, equal by collation
      {{"Units<40"}, "3"},
      {{"Units!=40"}, "3 4 5"},
      {{"Units>5", "Units<100"}, "1 3"},
      {{"Units=7.5", "Units=400"}, "3 4"},
      {{"When=2026-03-01T11:00:00+01:00"}, "1"},  // the same instant, in another zone
      {{"When<2026-06-01"}, "1 3"},
      {{"When>=2026-06-30"}, "2"},
      {{"Region=East"}, "1 4"},
      {{"Region=E\xCC\x81mile"}, "3"},
      {{"Region<F"}, "1 3 4"},
      {{"Region>=w"}, "2 5"},
      {{"Region!=East", "Units<100"}, "3"},  // the text "40" sorts after "100"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Selected(c.selects), c.ids) << testing::PrintToString(c.selects);
  }
}

TEST_P(DocdbSelectTest, OnlyAComparingViewMarksTheStoreAndItsFormsReadBack) {
  // The mark is taken by a file of format 2, which earlier versions read; docdb makes files in
  // format 4, which holds such views from the start and keeps its number.
  std::optional<testing_support::SqliteFormatScope> earlier;
  if (GetParam() == Backing::kFile) {
    ASSERT_EQ(Format(db_), "4");
    ASSERT_EQ(
        RunProcess(DOCDB_BIN, {"view", db_, "Ranged", "--select", "Units>=40", "--column", "Units"})
            .exit_code,
        0);
    EXPECT_EQ(Format(db_), "4");
    earlier.emplace("2");
    db_ = where_.Make("earlier.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, kDocuments).exit_code, 0);
  }
  ASSERT_EQ(
      RunProcess(DOCDB_BIN, {"view", db_, "Plain", "--select", "Region=East", "--column", "Units"})
          .exit_code,
      0);
  EXPECT_EQ(Format(db_), "2");  // as made: earlier versions read it
  ProcessResult comparing =
      RunProcess(DOCDB_BIN, {"view", db_, "Ranged|r", "--select", "Units>=40", "--select",
                             "When<2026-06-01", "--select", "Region!=\"west\"", "--column",
                             "Units:descending", "--column", "Region"});
  ASSERT_EQ(comparing.exit_code, 0) << comparing.err;
  EXPECT_EQ(Format(db_), "3");  // earlier versions refuse it as newer
  const std::string listing = RunProcess(VIEWLIST_BIN, {db_, "r"}).out;
  EXPECT_NE(listing.find("40    East"), std::string::npos) << listing;

  ProcessResult views = RunProcess(DOCDB_BIN, {"views", db_});
  EXPECT_NE(views.out.find("Ranged|r  select: Units>=40, When<2026-06-01, Region!=\"west\""),
            std::string::npos)
      << views.out;
  // What views prints, typed again, is the same view.
  ProcessResult again =
      RunProcess(DOCDB_BIN, {"view", db_, "Ranged|r", "--select", "Units>=40", "--select",
                             "When<2026-06-01", "--select", R"(Region!="west")", "--column",
                             "Units:descending", "--column", "Region"});
  EXPECT_NE(again.err.find("as it was"), std::string::npos) << again.err;

  // Export and import: the same views, the same listing, the same mark.
  const std::string copy = where_.Make("copy.db");
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db_});
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", copy, "-"}, exported.out).exit_code, 0);
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", copy}).out, exported.out);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {copy, "r"}).out, listing);
  EXPECT_EQ(Format(copy), "3");
}

// A file kept in format 1 for earlier versions cannot take the mark: the view is refused and the
// file stays as it was.
TEST(DocdbSelectFileTest, FormatOneFileRefusesAComparingViewUnchanged) {
  testing_support::RowsFormatScope rows;
  testing_support::TempDir dir;
  const std::string db = dir.File("old.db");
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, kDocuments).exit_code, 0);
  ASSERT_EQ(
      RunProcess(DOCDB_BIN, {"view", db, "Plain", "--select", "Region=East", "--column", "Units"})
          .exit_code,
      0);
  const std::string before = RunProcess(DOCDB_BIN, {"export", db}).out;
  ProcessResult refused =
      RunProcess(DOCDB_BIN, {"view", db, "Ranged", "--select", "Units>=40", "--column", "Units"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("keeps format 1"), std::string::npos) << refused.err;
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", db}).out, before);
  ProcessResult imported = RunProcess(
      DOCDB_BIN, {"import", db, "-"},
      R"({"$view": {"name": "R", "select": [{"item": "Units", "op": "<", "value": "9"}], )"
      R"("columns": [{"item": "Units"}]}})"
      "\n");
  EXPECT_EQ(imported.exit_code, 2);
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", db}).out, before);
}

}  // namespace
