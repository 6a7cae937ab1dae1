// Getting the two names: arguments or prompts, how a line ends, and the names that are refused.
#include "report/names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/status.h"
#include "entry_bytes.h"

namespace {

// The line end belongs to the second prompt, so a run that stops at the database name prints only
// "Enter name of database: ".
const char kPrompts[] = "Enter name of database: \r\nEnter name of View: ";

class AcquireNamesTest : public entry_bytes::CapturedConsole {
 protected:
  // The console lets go of the input before it is closed, so it never holds a closed stream.
  void TearDown() override {
    ConsoleUseInput(nullptr);
    if (input_ != nullptr) std::fclose(input_);
    CapturedConsole::TearDown();
  }

  Status Acquire(std::vector<std::string> args, const std::string& typed) {
    // fmemopen reads from this buffer rather than a copy, so the text must live in a member that
    // outlasts the call.
    typed_ = typed;
    if (input_ != nullptr) std::fclose(input_);
    input_ =
        typed_.empty() ? std::fopen("/dev/null", "r") : fmemopen(typed_.data(), typed_.size(), "r");
    ConsoleUseInput(input_);
    // Stands in for the program name in argv[0], so two names give an argc of 3.
    args.insert(args.begin(), "viewlist");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return AcquireNames(static_cast<int>(args.size()), argv.data(), database_, view_);
  }

  char database_[kNameSize];
  char view_[kNameSize];
  std::string typed_;
  FILE* input_ = nullptr;
};

TEST_F(AcquireNamesTest, TwoArgumentsSkipThePrompts) {
  ASSERT_EQ(Acquire({"sales.db", "By Region"}, "unread\n"), kStatusOk);
  EXPECT_STREQ(database_, "sales.db");
  EXPECT_STREQ(view_, "By Region");
  EXPECT_EQ(out, "");
  // The first typed byte is still there, which shows that nothing was read.
  EXPECT_EQ(std::fgetc(input_), 'u');
}

// Only one carriage return directly before the line feed is dropped: "Sales\r\r\n" gives
// "Sales\r", and a final "Sales\r" without a line feed keeps its own. An empty line counts as an
// empty name, unlike the end of input.
TEST_F(AcquireNamesTest, AnyOtherCountPromptsForBoth) {
  struct Case {
    std::vector<std::string> args;
    std::string typed, database, view;
  } cases[] = {
      {{}, "a.db\nSales\n", "a.db", "Sales"},
      {{"x.db"}, "a.db\r\nSales\r\n", "a.db", "Sales"},
      {{"x.db", "v", "extra"}, "a.db\nSales", "a.db", "Sales"},
      {{}, "a\rb\nSales\r\r\n", "a\rb", "Sales\r"},
      {{}, "\nSales\r", "", "Sales\r"},
  };
  for (const Case& c : cases) {
    out.clear();
    ASSERT_EQ(Acquire(c.args, c.typed), kStatusOk) << c.typed;
    EXPECT_EQ(out, kPrompts) << c.typed;
    EXPECT_EQ(database_, c.database) << c.typed;
    EXPECT_EQ(view_, c.view) << c.typed;
  }
}

TEST_F(AcquireNamesTest, RefusesNamesThatDoNotFitOrAreMissing) {
  const std::string fits(255, 'n'), too_long(256, 'n');
  // The printed text shows how far each call got: a refused database name ends it before the View
  // prompt.
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    Status status;
    std::string printed;
  } cases[] = {
      {{too_long, "v"}, "", kStatusNameTooLong, ""},
      {{"db", too_long}, "", kStatusNameTooLong, ""},
      {{}, too_long + "\nv\n", kStatusNameTooLong, "Enter name of database: "},
      {{}, "db\n" + too_long, kStatusNameTooLong, kPrompts},
      {{}, "", kStatusNoName, "Enter name of database: "},
      {{}, "db\n", kStatusNoName, kPrompts},
      {{}, std::string("d\0b\nv\n", 6), kStatusBadArgument, "Enter name of database: "},
  };
  for (const Case& c : cases) {
    out.clear();
    EXPECT_EQ(Acquire(c.args, c.typed), c.status) << c.typed;
    EXPECT_EQ(out, c.printed) << c.typed;
  }

  // 255 characters is the longest name accepted, whether passed or typed; 256 is refused above.
  ASSERT_EQ(Acquire({fits, fits}, ""), kStatusOk);
  EXPECT_EQ(database_, fits);
  ASSERT_EQ(Acquire({}, fits + "\n" + fits + "\n"), kStatusOk);
  EXPECT_EQ(view_, fits);
}

}  // namespace
