// docdb list on either backend: every value of its kind and whole, the three formats, the entries
// under one top-level category by the view's own equality, a limit that stops the reading, and
// the refusals and damage reports that viewlist gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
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

// Lists a small categorized view through docdb list and compares output, messages and exit codes
// on each backing. SetUp imports the shared documents and defines the view, and List names that
// view and adds the options that a test varies. The documents give the view five different
// categories, with values that are easily altered when printed or parsed. The last test builds a
// larger database of its own and changes a stored index row directly, through SQLite or the
// server, before listing it.
const std::string kLongText(300, 'x');

const std::string kDocuments =
    R"({"$id": 1, "Kind": "Fruit", "Amount": 0.30000000000000004, "Name": "Äpfel, rot", "Tags": ["a", "b"], "When": {"$time": "2026-12-22T11:06:57.123+01:00"}})"
    "\n"
    R"({"$id": 2, "Kind": 40, "Amount": -0, "Name": "line\nbreak\ttab \"quoted\""})"
    "\n"
    R"({"$id": 3, "Kind": {"$time": "2026-03-01T10:00:00Z"}, "Amount": 1e300, "Name": ")" +
    kLongText +
    R"("})"
    "\n"
    R"({"$id": 4, "Amount": 7})"
    "\n"
    R"({"$id": 5, "Kind": "fruit", "Amount": 5, "Name": "e\u0301"})"
    "\n";

class DocdbListTest : public ::testing::TestWithParam<Backing> {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test lists a database that was
  // only half set up.
  void SetUp() override {
    db_ = where_.Make("list.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, kDocuments).exit_code, 0);
    ProcessResult defined = RunProcess(
        DOCDB_BIN, {"view", db_, "By Kind|kinds", "--column", "Kind:category", "--column", "Amount",
                    "--column", "Name", "--column", "Tags", "--column", "When"});
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
  }

  // Returns the result without checking the exit code, which is left to the caller.
  ProcessResult List(std::vector<std::string> extra) {
    std::vector<std::string> args = {"list", db_, "kinds"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProcess(DOCDB_BIN, args);
  }

  testing_support::Locations where_{GetParam()};
  std::string db_;
};

INSTANTIATE_TEST_SUITE_P(Each, DocdbListTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(DocdbListTest, JsonLinesKeepEveryValueWholeAndOfItsKind) {
  ProcessResult run = List({});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Categories come in the order missing, number, time, text, with "fruit" before "Fruit". A
  // category row holds its level and value; a document row leaves out Kind and shows null for
  // items it lacks. Numbers keep their value though not their spelling: -0 is printed as -0.0 and
  // 1e300 as 1e+300. The decomposed é comes out as the same two code points.
  EXPECT_EQ(run.out,
            "{\"$category\": 1, \"Kind\": null}\n"
            "{\"$id\": 4, \"Amount\": 7, \"Name\": null, \"Tags\": null, \"When\": null}\n"
            "{\"$category\": 1, \"Kind\": 40}\n"
            "{\"$id\": 2, \"Amount\": -0.0, \"Name\": \"line\\nbreak\\ttab \\\"quoted\\\"\", "
            "\"Tags\": null, \"When\": null}\n"
            "{\"$category\": 1, \"Kind\": {\"$time\": \"2026-03-01T10:00:00Z\"}}\n"
            "{\"$id\": 3, \"Amount\": 1e+300, \"Name\": \"" +
                kLongText +
                "\", \"Tags\": null, \"When\": null}\n"
                "{\"$category\": 1, \"Kind\": \"fruit\"}\n"
                "{\"$id\": 5, \"Amount\": 5, \"Name\": \"e\xCC\x81\", \"Tags\": null, \"When\": "
                "null}\n"
                "{\"$category\": 1, \"Kind\": \"Fruit\"}\n"
                "{\"$id\": 1, \"Amount\": 0.30000000000000004, \"Name\": \"Äpfel, rot\", "
                "\"Tags\": [\"a\", \"b\"], \"When\": {\"$time\": "
                "\"2026-12-22T11:06:57.123+01:00\"}}\n");
  EXPECT_EQ(run.err, "");
}

TEST_P(DocdbListTest, CsvAndTsvQuoteOrEscapeWhatWouldSplitAField) {
  // The limit counts category rows as well as documents, but not the header: 4 gives the missing
  // category, document 4, category 40 and document 2.
  ProcessResult csv = List({"--format", "csv", "--limit", "4"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // Rows end in CRLF, while the line break inside the quoted name stays a bare LF and its quotes
  // are doubled. $id is empty on category rows and $category on document rows.
  EXPECT_EQ(csv.out,
            "$id,$category,Kind,Amount,Name,Tags,When\r\n"
            ",1,,,,,\r\n"
            "4,,,7,,,\r\n"
            ",1,40,,,,\r\n"
            "2,,,-0.0,\"line\nbreak\ttab \"\"quoted\"\"\",,\r\n");
  ProcessResult tsv = List({"--format", "tsv", "--category", "Fruit"});
  ASSERT_EQ(tsv.exit_code, 0) << tsv.err;
  EXPECT_EQ(tsv.out,
            "$id\t$category\tKind\tAmount\tName\tTags\tWhen\n"
            "\t1\tFruit\t\t\t\t\n"
            "1\t\t\t0.30000000000000004\tÄpfel, rot\t[\"a\", \"b\"]\t"
            "2026-12-22T11:06:57.123+01:00\n");
  // Category 40 holds document 2, whose name contains a real line break and tab; TSV writes them
  // as backslash escapes, so the row stays on one line.
  ProcessResult escaped = List({"--format", "tsv", "--category", "40"});
  EXPECT_NE(escaped.out.find("line\\nbreak\\ttab"), std::string::npos) << escaped.out;
}

// The view's equality: numbers by value, time/dates as instants, texts by collation, which
// tells case apart but not canonically equivalent spellings.
TEST_P(DocdbListTest, CategoryMatchesByTheViewsEquality) {
  // A value that matches no category, such as "FRUIT" or "41", is no error: the exit code is 0 and
  // no ids are listed.
  const struct {
    const char* value;
    const char* ids;  // the document entries listed, in order
  } cases[] = {
      {"40", "2"},    {"4e1", "2"}, {"2026-03-01T11:00:00+01:00", "3"}, {"fruit", "5"},
      {"Fruit", "1"}, {"", "4"},  // the empty category of documents without the item
      {"FRUIT", ""},  {"41", ""},
  };
  for (const auto& c : cases) {
    ProcessResult run = List({"--format", "csv", "--category", c.value});
    ASSERT_EQ(run.exit_code, 0) << c.value << ": " << run.err;
    std::string ids;
    // Starts after the header row.
    size_t at = run.out.find("\r\n") + 2;
    while (at < run.out.size()) {
      const size_t comma = run.out.find(',', at);
      // The first field is the id. A category row begins with a comma, so comma equals at and
      // nothing is added; "2,,,-0.0" adds "2".
      if (comma > at) ids += (ids.empty() ? "" : " ") + run.out.substr(at, comma - at);
      // Steps by CRLF and not by LF, because document 2's name holds a bare LF that would
      // otherwise look like the start of a row.
      at = run.out.find("\r\n", at) + 2;
    }
    EXPECT_EQ(ids, c.ids) << "--category " << c.value;
  }
}

TEST_P(DocdbListTest, RefusesWhatViewlistRefusesAndBadOptions) {
  // Status 1 stands for arguments that are unacceptable in themselves, status 2 for a view or
  // database that is not there. The name of 256 bytes is one over the limit.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"list", db_, "No Such View"}, 2, "View not found: No Such View"},
      {{"list", db_, std::string(256, 'v')}, 1, "at most 255 bytes"},
      {{"list", db_, "kinds", "--format", "xml"}, 1, "--format takes jsonl, csv or tsv"},
      {{"list", db_, "kinds", "--limit", "-1"}, 1, "--limit takes a number of 0 or more"},
      {{"list", where_.Make("missing.db"), "kinds"}, 2, "not found"},
  };
  for (const auto& c : cases) {
    ProcessResult run = RunProcess(DOCDB_BIN, c.args);
    EXPECT_EQ(run.exit_code, c.status) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Flat has no category column, so --category has nothing to match and is refused with status 1.
  // It is found here as "flat", in another case.
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_, "Flat", "--column", "Name"}).exit_code, 0);
  ProcessResult flat = RunProcess(DOCDB_BIN, {"list", db_, "flat", "--category", "x"});
  EXPECT_EQ(flat.exit_code, 1);
  EXPECT_NE(flat.err.find("has no categories"), std::string::npos) << flat.err;
}

// One changed byte in the view's last index row: the whole listing reports the damage after
// the entries before it, and a limited listing, which never reads that far, succeeds.
TEST_P(DocdbListTest, LimitStopsReadingBeforeDamageFurtherOn) {
  testing_support::RowsFormatScope rows;  // one table row per index row, on a file too
  const std::string db = where_.Make("big.db");
  // Adding 100000 gives every name six digits, so text order is number order: n100001 to n103000.
  const std::string jsonl = JsonLines(1, 3000, [](int i) {
    return JsonDocument()
        .Text("Name", "n" + std::to_string(100000 + i))
        .Text("Pad", std::string(100, 'p'));
  });
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl).exit_code, 0);
  ASSERT_EQ(
      RunProcess(DOCDB_BIN, {"view", db, "Names", "--column", "Name", "--column", "Pad"}).exit_code,
      0);
  // The placeholders take the table prefix, a zero byte in the backend's own literal syntax, and
  // the prefix again. This database has one view, so the highest key is that view's last row.
  const char* damage =
      "UPDATE %sentries SET entry = entry || %s WHERE key = (SELECT key FROM %sentries ORDER BY "
      "key DESC LIMIT 1)";
  char sql[256];
  if (GetParam() == Backing::kServer) {
    std::snprintf(sql, sizeof sql, damage, "viewlist.", "'\\x00'::bytea", "viewlist.");
    testing_support::PsqlValue(db, sql);
  } else {
    std::snprintf(sql, sizeof sql, damage, "", "x'00'", "");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the listing starts, so this connection is not left open on the file while
    // another process reads it.
    sqlite3_close(handle);
  }
  ProcessResult whole = RunProcess(DOCDB_BIN, {"list", db, "Names"});
  EXPECT_EQ(whole.exit_code, 2);
  // Leaves out the first letter to match the word with or without a capital.
  EXPECT_NE(whole.err.find("amaged"), std::string::npos) << whole.err;
  EXPECT_NE(whole.out.find("\"n100001\""), std::string::npos);
  ProcessResult limited = RunProcess(DOCDB_BIN, {"list", db, "Names", "--limit", "10"});
  EXPECT_EQ(limited.exit_code, 0) << limited.err;
  // The view has no categories and JSON lines have no header, so ten lines are ten documents,
  // ending with n100010.
  EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 10);
  EXPECT_NE(limited.out.find("\"n100010\""), std::string::npos);
}

}  // namespace
