// A listing and an import at the same time, on either backend: the listing shows the view as it
// stood when the listing started, every entry once and in order, and never holds the import up.
// On the file, a listing that begins while no writer is at work reads the view in ranges on
// several connections at once (the view is built with its split keys, and large enough for
// several ranges), one beside a writer's open transaction on one connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using std::chrono::seconds;
using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;

std::string Documents(int first, int count, const std::string& tag) {
  return JsonLines(first, first + count - 1, [&](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 5))
        .Text("Name", tag + std::to_string(i))
        .Text("Pad", std::string(200, 'p'));
  });
}

class ConcurrencyTest : public ::testing::TestWithParam<testing_support::Backing> {
 protected:
  void SetUp() override {
    // A listing far larger than a pipe holds, over several batches.
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, Documents(1, 6000, "old")).exit_code, 0);
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_, "Groups", "--column", "Group:category",
                                     "--column", "Name", "--column", "Pad"})
                  .exit_code,
              0);
    before_ = Listing();
  }

  std::string Listing() {
    ProcessResult run = RunProcess(VIEWLIST_BIN, {db_, "Groups"});
    EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 200);
    return run.out;
  }

  // Replaces half the documents, adds as many again: every batch of the listing would differ.
  const std::string changes_ = Documents(3001, 6000, "new");
  testing_support::Locations where_{GetParam()};
  const std::string db_ = where_.Make("shared.db");
  std::string before_;
};

INSTANTIATE_TEST_SUITE_P(Each, ConcurrencyTest,
                         ::testing::Values(testing_support::Backing::kFile,
                                           testing_support::Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(ConcurrencyTest, SlowListingKeepsItsSnapshotAndDoesNotHoldUpAnImport) {
  Child listing(VIEWLIST_BIN, {db_, "Groups"});
  // Once the first lines are out the listing has its snapshot; it now stalls on the full pipe.
  std::string out = listing.ReadOut(4096);
  ASSERT_EQ(out.size(), 4096u);

  Child import(DOCDB_BIN, {"import", db_, "-"});
  import.Write(changes_);
  import.CloseInput();
  int status = -1;
  ASSERT_TRUE(import.WaitFor(seconds(60), &status)) << "the import waited for the listing";
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(listing.WaitFor(seconds(0), &status)) << "the listing should still be open";

  std::string rest, err;
  EXPECT_EQ(listing.Finish(&rest, &err), 0) << err;
  EXPECT_TRUE(out + rest == before_) << "the listing is not the view as it stood at its start";

  const std::string after = Listing();
  EXPECT_NE(after, before_);
  EXPECT_NE(after.find("new9000"), std::string::npos);
  EXPECT_EQ(after.find("old3001 "), std::string::npos);
}

TEST_P(ConcurrencyTest, ListingDuringAnUncommittedImportShowsTheCommittedState) {
  Child import(DOCDB_BIN, {"import", db_, "-"});
  import.Write(changes_.substr(0, changes_.size() / 2));  // its transaction is open meanwhile
  for (int run = 0; run < 3; ++run) {
    Child listing(VIEWLIST_BIN, {db_, "Groups"});
    std::string out, err;
    EXPECT_EQ(listing.Finish(&out, &err), 0) << err;
    EXPECT_TRUE(out == before_) << "run " << run << " saw uncommitted documents";
  }
  import.Write(changes_.substr(changes_.size() / 2));
  std::string out, err;
  ASSERT_EQ(import.Finish(&out, &err), 0) << err;
  EXPECT_NE(Listing().find("new9000"), std::string::npos);
}

// Sixteen listings at once beside an import that commits while they run: four begin before the
// import and hold their snapshots, stalled on their full pipes, while it writes and commits;
// four begin while its transaction is open, eight while it commits. Each listing is the whole
// view as it stood either before the import or after it, never a mix or a part, and the first
// four are the view before.
TEST_P(ConcurrencyTest, SixteenListingsBesideARunningImportAreEachCompleteAndConsistent) {
  std::vector<std::unique_ptr<Child>> listings;
  std::vector<std::string> outs(16);
  for (int i = 0; i < 4; ++i) {
    listings.push_back(
        std::make_unique<Child>(VIEWLIST_BIN, std::vector<std::string>{db_, "Groups"}));
    // Once its first lines are out, the listing has its snapshot.
    outs[i] = listings.back()->ReadOut(4096);
    ASSERT_EQ(outs[i].size(), 4096u);
  }
  Child import(DOCDB_BIN, {"import", db_, "-"});
  import.Write(changes_.substr(0, changes_.size() / 2));
  for (int i = 4; i < 16; ++i) {
    listings.push_back(
        std::make_unique<Child>(VIEWLIST_BIN, std::vector<std::string>{db_, "Groups"}));
    if (i == 7) {
      import.Write(changes_.substr(changes_.size() / 2));
      import.CloseInput();  // it commits while the later listings start
    }
  }
  for (size_t i = 0; i < listings.size(); ++i) {
    std::string rest, err;
    EXPECT_EQ(listings[i]->Finish(&rest, &err), 0) << "listing " << i << ": " << err;
    outs[i] += rest;
    if (i < 4) {
      EXPECT_TRUE(outs[i] == before_) << "listing " << i << " began before the import";
    }
  }
  std::string out, err;
  ASSERT_EQ(import.Finish(&out, &err), 0) << err;
  const std::string after = Listing();
  ASSERT_NE(after, before_);
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_TRUE(outs[i] == before_ || outs[i] == after)
        << "listing " << i << " is neither the view before the import nor after it ("
        << outs[i].size() << " bytes against " << before_.size() << " or " << after.size() << ")";
  }
}

// One writer at a time: a second import that may not wait (--wait 0) gives up at once with the
// reason and writes nothing, while one that may wait long enough goes on once the first has
// committed; the first commits all of its own.
TEST_P(ConcurrencyTest, SecondImportGivesUpCleanlyWhileAnotherIsOpen) {
  Child first(DOCDB_BIN, {"import", db_, "-"});
  first.Write(changes_.substr(0, changes_.size() / 2));
  // The first import holds its transaction from its start; give it time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Child second(DOCDB_BIN, {"--wait", "0", "import", db_, "-"});
  second.Write("{\"Name\": \"second\"}\n");
  std::string out, err;
  int status = -1;
  ASSERT_TRUE(second.WaitFor(seconds(60), &status)) << "the second import waits without end";
  EXPECT_EQ(second.Finish(&out, &err), 2);
  EXPECT_NE(err.find("in use"), std::string::npos) << err;

  Child patient(DOCDB_BIN, {"import", db_, "-", "--wait", "600"});
  patient.Write("{\"Name\": \"patient\"}\n");
  first.Write(changes_.substr(changes_.size() / 2));
  ASSERT_EQ(first.Finish(&out, &err), 0) << err;
  EXPECT_EQ(patient.Finish(&out, &err), 0) << err;
  const std::string after = Listing();
  EXPECT_NE(after.find("new9000"), std::string::npos);
  EXPECT_EQ(after.find("second"), std::string::npos);
  EXPECT_NE(after.find("patient"), std::string::npos);
}

}  // namespace
