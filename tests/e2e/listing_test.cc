// Whole runs of the built viewlist over databases made with the built docdb, compared byte for
// byte: the report's lines, prompts, batches, failures and exit statuses as a user sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_documents.h"
#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

const char kCompleted[] = "\r\nProgram completed successfully.\r\n";

// Run against a database file and against a database on the test server alike.
class ListingTest : public ::testing::TestWithParam<Backing> {
 protected:
  // Imports `jsonl` into a new database and defines one view on it.
  std::string MakeDatabase(const std::string& jsonl, const std::vector<std::string>& view_args) {
    std::string db = where_.Make("test.db");
    ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl);
    EXPECT_EQ(imported.exit_code, 0) << imported.err;
    std::vector<std::string> args = {"view", db};
    args.insert(args.end(), view_args.begin(), view_args.end());
    ProcessResult defined = RunProcess(DOCDB_BIN, args);
    EXPECT_EQ(defined.exit_code, 0) << defined.err;
    return db;
  }

  std::string SalesDatabase() {
    return MakeDatabase(R"({"Region": "East", "Amount": 12, "Customer": "Smith"})"
                        "\n",
                        {"Sales|sales", "--column", "Region:category", "--column", "Amount",
                         "--column", "Customer"});
  }

  testing_support::Locations where_{GetParam()};
};

// What does not depend on where a database is.
class ListingCommonTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_P(ListingTest, CategorizedViewListsFiveLines) {
  std::string db = SalesDatabase();
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "Sales"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string("\r\nCATEGORY: East    \r\n12    Smith    \r\n") + kCompleted);
  EXPECT_EQ(run.err, "");
}

TEST_P(ListingTest, FindsViewByAliasIgnoringCase) {
  std::string db = SalesDatabase();
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "SALES"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string("\r\nCATEGORY: East    \r\n12    Smith    \r\n") + kCompleted);
}

TEST_P(ListingTest, PromptsForBothNamesUnlessGivenExactlyTwo) {
  std::string db = SalesDatabase();
  const std::string report =
      std::string("\r\nCATEGORY: East    \r\n12    Smith    \r\n") + kCompleted;
  const std::string prompts = "Enter name of database: \r\nEnter name of View: ";
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{}, db + "\nSales\n"},
      {{db}, db + "\r\nSales\r\n"},              // CR LF reads as one newline
      {{db, "Sales", "extra"}, db + "\nSales"},  // end of input ends the last line
  };
  for (const Case& c : cases) {
    ProcessResult run = RunProcess(VIEWLIST_BIN, c.args, c.input);
    EXPECT_EQ(run.exit_code, 0) << c.input;
    EXPECT_EQ(run.out, prompts + report) << c.input;
  }
}

TEST_P(ListingTest, LoneCarriageReturnStaysInTheName) {
  std::string db = SalesDatabase();
  ProcessResult run = RunProcess(VIEWLIST_BIN, {}, db + "\nSales\r\r\n");
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_NE(run.out.find("View not found"), std::string::npos) << run.out;
}

TEST_P(ListingTest, ViewOverManyBatchesListsEveryEntryOnceInOrder) {
  const int kDocuments = 6000;  // far more than one 64 KiB batch
  const std::string jsonl = JsonLines(1, kDocuments, [](int i) {
    return JsonDocument().Number("N", i).Text("Pad", std::string(40, 'x'));
  });
  std::string db = MakeDatabase(jsonl, {"Numbers", "--column", "N", "--column", "Pad"});
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "Numbers"});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(run.out.ends_with(kCompleted));
  std::string body = run.out.substr(0, run.out.size() - sizeof kCompleted + 1);

  std::vector<std::string> lines;
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(body.substr(start, end - start));
    start = end + 2;
  }
  int batches = 0, next = 1;
  for (const std::string& line : lines) {
    if (line.empty()) {
      ++batches;  // each batch opens with an empty line
      continue;
    }
    EXPECT_EQ(line, std::to_string(next) + "    " + std::string(40, 'x') + "    ");
    ++next;
  }
  EXPECT_EQ(next, kDocuments + 1);
  EXPECT_GT(batches, 1);
}

TEST_P(ListingTest, MissingViewPrintsFramedMessageAndFails) {
  std::string db = SalesDatabase();
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "Nowhere"});
  EXPECT_EQ(run.exit_code, 255);
  ASSERT_TRUE(run.out.starts_with("\r\r\n")) << run.out;
  ASSERT_TRUE(run.out.ends_with("\r\r\n\r\r\n")) << run.out;
  std::string text = run.out.substr(3, run.out.size() - 9);
  EXPECT_NE(text.find("View not found"), std::string::npos) << text;
  EXPECT_NE(text.find("Nowhere"), std::string::npos) << text;
  EXPECT_EQ(run.err, "");
}

TEST_F(ListingCommonTest, MissingDatabaseFailsAndIsNotCreated) {
  std::string db = dir_.File("absent.db");
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "Sales"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_NE(run.out.find("not found"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
}

TEST_P(ListingTest, OverlongNamesAreRefusedBeforeOpening) {
  std::string db = SalesDatabase();
  std::string long_name(256, 'v');
  ProcessResult from_args = RunProcess(VIEWLIST_BIN, {db, long_name});
  EXPECT_EQ(from_args.exit_code, 255);
  EXPECT_NE(from_args.out.find("255"), std::string::npos) << from_args.out;

  ProcessResult from_prompt = RunProcess(VIEWLIST_BIN, {}, db + "\n" + long_name + "\n");
  EXPECT_EQ(from_prompt.exit_code, 255);
  EXPECT_NE(from_prompt.out.find("255"), std::string::npos) << from_prompt.out;
}

TEST_F(ListingCommonTest, EndOfInputBeforeANameFails) {
  ProcessResult run = RunProcess(VIEWLIST_BIN, {}, "");
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_TRUE(run.out.starts_with("Enter name of database: ")) << run.out;
  EXPECT_EQ(run.out.find("Program completed"), std::string::npos);
}

TEST_F(ListingCommonTest, HelpAndVersionExitCleanlyWithoutPrompting) {
  for (const char* flag : {"--help", "-h", "--version"}) {
    ProcessResult run = RunProcess(VIEWLIST_BIN, {flag});
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_EQ(run.out.find("Enter name"), std::string::npos) << flag;
    EXPECT_NE(run.out.find("viewlist"), std::string::npos) << flag;
  }
}

TEST_P(ListingTest, NamesFullOfQuotesAndFormatsArePlainText) {
  std::string db = MakeDatabase(R"({"A": "x"})"
                                "\n",
                                {"it's; \"%s\" --", "--column", "A"});
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "it's; \"%s\" --"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, std::string("\r\nx    \r\n") + kCompleted);

  ProcessResult missing = RunProcess(VIEWLIST_BIN, {db, "x'; DROP TABLE views; --%s%n"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_NE(missing.out.find("x'; DROP TABLE views; --%s%n"), std::string::npos) << missing.out;
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "it's; \"%s\" --"}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, ListingTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

}  // namespace
