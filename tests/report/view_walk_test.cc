// Walking one locked batch: entries in order, category markers, stepping by the table length,
// entries that leave the buffer, and a failure in the middle of a batch.
#include "report/view_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/status.h"
#include "entry_bytes.h"

namespace {

using namespace entry_bytes;

class PrintBatchTest : public CapturedConsole {
 protected:
  Status Walk(const std::string& batch, uint32_t count) {
    return PrintBatch(Bytes(batch), batch.size(), count);
  }
};

TEST_F(PrintBatchTest, CategoryAndDocumentMakeTheReportLines) {
  const std::string batch = Entry(kCategoryEntryFlag | 1, Table({Text("East")})) +
                            Entry(7, Table({Number(12), Text("Smith")}));
  ASSERT_EQ(Walk(batch, 2), kStatusOk);
  EXPECT_EQ(out, "\r\nCATEGORY: East    \r\n12    Smith    \r\n");
}

TEST_F(PrintBatchTest, EmptyBatchPrintsTheOpeningLineAlone) {
  ASSERT_EQ(Walk("", 0), kStatusOk);
  EXPECT_EQ(out, "\r\n");
}

TEST_F(PrintBatchTest, StepsByTableLengthPastValuesThatAreNotPrinted) {
  const std::vector<std::string> many(22, Text("v"));
  const std::string batch = Entry(kCategoryEntryFlag, Table(many)) + Entry(2, Table({})) +
                            Entry(3, Table({Text("last")}));
  ASSERT_EQ(Walk(batch, 3), kStatusOk);
  std::string expected =
      "\r\nCATEGORY: Summary contains 22 items - only printing the first 20 items\r\n";
  for (int i = 0; i < 20; ++i) expected += "v    ";
  expected += "\r\n\r\nlast    \r\n";
  EXPECT_EQ(out, expected);
}

TEST_F(PrintBatchTest, FailingTimeDateInTheSecondEntryLeavesTheFirstLine) {
  const std::string batch = Entry(1, Table({Text("one"), Date(2026, 1, 2)})) +
                            Entry(2, Table({Text("two"), BadDate()})) +
                            Entry(3, Table({Text("three")}));
  EXPECT_EQ(Walk(batch, 3), kStatusBadTimeDate);
  EXPECT_EQ(out, "\r\none    2026-01-02    \r\ntwo    ");
}

TEST_F(PrintBatchTest, EntriesOutsideTheBufferAreDamaged) {
  const std::string first = Entry(1, Table({Text("ok")}));
  const std::string second = Entry(2, Table({Text("cut")}));
  struct Case {
    const char* what;
    std::string batch;
    uint32_t count;
    const char* printed;
  } cases[] = {
      {"table running past the buffer", first + second.substr(0, second.size() - 1), 2,
       "\r\nok    \r\n"},
      {"identifier alone at the end", first + second.substr(0, 4), 2, "\r\nok    \r\n"},
      {"more entries counted than held", first, 2, "\r\nok    \r\n"},
      {"bytes left after the last entry", first + second, 1, "\r\nok    \r\n"},
      {"damaged value after values that print",
       first + Entry(2, Table({Text("a"), Typed(kTypeTimeDate, "12")})), 2, "\r\nok    \r\n"},
      {"damaged table checked before its marker",
       first + Entry(kCategoryEntryFlag, U16(5) + U16(1) + U16(1) + "x"), 2, "\r\nok    \r\n"},
  };
  for (const Case& c : cases) {
    out.clear();
    EXPECT_EQ(Walk(c.batch, c.count), kStatusDamagedEntry) << c.what;
    EXPECT_EQ(out, c.printed) << c.what;
  }
}

// A text at a table's end may be read in whole words up to the end of the batch, never past it:
// the line ends and zeros of texts that end an entry, in the middle of a batch and at its end.
TEST_F(PrintBatchTest, TextsEndingEntriesKeepTheirLineEndsAndZeros) {
  for (size_t length = 1; length <= 17; ++length) {
    std::string text(length, 'x');
    text[length - 1] = '\n';
    std::string cut(length, 'y');
    cut[length / 2] = '\0';
    const std::string batch = Entry(1, Table({Text(text)})) + Entry(2, Table({List({cut})})) +
                              Entry(3, Table({Text(cut)}));
    out.clear();
    ASSERT_EQ(Walk(batch, 3), kStatusOk);
    const std::string y(length / 2, 'y');
    EXPECT_EQ(out, "\r\n" + std::string(length - 1, 'x') + "\r\n    \r\n" + y + "    \r\n" + y +
                       "    \r\n")
        << length;
  }
}

}  // namespace
