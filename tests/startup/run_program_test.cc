// The start-up wrapper over real databases: a listing and its exit status, failures framed as one
// message, the help exits, and output that cannot be written.
#include "startup/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/console.h"
#include "support/json_documents.h"
#include "support/subprocess.h"

namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

// What the one document made by MakeSalesDatabase lists as: the category entry, then the row, each
// value followed by four spaces.
const char kSalesListing[] =
    "\r\nCATEGORY: East    \r\n12    Smith    \r\n\r\nProgram completed successfully.\r\n";

class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleUseMemory(&out_); }
  // The console's targets outlive a test, while out_ and an input file do not, so both are put
  // back before the fixture goes.
  void TearDown() override {
    ConsoleUseStandardOutput();
    ConsoleUseInput(nullptr);
  }

  // A database at `db_` holding `jsonl`, with one view defined by `view_args`.
  void MakeDatabase(const std::string& jsonl, const std::vector<std::string>& view_args) {
    ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db_, "-"}, jsonl);
    // A failed ASSERT here leaves only this helper, and the calling test runs on.
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    std::vector<std::string> args = {"view", db_};
    args.insert(args.end(), view_args.begin(), view_args.end());
    ProcessResult defined = RunProcess(DOCDB_BIN, args);
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
  }
  void MakeSalesDatabase() {
    MakeDatabase(
        R"({"Region": "East", "Amount": 12, "Customer": "Smith"})"
        "\n",
        {"Sales", "--column", "Region:category", "--column", "Amount", "--column", "Customer"});
  }

  // The arguments are taken by value because argv needs writable strings. The program name goes in
  // before any pointer is taken, since an insertion can move the strings. The closing null is not
  // counted in argc.
  int32_t Run(std::vector<std::string> args) {
    args.insert(args.begin(), "viewlist");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunProgram(static_cast<int>(args.size()), argv.data());
  }

  // The text of a message framed by the wrapper, or a failure when the frame is not exact.
  static std::string FramedText(const std::string& out) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The frame is
    // 3 bytes before the text and 6 after it, so an output of 10 bytes holds a text of 1. The size
    // check below keeps the subtraction from wrapping around on shorter output.
    EXPECT_TRUE(out.starts_with("\r\r\n")) << out;
    EXPECT_TRUE(out.ends_with("\r\r\n\r\r\n")) << out;
    if (out.size() < 9) return "";
    std::string text = out.substr(3, out.size() - 9);
    EXPECT_EQ(text.find('\n'), std::string::npos) << out;
    return text;
  }

  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::string db_ = dir_.File("sales.db");
  std::string out_;
};

TEST_F(RunProgramTest, SuccessfulListingExitsWithZeroAndNothingOfItsOwn) {
  MakeSalesDatabase();
  EXPECT_EQ(Run({db_, "Sales"}), 0);
  EXPECT_EQ(out_, kSalesListing);
}

TEST_F(RunProgramTest, PromptedNamesListTheSameView) {
  MakeSalesDatabase();
  // One name ends in CR LF and the other in LF, and neither line end may become part of a name.
  // The stream reads this very buffer, which must live until fclose.
  std::string typed = db_ + "\r\nSales\n";
  FILE* input = fmemopen(typed.data(), typed.size(), "r");
  ConsoleUseInput(input);
  EXPECT_EQ(Run({}), 0);
  std::fclose(input);
  EXPECT_EQ(out_, std::string("Enter name of database: \r\nEnter name of View: ") + kSalesListing);
}

TEST_F(RunProgramTest, FailuresPrintOneFramedMessageAndExitWithMinusOne) {
  MakeSalesDatabase();
  struct Case {
    std::vector<std::string> args;
    std::string in_message;
  } cases[] = {
      {{db_, "Nowhere"}, "Nowhere"},
      {{dir_.File("absent.db"), "Sales"}, "absent.db"},
      {{db_, std::string(256, 'v')}, "255"},
  };
  for (const Case& c : cases) {
    // The capture only grows, so without this the next frame would not start at the first byte.
    out_.clear();
    EXPECT_EQ(Run(c.args), -1) << c.in_message;
    EXPECT_NE(FramedText(out_).find(c.in_message), std::string::npos) << out_;
  }
}

TEST_F(RunProgramTest, EndOfInputBeforeANameFailsAfterThePrompt) {
  FILE* input = std::fopen("/dev/null", "r");
  ConsoleUseInput(input);
  EXPECT_EQ(Run({}), -1);
  std::fclose(input);
  const std::string prompt = "Enter name of database: ";
  // Must be an ASSERT: substr below throws when the output is shorter than the prompt.
  ASSERT_TRUE(out_.starts_with(prompt)) << out_;
  EXPECT_FALSE(FramedText(out_.substr(prompt.size())).empty());
}

TEST_F(RunProgramTest, HelpAndVersionExitWithZeroWithoutPrompting) {
  for (const char* flag : {"--help", "-h", "--version"}) {
    // Names wait on standard input, so a run that wrongly prompted would show its prompt in the
    // output.
    ProcessResult run = RunProcess(VIEWLIST_BIN, {flag}, "db\nview\n");
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_EQ(run.out.find("Enter name"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("viewlist"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << flag;
  }
}

TEST_F(RunProgramTest, OutputThatCannotBeWrittenFailsTheRunWithoutAMessageOrASignal) {
  // Far more than a pipe holds, so the writer meets the reader's end.
  const std::string jsonl = JsonLines(0, 2999, [](int i) {
    // Texts are cut at 97 bytes, so about 3000 rows still give some 300,000 bytes, against the
    // 65,536 a Linux pipe holds by default.
    return JsonDocument().Number("N", i).Text("Pad", std::string(200, 'p'));
  });
  MakeDatabase(jsonl, {"Numbers", "--column", "N", "--column", "Pad"});
  const std::string run = "'" + std::string(VIEWLIST_BIN) + "' '" + db_ + "' Numbers";
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"closed standard output", run + " >&-; echo $?"},
      {"full disk", run + " >/dev/full; echo $?"},
      {"reader gone", run + " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
  };
  for (const Case& c : cases) {
    // PIPESTATUS needs bash; $? would give the status of head.
    ProcessResult shell = RunProcess("/bin/bash", {"-c", c.script});
    // An exit status keeps 8 bits, so -1 reads as 255. Death by SIGPIPE would read as 141, which
    // is 128 + 13.
    EXPECT_EQ(shell.out, "255\n") << c.what;
    EXPECT_EQ(shell.err, "") << c.what;
  }
}

}  // namespace
