// docdb view on either backend, beyond defining: warnings for items that no document has, with
// the near miss a document does have; and --rename, which changes names and keeps the index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/locations.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Defines and renames views with docdb view, checking its messages and what it leaves in the
// database. SetUp imports two documents that share no item: one has Customer and Region, the other
// Amount. IndexRows goes around the commands and reads the stored index straight from SQLite or
// the server, so that a test can take it before a rename and compare it afterwards.
class DocdbViewTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    db_ = where_.Make("view.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"},
                         "{\"Customer\": \"Ada\", \"Region\": \"East\"}\n{\"Amount\": 3}\n")
                  .exit_code,
              0);
  }
  // Every stored index row, in order: equal only when no index was rewritten, since a rebuild
  // gives category entries new numbers.
  std::string IndexRows() {
    if (GetParam() == Backing::kServer) {
      return testing_support::PsqlValue(
          db_,
          "SELECT string_agg(encode(entry, 'hex'), ',' ORDER BY view_id, key) FROM "
          "viewlist.entries");
    }
    sqlite3* handle = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string rows;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_EQ(sqlite3_open_v2(db_.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_prepare_v2(handle, "SELECT hex(rows) FROM entry_groups ORDER BY view_id, first_key",
                           -1, &stmt, nullptr),
        SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite's text pointer holds only until the next step, so each group's hex is copied at
      // once.
      rows += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rows += ",";
    }
    // The statement has to be finalized first, since sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
  }

  testing_support::Locations where_{GetParam()};
  std::string db_;
};

INSTANTIATE_TEST_SUITE_P(Each, DocdbViewTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(DocdbViewTest, ItemsNoDocumentHasAreWarnedOfAndTheViewIsStillDefined) {
  ProcessResult run =
      RunProcess(DOCDB_BIN, {"view", db_, "V", "--select", "regoin=East", "--column", "customer",
                             "--column", "Amount", "--column", "Colour"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The whole message is compared, so Amount, which one document has, must raise no warning. Items
  // from columns are reported before those from selections, although --select came first on the
  // command line. Both a difference in case and two swapped letters count as a near miss; "Colour"
  // has none.
  EXPECT_EQ(run.err, "defined view \"V\" in " + db_ +
                         "\n"
                         "warning: no document has an item \"customer\"; did you mean "
                         "\"Customer\"?\n"
                         "warning: no document has an item \"Colour\"\n"
                         "warning: no document has an item \"regoin\"; did you mean \"Region\"?\n");
  // The view keeps the item as it was typed; the suggestion is not applied.
  EXPECT_NE(RunProcess(DOCDB_BIN, {"views", db_}).out.find("V  select: regoin=\"East\""),
            std::string::npos);
  ProcessResult fine = RunProcess(DOCDB_BIN, {"view", db_, "W", "--column", "Amount"});
  EXPECT_EQ(fine.err, "defined view \"W\" in " + db_ + "\n");
}

TEST_P(DocdbViewTest, RenameChangesNamesAndKeepsTheIndex) {
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_, "By Region|r", "--column", "Region:category",
                                   "--column", "Customer"})
                .exit_code,
            0);
  // A second view, whose name the refused renames below run into.
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_, "Other", "--column", "Amount"}).exit_code, 0);
  const std::string listing = RunProcess(VIEWLIST_BIN, {db_, "r"}).out;
  const std::string rows = IndexRows();
  // Without this, two empty strings would pass as an unchanged index.
  ASSERT_FALSE(rows.empty());

  // "R" finds the view by its alias r, in another case. The blanks around the new names are
  // dropped, giving "Regions|reg|regions2".
  ProcessResult renamed =
      RunProcess(DOCDB_BIN, {"view", db_, "R", "--rename", " Regions | reg | regions2 "});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  EXPECT_EQ(renamed.err, "renamed view \"By Region|r\" to \"Regions|reg|regions2\" in " + db_ +
                             ", keeping its index\n");
  EXPECT_EQ(IndexRows(), rows);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db_, "REG"}).out, listing);
  // The new names replace the old ones altogether, so the former alias no longer finds the view.
  EXPECT_NE(RunProcess(VIEWLIST_BIN, {db_, "r"}).exit_code, 0);
  EXPECT_NE(RunProcess(DOCDB_BIN, {"views", db_}).out.find("Regions|reg|regions2  select: all"),
            std::string::npos);

  // A new alias clashes as a new name does, whatever its case: "New|OTHER" is refused because of
  // Other. Combining --rename with a column is a usage error with status 1; the other refusals
  // give 2.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } refused[] = {
      {{"view", db_, "reg", "--rename", "other"}, 2, "already answers to the view \"Other\""},
      {{"view", db_, "reg", "--rename", "New|OTHER"}, 2, "already answers to the view \"Other\""},
      {{"view", db_, "nowhere", "--rename", "X"}, 2, "no view \"nowhere\""},
      {{"view", db_, "reg", "--rename", "|alias"}, 2, "the view name is empty"},
      {{"view", db_, "reg", "--rename", "X", "--column", "A"}, 1, "--rename takes no"},
  };
  for (const auto& c : refused) {
    ProcessResult run = RunProcess(DOCDB_BIN, c.args);
    // The fifth argument is the new name in every case, so it tells the cases apart in a failure.
    EXPECT_EQ(run.exit_code, c.status) << c.args[4];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // After all the refusals the view still answers to its alias and the index is unchanged, so none
  // of them took effect in part.
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db_, "regions2"}).out, listing);
  EXPECT_EQ(IndexRows(), rows);
}

}  // namespace
