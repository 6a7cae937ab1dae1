// docdb view on either backend, for what it says beyond defining: warnings for items that no
// document has, with the near-miss a document does have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::ProcessResult;
using testing_support::RunProcess;

class DocdbViewTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    db_ = where_.Make("view.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"},
                         "{\"Customer\": \"Ada\", \"Region\": \"East\"}\n{\"Amount\": 3}\n")
                  .exit_code,
              0);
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
  EXPECT_EQ(run.err, "defined view \"V\" in " + db_ +
                         "\n"
                         "warning: no document has an item \"customer\"; did you mean "
                         "\"Customer\"?\n"
                         "warning: no document has an item \"Colour\"\n"
                         "warning: no document has an item \"regoin\"; did you mean \"Region\"?\n");
  EXPECT_NE(RunProcess(DOCDB_BIN, {"views", db_}).out.find("V  select: regoin=\"East\""),
            std::string::npos);
  ProcessResult fine = RunProcess(DOCDB_BIN, {"view", db_, "W", "--column", "Amount"});
  EXPECT_EQ(fine.err, "defined view \"W\" in " + db_ + "\n");
}

}  // namespace
