// docdb's commands over real databases: what each stores, read back through the store's public
// face; that every refusal names its cause and changes nothing; and the export/import round trip.
#include "docdb/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/json_documents.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace docdb {
namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs a command inside the test process with string streams in place of the standard ones. The
// console keeps its default settings for the terminal and the progress delay, so tests about
// progress build their own console.
Result Docdb(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  Console console{in, out, err};
  Result result;
  result.status = RunDocdb(args, console);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Collects copies, since the callback is handed a reference. Returning an empty Error lets the
// walk go on. If the database does not open, the test is marked failed and the list comes back
// empty, without touching db.
std::vector<store::Document> Documents(const std::string& db_path) {
  std::unique_ptr<store::Database> db;
  std::vector<store::Document> docs;
  store::Error error =
      store::Database::Open(db_path, store::Database::Mode::kReadOnly, store::Options(), &db);
  EXPECT_FALSE(error) << error.Message();
  if (error) return docs;
  error = db->ForEachDocument([&](const store::Document& doc) {
    docs.push_back(doc);
    return store::Error();
  });
  EXPECT_FALSE(error) << error.Message();
  return docs;
}

// A view's whole index as one string of batches, and the identifiers of its entries in order.
struct ViewContents {
  // The batches are joined without a mark between them, so two indexes compare equal when their
  // entries do, wherever the batches were cut.
  std::string bytes;
  std::vector<uint32_t> ids;
};

// Opens the database anew for each call, so it sees what has been committed by then. The view may
// be given by title or alias. The first error skips the remaining steps and returns empty
// contents.
ViewContents ReadView(const std::string& db_path, const std::string& view) {
  ViewContents contents;
  std::unique_ptr<store::Database> db;
  uint32_t view_id = 0;
  std::unique_ptr<store::ViewReader> reader;
  store::Error error =
      store::Database::Open(db_path, store::Database::Mode::kReadOnly, store::Options(), &db);
  if (!error) error = db->FindView(view, &view_id);
  if (!error) error = db->OpenViewReader(view_id, &reader);
  EXPECT_FALSE(error) << error.Message();
  if (error) return contents;
  // Starts as true so that at least one batch is read, also from a view without entries.
  bool more = true;
  while (more) {
    std::string batch;
    uint32_t count = 0;
    error = reader->ReadBatch(&batch, &count, &more);
    EXPECT_FALSE(error) << error.Message();
    if (error) break;
    // Each entry: a 32-bit identifier, then a summary table that starts with its 16-bit length.
    size_t at = 0;
    // The guard keeps the six header bytes inside the batch. The stored length counts its own two
    // bytes, so an entry with length 20 takes 4 + 20 = 24 bytes.
    for (uint32_t i = 0; i < count && at + 6 <= batch.size(); ++i) {
      // The cast to uint8_t comes first because char may be signed: byte 0xFF would otherwise
      // widen to 0xFFFFFFFF and spoil the bits above it. The bytes are put together with the
      // lowest first.
      const auto byte = [&](size_t k) { return static_cast<uint32_t>(uint8_t(batch[at + k])); };
      contents.ids.push_back(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
      at += 4 + (byte(4) | byte(5) << 8);
    }
    // The steps must land exactly on the end of the batch. A wrong count, a cut entry or a wrong
    // length shows here.
    EXPECT_EQ(at, batch.size());
    contents.bytes += batch;
  }
  return contents;
}

// Marks a category entry in ViewContents::ids. Document numbers end at 2147483647, which is
// 0x7FFFFFFF, so this bit cannot belong to one.
constexpr uint32_t kCategory = 0x80000000;

class CommandsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }

  // A database of three documents and a categorized view "Sales" over them.
  std::string SalesDatabase() {
    // The checks here are EXPECT and not ASSERT, because a function that returns a value cannot
    // use the fatal form. The view comes out as five entries: East, 12 Smith, 30 Brown, West, 7.5
    // Jones.
    std::string db = Path("sales.db");
    Result imported =
        Docdb({"import", db}, R"({"$id": 1, "Region": "East", "Amount": 12, "Customer": "Smith"})"
                              "\n"
                              R"({"$id": 2, "Region": "West", "Amount": 7.5, "Customer": "Jones"})"
                              "\n"
                              R"({"$id": 3, "Region": "East", "Amount": 30, "Customer": "Brown"})"
                              "\n");
    EXPECT_EQ(imported.status, kExitOk) << imported.err;
    Result defined = Docdb({"view", db, "Sales|sales", "--column", "Region:category", "--column",
                            "Amount", "--column", "Customer"});
    EXPECT_EQ(defined.status, kExitOk) << defined.err;
    return db;
  }

  TempDir dir_;
};

TEST_F(CommandsTest, ImportStoresEachFormAndSaysWhatItDid) {
  const std::string db = Path("new.db");
  // One input holds a byte order mark, a CRLF line end, an empty line, a line of spaces and a last
  // line without an end. Two documents must come of it.
  WriteFile(Path("in.jsonl"),
            "\xEF\xBB\xBF"
            R"({"$id": 5, "T": "x", "E": "", "N": -2.5, "L": ["a", "b"], "Gone": null})"
            "\r\n"
            "\n   \n"
            R"({"D": {"$time": "2026-12-22T11:06:57Z"}})");  // no line end after the last line
  Result result = Docdb({"import", db, Path("in.jsonl")});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(result.out, "");

  std::vector<store::Document> docs = Documents(db);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].id, 5u);
  // "Gone" is absent because an item given as null is not stored, whereas the empty text "E" is
  // kept as a value.
  EXPECT_EQ(docs[0].items, (std::vector<store::Item>{{"T", store::Value::Text("x")},
                                                     {"E", store::Value::Text("")},
                                                     {"N", store::Value::Number(-2.5)},
                                                     {"L", store::Value::TextList({"a", "b"})}}));
  ASSERT_EQ(docs[1].items.size(), 1u);
  EXPECT_EQ(docs[1].items[0].value.kind, store::ValueKind::kTimeDate);
  // The store picks the second number, so the test asks just that it differs from 5 and builds the
  // expected message from the number found.
  EXPECT_NE(docs[1].id, 5u);
  EXPECT_EQ(result.err, "imported 2 documents (numbers 5 and " + std::to_string(docs[1].id) +
                            ") into " + db + ": 2 new, 0 replaced\n");
}

TEST_F(CommandsTest, ImportReadsStandardInputWithoutFileOrWithDash) {
  const std::string db = Path("stdin.db");
  // Both rounds import number 7 into the same database. The first, with two arguments, creates it;
  // the second, with the dash, finds it there and replaces it, hence the different counts.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", db}, std::vector<std::string>{"import", db, "-"}}) {
    Result result = Docdb(args, R"({"$id": 7, "A": "x"})");
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err,
              "imported 1 document (number 7) into " + db +
                  (args.size() == 2 ? ": 1 new, 0 replaced\n" : ": 0 new, 1 replaced\n"));
  }
  EXPECT_EQ(Documents(db).size(), 1u);  // the second import replaced number 7
  // Input made of blank lines is a successful import of nothing, not an error.
  Result empty = Docdb({"import", db}, "\n\n");
  EXPECT_EQ(empty.status, kExitOk) << empty.err;
  EXPECT_EQ(empty.err, "imported 0 documents into " + db + ": 0 new, 0 replaced\n");
}

TEST_F(CommandsTest, ImportCountsDocumentsNotLines) {
  const std::string db = Path("count.db");
  // The cases run in order on one database and build on each other. In the first, the line without
  // a number takes 6, after 5. In the third, {} takes 10 because 9 is the highest so far, and the
  // next line replaces it: one new document from two lines.
  struct Case {
    std::string input, summary;
  } cases[] = {
      {"{\"$id\": 5, \"A\": 1}\n{\"$id\": 5, \"A\": 2}\n{\"A\": 3}\n",
       "imported 2 documents (numbers 5 and 6) into " + db + ": 2 new, 0 replaced, from 3 lines"},
      // 9 is new, 5 was there; numbers out of order and one given twice.
      {"{\"$id\": 9}\n{\"$id\": 5}\n{\"$id\": 9}\n",
       "imported 2 documents (numbers 5 and 9) into " + db + ": 1 new, 1 replaced, from 3 lines"},
      // A line without a number gets a new one, which a later line may then replace.
      {"{}\n{\"$id\": 10}\n",
       "imported 1 document (number 10) into " + db + ": 1 new, 0 replaced, from 2 lines"},
  };
  for (const Case& c : cases) {
    Result result = Docdb({"import", db}, c.input);
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, c.summary + "\n") << c.input;
  }
  EXPECT_EQ(Documents(db).size(), 4u);  // 5, 6, 9, 10
}

TEST_F(CommandsTest, RefusedImportLeavesTheDatabaseAsItWas) {
  // The view matters as much as the documents here: a refused import has to leave its index
  // unchanged too.
  const std::string db = SalesDatabase();
  const Result before = Docdb({"export", db});
  const ViewContents view_before = ReadView(db, "Sales");
  struct Case {
    std::string input, message;
  } cases[] = {
      {R"({"$id": 1, "Region": "North"})"
       "\n"
       R"({"Region": "East", "Paid": false})",
       R"(line 2, item "Paid": a boolean is not a value docdb can store)"},
      {"{\"A\": 1}\n\n{\"A\": [1]}\n",
       R"(line 3, item "A": a text list holds only strings, and entry 1 is a number)"},
      {"{\"$id\": 2}\nnot json\n",
       "line 2: not valid JSON (Problem while parsing an atom starting with the letter 'n')"},
      {R"({"D": {"$time": "2026-02-30"}})",
       R"(line 1, item "D": "2026-02-30" is not a valid time/date: February 2026 has no day 30)"},
  };
  for (const Case& c : cases) {
    Result result = Docdb({"import", db}, c.input);
    EXPECT_EQ(result.status, kExitRefused);
    EXPECT_EQ(result.err, "docdb: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
    // Comparing the full export and the index bytes after each case catches a partial change at
    // the case that made it.
    EXPECT_EQ(Docdb({"export", db}).out, before.out) << c.input;
    EXPECT_EQ(ReadView(db, "Sales").bytes, view_before.bytes) << c.input;
  }
}

// A long import is parsed on several threads in batches of lines; what it stores and what it
// refuses must still follow the input line by line.
TEST_F(CommandsTest, LongImportNumbersAndRefusesInInputOrder) {
  // Blank lines fall at the multiples of 997, six of them up to 5982. With the view line and the
  // replacing line also taken out, 6000 lines give 5992 new documents.
  std::string input;
  for (int line = 1; line <= 6000; ++line) {
    if (line % 997 == 0) {
      input += "  \n";  // blank lines are skipped but still counted
    } else if (line == 3001) {
      // The view is defined in the middle of the input, so its index must take in the documents
      // that came before this line as well as those after it.
      input += R"({"$view": {"name": "ByGroup", "columns": [{"item": "Group", "category": true}, )"
               R"({"item": "N"}]}})"
               "\n";
    } else if (line == 4500) {
      input += R"({"$id": 10, "N": -1, "Group": "replaced"})"
               "\n";
    } else {
      input += R"({"N": )" + std::to_string(line) + R"(, "Group": "g)" + std::to_string(line % 7) +
               "\"}\n";
    }
  }
  const std::string db = Path("long.db");
  Result result = Docdb({"import", db}, input);
  ASSERT_EQ(result.status, kExitOk) << result.err;
  // Every document line took the next number, in input order; line 4500 replaced number 10.
  std::vector<store::Document> docs = Documents(db);
  std::vector<double> expected;
  for (int line = 1; line <= 6000; ++line) {
    if (line % 997 == 0 || line == 3001 || line == 4500) continue;
    expected.push_back(line);
  }
  expected[9] = -1;
  ASSERT_EQ(docs.size(), expected.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(docs[i].id, i + 1);
    const store::Value* n = docs[i].Find("N");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->number, expected[i]) << "document " << docs[i].id;
  }
  const ViewContents view = ReadView(db, "ByGroup");
  // The view is categorized by Group, so its entries are the documents plus one category for each
  // group: g0 to g6 and "replaced" make eight.
  EXPECT_EQ(view.ids.size(), docs.size() + 8);  // 7 groups and "replaced"

  // The first line refused is the one named, whether a later line is worse or not: here a store
  // refusal (a view alias that answers to another view) comes before a line that is not JSON.
  std::string refused = input;
  // Valid JSON that the store itself turns down, which gives kExitDatabase; text that is not JSON
  // gives kExitRefused. The status therefore tells which of the two errors was met first.
  const std::string clash =
      R"({"$view": {"name": "Other", "aliases": ["ByGroup"], "columns": [{"item": "N"}]}})";
  refused += clash + "\n";
  for (int i = 0; i < 3000; ++i) refused += "{\"N\": 1}\n";
  refused += "not json\n";
  const Result before = Docdb({"export", db});
  Result failed = Docdb({"import", db}, refused);
  EXPECT_EQ(failed.status, kExitDatabase);
  EXPECT_TRUE(failed.err.starts_with("docdb: line 6001: ")) << failed.err;
  EXPECT_EQ(Docdb({"export", db}).out, before.out);
  refused.replace(refused.find(clash), clash.size(), "{\"N\": 1}");
  failed = Docdb({"import", db}, refused);
  EXPECT_EQ(failed.status, kExitRefused);
  EXPECT_TRUE(failed.err.starts_with("docdb: line 9002: not valid JSON")) << failed.err;
  // Thousands of good lines came before the refused one, and none of them may have been kept.
  EXPECT_EQ(Docdb({"export", db}).out, before.out);
}

TEST_F(CommandsTest, RefusedImportIntoANewPathLeavesNoFile) {
  const std::string db = Path("never.db");
  // The first line is good and the second refused, so the database would have had something to
  // store. The path must stay free all the same.
  Result result = Docdb({"import", db}, "{\"A\": 1}\n{\"A\": true}\n");
  EXPECT_EQ(result.status, kExitRefused);
  // SQLite keeps its log, shared memory and rollback journal in files beside the database under
  // these suffixes; the empty suffix is the database itself.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(db + suffix)) << suffix;
  }
  Result missing = Docdb({"import", db, Path("missing.jsonl")});
  EXPECT_EQ(missing.status, kExitRefused);
  EXPECT_EQ(missing.err,
            "docdb: cannot open " + Path("missing.jsonl") + ": No such file or directory\n");
  Result folder = Docdb({"import", db, dir_.path()});
  EXPECT_EQ(folder.status, kExitRefused);
  EXPECT_EQ(folder.err, "docdb: cannot open " + dir_.path() + ": it is a folder\n");
  using namespace std::string_literals;
  // The s suffix makes a std::string of all eight bytes. From a plain literal the string would end
  // at the first zero byte. The content is {} and a line end in UTF-16, after its byte order mark.
  WriteFile(Path("utf16.jsonl"), "\xFF\xFE{\0}\0\n\0"s);
  Result utf16 = Docdb({"import", db, Path("utf16.jsonl")});
  EXPECT_EQ(utf16.status, kExitRefused);
  EXPECT_TRUE(utf16.err.starts_with("docdb: line 1: not UTF-8; this looks like UTF-16"))
      << utf16.err;
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST_F(CommandsTest, ReplaceAndDeleteMoveViewEntries) {
  const std::string db = SalesDatabase();
  // East: 12 Smith (1), 30 Brown (3); West: 7.5 Jones (2).
  EXPECT_EQ(ReadView(db, "sales").ids.size(), 5u);
  // Positions 0 and 3 are the categories East and West, so the document numbers are picked from 1,
  // 2 and 4.
  const std::vector<uint32_t> initial = ReadView(db, "sales").ids;
  EXPECT_TRUE(initial[0] & kCategory);
  EXPECT_EQ((std::vector<uint32_t>{initial[1], initial[2], initial[4]}),
            (std::vector<uint32_t>{1, 3, 2}));

  // Number 2 moves to East, leaving West empty: its category goes.
  ASSERT_EQ(
      Docdb({"import", db}, R"({"$id": 2, "Region": "East", "Amount": 1, "Customer": "J"})").status,
      kExitOk);
  // The amount 1 puts number 2 first in East, before 12 and 30. Four entries are left: one
  // category and three documents.
  std::vector<uint32_t> ids = ReadView(db, "sales").ids;
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ((std::vector<uint32_t>{ids[1], ids[2], ids[3]}), (std::vector<uint32_t>{2, 1, 3}));

  // Number 3 is given twice but deleted and counted once, and the message lists the numbers in
  // ascending order, not as typed.
  Result deleted = Docdb({"delete", db, "3", "1", "3"});
  ASSERT_EQ(deleted.status, kExitOk) << deleted.err;
  EXPECT_EQ(deleted.err, "deleted 2 documents (numbers 1 and 3) from " + db + "\n");
  ids = ReadView(db, "sales").ids;
  // What is left is the category East and document 2.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], 2u);
  ASSERT_EQ(Documents(db).size(), 1u);
}

TEST_F(CommandsTest, DeleteIsAllOrNothing) {
  const std::string db = SalesDatabase();
  // Number 1 exists and comes first, so deleting it before finding that 9 is missing would leave
  // two documents. The check below wants all three.
  Result missing = Docdb({"delete", db, "1", "9"});
  EXPECT_EQ(missing.status, kExitDatabase);
  EXPECT_EQ(missing.err, "docdb: no document 9 in " + db + "; nothing was deleted\n");
  EXPECT_EQ(Documents(db).size(), 3u);
  // 2147483648 is one past the highest number. These are refused as arguments, with kExitRefused,
  // whereas a well-formed number without a document gives kExitDatabase.
  for (const char* bad : {"0", "x", "2147483648", "1.5", ""}) {
    Result result = Docdb({"delete", db, "1", bad});
    EXPECT_EQ(result.status, kExitRefused) << bad;
    EXPECT_NE(result.err.find("is not a document number (1 to 2147483647)"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(Documents(db).size(), 3u);
}

TEST_F(CommandsTest, ViewsListsAndRedefinesViews) {
  const std::string db = SalesDatabase();
  // Two selections on the same item let in either value: Smith (12) and Jones (7.5) are both
  // listed, the larger amount first.
  Result second = Docdb({"view", db, "Open", "--select", "Customer=Smith", "--select",
                         "Customer=Jones", "--column", "Amount:descending"});
  ASSERT_EQ(second.status, kExitOk) << second.err;
  EXPECT_EQ(second.err, "defined view \"Open\" in " + db + "\n");
  EXPECT_EQ(ReadView(db, "Open").ids, (std::vector<uint32_t>{1, 2}));

  // Names match whatever their case, so SALES redefines "Sales" and does not add a view. The old
  // alias "sales" is not reported as lost, since the new title still answers to it.
  Result redefined = Docdb({"view", db, "SALES|s2", "--column", "Customer"});
  ASSERT_EQ(redefined.status, kExitOk) << redefined.err;
  EXPECT_EQ(redefined.err, "redefined view \"SALES\" in " + db +
                               ", replacing: Sales|sales  select: all  columns: Region:category, "
                               "Amount, Customer\n");
  EXPECT_EQ(ReadView(db, "s2").ids, (std::vector<uint32_t>{3, 2, 1}));  // Brown, Jones, Smith
  // This time an alias is dropped: nothing in the new definition answers to "s2", and the message
  // says so.
  ASSERT_EQ(
      Docdb({"view", db, "Sales", "--column", "Customer"}).err,
      "redefined view \"Sales\" in " + db +
          ", replacing: SALES|s2  select: all  columns: Customer; \"s2\" no longer answers\n");
  // Puts the alias back, which is why the list below shows "Sales|s2".
  ASSERT_EQ(Docdb({"view", db, "Sales|s2", "--column", "Customer"}).status, kExitOk);

  Result views = Docdb({"views", db});
  ASSERT_EQ(views.status, kExitOk) << views.err;
  const std::string sales = "Sales|s2  select: all  columns: Customer\n";
  const std::string open =
      "Open  select: Customer=\"Smith\", Customer=\"Jones\"  columns: Amount:descending\n";
  // The order in which the views are listed is left open, so both are accepted.
  EXPECT_TRUE(views.out == sales + open || views.out == open + sales) << views.out;
  // What the command did goes where every command says it, leaving the list alone on stdout.
  EXPECT_EQ(views.err, "2 views in " + db + "\n");
}

TEST_F(CommandsTest, RefusedViewDefinesNothing) {
  const std::string db = Path("plain.db");
  ASSERT_EQ(Docdb({"import", db}, R"({"A": "x"})").status, kExitOk);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"V"}, "a view needs at least one --column"},
      {{"V", "--column", "A", "--column", "B:category"},
       R"(the categorized column "B" follows the plain column "A": categorized columns come first)"},
      {{"V", "--column", ""}, R"(column "" names no item)"},
      {{"|alias", "--column", "A"}, "the view needs a name"},
      {{"V", "--select", "A", "--column", "A"},
       R"(selection "A" is not of the form ITEM=VALUE (or ITEM!=VALUE, <, <=, >, >=))"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"view", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result result = Docdb(args);
    EXPECT_EQ(result.status, kExitRefused);
    EXPECT_EQ(result.err, "docdb: " + c.message + "\n");
  }
  // Read from the database and not from the messages: none of the refused definitions left a view
  // behind.
  EXPECT_EQ(Docdb({"views", db}).err, "0 views in " + db + "\n");
  // Unlike import, view does not create a missing database; it fails and leaves the path free.
  Result no_db = Docdb({"view", Path("absent.db"), "V", "--column", "A"});
  EXPECT_EQ(no_db.status, kExitDatabase);
  EXPECT_FALSE(std::filesystem::exists(Path("absent.db")));
}

TEST_F(CommandsTest, ExportImportRoundTripKeepsDocumentsViewsAndListings) {
  const std::string first = Path("first.db");
  // The values are ones that are easy to lose on the way out and back: quotes, a tab and letters
  // beyond ASCII, -0.0, the smallest and a very large double, an integer too long for a double to
  // hold exactly, a fraction with a negative half-hour zone, an empty text and an empty list.
  const std::string input =
      R"({"$id": 3, "Region": "Nord\u00e9 \"q\"\t", "Amount": 0.1, "Tags": ["x", ""]})"
      "\n"
      R"({"$id": 9, "Region": "East", "Amount": -0.0, "Big": 1e300, "Tiny": 5e-324})"
      "\n"
      R"({"Region": "\u65e5\u672c", "Amount": 3})"  // numbered by the store
      "\n"
      R"({"$id": 2147483647, "Region": "East", "Amount": 123456789012345678901234567890,)"
      R"( "When": {"$time": "2026-12-22T11:06:57.25-03:30"}, "Day": {"$time": "2026-12-22"},)"
      R"( "At": {"$time": "23:59:59"}, "Empty": "", "List": []})"
      "\n";
  ASSERT_EQ(Docdb({"import", first}, input).status, kExitOk);
  ASSERT_EQ(Docdb({"view", first, "By Region|region", "--column", "Region:category", "--column",
                   "Amount:descending", "--column", "Tags"})
                .status,
            kExitOk);
  // A doubled colon stands for a colon inside the item name, while a single one starts an option.
  // The export below therefore names the item "Time:Zone" and marks it descending.
  ASSERT_EQ(Docdb({"view", first, "Odd \"one\"", "--select", "Region=East", "--select",
                   "Region=a, b", "--column", "Time::Zone:descending"})
                .status,
            kExitOk);
  // Defined and then deleted under another spelling, so the export must count two views and not
  // mention this one.
  ASSERT_EQ(Docdb({"view", first, "Gone", "--column", "Amount"}).status, kExitOk);
  ASSERT_EQ(Docdb({"view", first, "gone", "--delete"}).status, kExitOk);

  Result exported = Docdb({"export", first});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  EXPECT_EQ(exported.err,
            "exported 4 documents (lowest number 3, highest 2147483647) and 2 views from " + first +
                "\n");
  // Views are written ahead of the documents, so an import of this text defines them before it
  // stores the first document.
  EXPECT_TRUE(exported.out.starts_with(
      R"({"$view": {"name": "By Region", "aliases": ["region"], "select": [], "columns": [)"
      R"({"item": "Region", "category": true}, {"item": "Amount", "descending": true}, )"
      R"({"item": "Tags"}]}})"
      "\n"
      R"({"$view": {"name": "Odd \"one\"", "aliases": [], "select": [{"item": "Region", )"
      R"("text": "East"}, {"item": "Region", "text": "a, b"}], "columns": [{"item": )"
      R"("Time:Zone", "descending": true}]}})"
      "\n{\"$id\": 3, "))
      << exported.out;

  const std::string second = Path("second.db");
  Result imported = Docdb({"import", second}, exported.out);
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(imported.err, "imported 4 documents (lowest number 3, highest 2147483647) into " +
                              second + ": 4 new, 0 replaced; 2 views defined\n");
  // A second export must match to the byte, which covers numbers, item order, number formatting
  // and view definitions at once.
  EXPECT_EQ(Docdb({"export", second}).out, exported.out);
  const auto views_of = [](const std::string& db_path) { return Docdb({"views", db_path}).out; };
  EXPECT_EQ(views_of(second), views_of(first));
  EXPECT_EQ(Documents(second), Documents(first));
  EXPECT_EQ(ReadView(second, "By Region").bytes, ReadView(first, "By Region").bytes);

  // Documents alone, as exports always were; and those still import.
  Result documents = Docdb({"export", first, "--documents-only"});
  ASSERT_EQ(documents.status, kExitOk) << documents.err;
  EXPECT_EQ(documents.err,
            "exported 4 documents (lowest number 3, highest 2147483647) from " + first + "\n");
  // The views come first and do not contain "$id", so cutting at its first occurrence leaves
  // exactly the documents.
  EXPECT_EQ(documents.out, exported.out.substr(exported.out.find("{\"$id\"")));
  ASSERT_EQ(Docdb({"import", Path("third.db")}, documents.out).status, kExitOk);
  EXPECT_EQ(Documents(Path("third.db")), Documents(first));
  Result none = Docdb({"views", Path("third.db")});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "0 views in " + Path("third.db") + "\n");

  // Imported again over the copy: the same views, redefined as they were.
  Result again = Docdb({"import", second}, exported.out);
  ASSERT_EQ(again.status, kExitOk) << again.err;
  EXPECT_EQ(again.err,
            "line 1: redefined view \"By Region\", as it was\n"
            "line 2: redefined view \"Odd \\\"one\\\"\", as it was\n"
            "imported 4 documents (lowest number 3, highest 2147483647) into " +
                second + ": 0 new, 4 replaced; 2 views defined (2 redefined)\n");
}

TEST_F(CommandsTest, CreateRefusesAnExistingPath) {
  const std::string db = Path("made.db");
  Result created = Docdb({"create", db});
  ASSERT_EQ(created.status, kExitOk) << created.err;
  EXPECT_EQ(created.err, "created empty database " + db + "\n");
  EXPECT_EQ(Documents(db).size(), 0u);

  // The message tells whether a file or a folder is in the way. A database made by docdb counts as
  // taken just like anything else.
  struct Case {
    std::string path, message;
  } taken[] = {
      {db, "Something already exists at that path: " + db + " (a file)"},
      {dir_.path(), "Something already exists at that path: " + dir_.path() + " (a folder)"},
  };
  for (const Case& c : taken) {
    Result again = Docdb({"create", c.path});
    EXPECT_EQ(again.status, kExitDatabase);
    EXPECT_EQ(again.err, "docdb: " + c.message + "\n");
  }

  // A file that is not a database must come through untouched. Its content is read back after
  // create, and again after import and export have refused it.
  WriteFile(Path("notes.txt"), "keep me");
  for (const std::string& path : {db, Path("notes.txt")}) {
    Result again = Docdb({"create", path});
    EXPECT_EQ(again.status, kExitDatabase);
    EXPECT_TRUE(again.err.starts_with("docdb: ")) << again.err;
    EXPECT_NE(again.err.find(path), std::string::npos) << again.err;
  }
  EXPECT_EQ(testing_support::ReadFile(Path("notes.txt")), "keep me");
  // A file that is not a database is refused by every command, and left as it was.
  EXPECT_EQ(Docdb({"import", Path("notes.txt")}, R"({"A": 1})").status, kExitDatabase);
  EXPECT_EQ(Docdb({"export", Path("notes.txt")}).status, kExitDatabase);
  EXPECT_EQ(testing_support::ReadFile(Path("notes.txt")), "keep me");
}

// The commands on a PostgreSQL database of the test server.
class ServerCommandsTest : public CommandsTest {};

TEST_F(ServerCommandsTest, CreateRefusesADatabaseThatHoldsAStore) {
  // No path, so the message speaks of none.
  testing_support::PgDatabase server;
  // The server database exists already, so its presence alone is no reason to refuse. The first
  // create succeeds in it, and the second is refused because a store is there by then.
  ASSERT_EQ(Docdb({"create", server.uri()}).status, kExitOk);
  Result again = Docdb({"create", server.uri()});
  EXPECT_EQ(again.status, kExitDatabase);
  EXPECT_EQ(again.err, "docdb: Database already exists on the server: " + server.uri() +
                           " (it holds a viewlist store already)\n");
}

TEST_F(CommandsTest, ANameAnsweringToAnotherViewIsRefused) {
  const std::string db = SalesDatabase();  // "Sales|sales"
  ASSERT_EQ(Docdb({"view", db, "v|vee", "--column", "Amount"}).status, kExitOk);
  // The comparison ignores case and outer spaces, and takes in titles and aliases on both sides: V
  // meets the title v, VEE meets the alias vee. In the last case "Sales" may be redefined as
  // itself, but its alias V belongs to another view.
  struct Case {
    std::string title, message;
  } cases[] = {
      {"v2|V", R"(the alias "V" already answers to the view "v")"},
      {"v2|x| SALES ", R"(the alias "SALES" already answers to the view "Sales")"},
      {"VEE", R"(the name "VEE" already answers to the view "v")"},
      {"Sales|V", R"(the alias "V" already answers to the view "v")"},
  };
  const std::string views_before = Docdb({"views", db}).out;
  for (const Case& c : cases) {
    Result result = Docdb({"view", db, c.title, "--column", "Customer"});
    EXPECT_EQ(result.status, kExitDatabase) << c.title;
    EXPECT_EQ(result.err, "docdb: Invalid view definition: " + c.message + "\n") << c.title;
  }
  EXPECT_EQ(Docdb({"views", db}).out, views_before);
  // Names are trimmed alike when defined and when looked up.
  EXPECT_EQ(ReadView(db, "  sales ").ids.size(), 5u);
  // The spaces are trimmed here as well, so this deletes the view v.
  EXPECT_EQ(Docdb({"view", db, " v ", "--delete"}).status, kExitOk);
}

TEST_F(CommandsTest, AViewWiderThanAListingGetsANote) {
  const std::string db = SalesDatabase();
  std::vector<std::string> args = {"view", db, "Wide"};
  std::string wide_document = "{\"C0\": 0";
  // Builds columns C0 to C20, 21 in all, and a document with a value for each. C0 is already in
  // the opening text, hence the i > 0.
  for (int i = 0; i < 21; ++i) {
    args.insert(args.end(), {"--column", "C" + std::to_string(i)});
    if (i > 0) wide_document += ", \"C" + std::to_string(i) + "\": " + std::to_string(i);
  }
  ASSERT_EQ(Docdb({"import", db, "-"}, wide_document + "}\n").status, kExitOk);
  Result wide = Docdb(args);
  ASSERT_EQ(wide.status, kExitOk) << wide.err;
  EXPECT_EQ(wide.err, "defined view \"Wide\" in " + db +
                          "\nnote: the view has 21 columns, and a listing shows only the first 20 "
                          "of each entry\n");
  // Takes off the last two arguments, --column and C20. With exactly 20 columns the note must be
  // gone.
  args.resize(args.size() - 2);
  EXPECT_EQ(Docdb(args).err.find("note:"), std::string::npos);
}

TEST_F(CommandsTest, DeletedViewGoesWithItsIndexAndItsNumber) {
  const std::string db = SalesDatabase();
  ASSERT_EQ(Docdb({"view", db, "Other", "--column", "Customer"}).status, kExitOk);
  // Holds the number of the view "Other", despite its name. It has to be looked up before the
  // delete, because afterwards the name no longer leads to it.
  uint32_t sales_id = 0;
  {
    // The inner block closes this database before the delete below runs.
    std::unique_ptr<store::Database> open;
    ASSERT_FALSE(
        store::Database::Open(db, store::Database::Mode::kReadOnly, store::Options(), &open));
    ASSERT_FALSE(open->FindView("Other", &sales_id));
  }
  Result deleted = Docdb({"view", db, "OTHER", "--delete"});
  ASSERT_EQ(deleted.status, kExitOk) << deleted.err;
  EXPECT_EQ(deleted.err, "deleted view \"Other\" from " + db +
                             ", which was Other  select: all  columns: Customer\n");
  EXPECT_EQ(ReadView(db, "sales").ids.size(), 5u);  // the other view is untouched

  Result missing = Docdb({"view", db, "Other", "--delete"});
  EXPECT_EQ(missing.status, kExitDatabase);
  EXPECT_EQ(missing.err, "docdb: no view \"Other\" in " + db + "; nothing was deleted\n");
  // Deleting and defining in one command contradict each other, so it is refused as a command line
  // and "Sales" keeps its entries.
  Result mixed = Docdb({"view", db, "Sales", "--delete", "--column", "A"});
  EXPECT_EQ(mixed.status, kExitRefused);
  EXPECT_EQ(ReadView(db, "sales").ids.size(), 5u);

  // A new view never takes the number of a deleted one, which a reader may still hold.
  ASSERT_EQ(Docdb({"view", db, "Other", "--column", "Customer"}).status, kExitOk);
  std::unique_ptr<store::Database> open;
  ASSERT_FALSE(
      store::Database::Open(db, store::Database::Mode::kReadOnly, store::Options(), &open));
  uint32_t new_id = 0;
  ASSERT_FALSE(open->FindView("Other", &new_id));
  // The title is the same as before, but the number must be higher than that of the deleted view.
  EXPECT_GT(new_id, sales_id);
  std::unique_ptr<store::ViewReader> reader;
  // A reader that still holds the old number is told that the view is gone, and does not get the
  // entries of the new one.
  EXPECT_EQ(open->OpenViewReader(sales_id, &reader).code(), store::kViewNotFound);
}

TEST_F(CommandsTest, GetWritesDocumentsAsExportDoes) {
  const std::string db = SalesDatabase();
  // The documents come in the order asked for and number 3 is written twice, unlike delete, which
  // counts a repeated number once.
  Result got = Docdb({"get", db, "3", "1", "3"});
  ASSERT_EQ(got.status, kExitOk) << got.err;
  const std::string one = R"({"$id": 1, "Region": "East", "Amount": 12, "Customer": "Smith"})";
  const std::string three = R"({"$id": 3, "Region": "East", "Amount": 30, "Customer": "Brown"})";
  EXPECT_EQ(got.out, three + "\n" + one + "\n" + three + "\n");
  EXPECT_EQ(got.err, "");
  EXPECT_NE(Docdb({"export", db}).out.find(one + "\n"), std::string::npos);

  // Number 1 exists, yet nothing of it reaches standard output. A script reading the output gets
  // either all it asked for or nothing.
  Result missing = Docdb({"get", db, "1", "8"});
  EXPECT_EQ(missing.status, kExitDatabase);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "docdb: no document 8 in " + db + "\n");
  Result bad = Docdb({"get", db, "1", "x"});
  EXPECT_EQ(bad.status, kExitRefused);
  EXPECT_EQ(bad.err, "docdb: \"x\" is not a document number (1 to 2147483647)\n");
}

TEST_F(CommandsTest, DeleteAllEmptiesTheDatabaseAndKeepsItsViews) {
  const std::string db = SalesDatabase();
  // Numbers together with --all are refused, and so is a delete that names neither, so leaving out
  // the numbers cannot empty a database.
  Result both = Docdb({"delete", db, "1", "--all"});
  EXPECT_EQ(both.status, kExitRefused);
  EXPECT_EQ(Docdb({"delete", db}).status, kExitRefused);
  EXPECT_EQ(Documents(db).size(), 3u);

  Result all = Docdb({"delete", db, "--all"});
  ASSERT_EQ(all.status, kExitOk) << all.err;
  EXPECT_EQ(all.err, "deleted all 3 documents from " + db + "\n");
  EXPECT_EQ(Documents(db).size(), 0u);
  // The category entries have to go too; a category left without documents would still be listed.
  EXPECT_TRUE(ReadView(db, "Sales").ids.empty());
  // The view goes on, and numbers are not given out again.
  Result more = Docdb({"import", db}, R"({"Region": "North", "Amount": 1, "Customer": "New"})");
  ASSERT_EQ(more.status, kExitOk) << more.err;
  // The highest number so far was 3 and stays used up though its document is gone, so the new one
  // gets 4. The view then holds two entries, the category North and this document.
  EXPECT_EQ(Documents(db).at(0).id, 4u);
  EXPECT_EQ(ReadView(db, "Sales").ids.size(), 2u);
}

TEST_F(CommandsTest, CompactGivesSpaceBackAndKeepsEverything) {
  const std::string db = Path("big.db");
  // Each document carries 200 letters, so the file is large enough for the space given back to
  // stand out clearly.
  const std::string input = JsonLines(1, 6000, [](int i) {
    return JsonDocument().Id(i).Text("T", std::string(200, 'a' + i % 26)).Number("N", i);
  });
  ASSERT_EQ(Docdb({"import", db}, input).status, kExitOk);
  ASSERT_EQ(Docdb({"view", db, "V", "--column", "N:descending", "--column", "T"}).status, kExitOk);
  std::vector<std::string> args = {"delete", db};
  // Leaves the documents 1 to 10 out of 6000.
  for (int i = 11; i <= 6000; ++i) args.push_back(std::to_string(i));
  ASSERT_EQ(Docdb(args).status, kExitOk);
  const std::string exported = Docdb({"export", db}).out;
  const std::string view = ReadView(db, "V").bytes;
  // Measured after the delete, so the comparison below shows what compacting gains and not what
  // deleting does.
  const uint64_t size_before = std::filesystem::file_size(db);

  Result compacted = Docdb({"compact", db});
  ASSERT_EQ(compacted.status, kExitOk) << compacted.err;
  EXPECT_TRUE(compacted.err.starts_with("compacted " + db + " from ")) << compacted.err;
  // Ten documents remain, so the file has to shrink to less than a tenth of its size.
  EXPECT_LT(std::filesystem::file_size(db) * 10, size_before) << compacted.err;
  EXPECT_EQ(Docdb({"export", db}).out, exported);
  EXPECT_EQ(ReadView(db, "V").bytes, view);
  EXPECT_EQ(Docdb({"compact", Path("absent.db")}).status, kExitDatabase);
}

// On a server what is compacted, and measured, is the store's tables there.
TEST_F(ServerCommandsTest, CompactMeasuresTheStoresTables) {
  const std::string input = JsonLines(1, 6000, [](int i) {
    return JsonDocument().Id(i).Text("T", std::string(200, 'a' + i % 26)).Number("N", i);
  });
  testing_support::PgDatabase server;
  ASSERT_EQ(Docdb({"import", server.uri()}, input).status, kExitOk);
  // There is no file to measure here. Just the start of the message is compared, as the sizes that
  // follow depend on the server.
  Result on_server = Docdb({"compact", server.uri()});
  ASSERT_EQ(on_server.status, kExitOk) << on_server.err;
  EXPECT_TRUE(
      on_server.err.starts_with("compacted " + server.uri() + ": its tables on the server from "))
      << on_server.err;
}

TEST_F(CommandsTest, BuildingAViewShowsProgressOnATerminal) {
  const std::string db = Path("progress.db");
  // Both ends count, so this is 600 documents, enough for the first progress report at 256.
  const std::string input = JsonLines(0, 599, [](int i) { return JsonDocument().Number("N", i); });
  ASSERT_EQ(Docdb({"import", db}, input).status, kExitOk);
  std::istringstream in;
  std::ostringstream out, err;
  Console console{in, out, err};
  console.err_is_terminal = true;
  // Without a delay progress is drawn at once; otherwise a command this short might finish before
  // showing any.
  console.progress_delay = std::chrono::milliseconds(0);
  ASSERT_EQ(RunDocdb({"view", db, "V", "--column", "N"}, console), kExitOk) << err.str();
  const std::string shown = err.str();
  EXPECT_TRUE(shown.starts_with("\rindexing view \"V\": 256 documents, ")) << shown;
  // A carriage return goes back to the start of the line and the escape sequence clears the rest
  // of it, so the closing line replaces the progress and does not follow it.
  EXPECT_NE(shown.find("\r\x1b[Kdefined view \"V\" in " + db + "\n"), std::string::npos) << shown;
  // Not on a terminal: the closing line alone.
  EXPECT_EQ(Docdb({"view", db, "V", "--column", "N"}).err,
            "redefined view \"V\" in " + db + ", as it was\n");
}

// Every long command draws its progress on a terminal (here at once, without the delay), and
// --quiet, before or after the command's name, draws none.
TEST_F(CommandsTest, LongCommandsShowProgressOnATerminalUnlessQuiet) {
  // Each round has a database of its own, since the commands below empty the one they work on.
  for (bool quiet : {false, true}) {
    const std::string db = Path(quiet ? "quiet.db" : "shown.db");
    const std::string input =
        JsonLines(0, 599, [](int i) { return JsonDocument().Number("N", i); });
    ASSERT_EQ(Docdb({"import", db}, input).status, kExitOk);
    ASSERT_EQ(Docdb({"view", db, "V", "--column", "N"}).status, kExitOk);
    std::vector<std::string> numbers = {"delete", db};
    // 300 numbers, so that the delete passes the report at 256 documents.
    for (int i = 1; i <= 300; ++i) numbers.push_back(std::to_string(i));
    // The order matters: the commands share one database, so those that read it come first and
    // --all comes last. The last two report the time passed, as 0 s, and not a count of documents.
    const struct {
      std::vector<std::string> args;
      const char* label;
    } cases[] = {
        {{"export", db}, "\rexporting: 256 documents"},
        {{"check", db}, "\rchecking: 256 documents"},
        {{"reindex", db}, "\rreindexing: 256 documents"},
        {numbers, "\rdeleting: 256 documents"},
        {{"compact", db}, "\rcompacting: 0 s"},
        {{"delete", db, "--all"}, "\rdeleting every document: 0 s"},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      // For export the option goes before the command's name, at position 0; for the others it
      // goes after the name and the database, at position 2. Both places must work.
      if (quiet) args.insert(args.begin() + (c.args[0] == "export" ? 0 : 2), "--quiet");
      std::istringstream in;
      std::ostringstream out, err;
      Console console{in, out, err};
      console.err_is_terminal = true;
      console.progress_delay = std::chrono::milliseconds(0);
      ASSERT_EQ(RunDocdb(args, console), kExitOk) << c.args[0] << ": " << err.str();
      // A carriage return is what starts a progress line, so its absence shows that none was
      // drawn. The closing line may still be there.
      if (quiet) {
        EXPECT_EQ(err.str().find('\r'), std::string::npos) << c.args[0] << ": " << err.str();
      } else {
        EXPECT_TRUE(err.str().starts_with(c.label)) << c.args[0] << ": " << err.str();
        EXPECT_NE(err.str().find("\r\x1b[K"), std::string::npos) << c.args[0];
      }
    }
  }
}

TEST_F(CommandsTest, CommandLineErrorsAndHelp) {
  // In turn: no command, an unknown one, a missing database, one argument too many, and a delete
  // that does not say what to delete.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"import"}, {"create", "a", "b"}, {"delete", "x.db"}}) {
    Result result = Docdb(args);
    EXPECT_EQ(result.status, kExitRefused) << (args.empty() ? "" : args[0]);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out, "");
  }
  Result help = Docdb({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  for (const char* word :
       {"create", "import", "view", "views", "export", "get", "delete", "compact", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  Result view_help = Docdb({"view", "--help"});
  EXPECT_EQ(view_help.status, kExitOk);
  EXPECT_NE(view_help.out.find("ITEM[:category][:descending]"), std::string::npos);
  EXPECT_NE(help.out.find("--wait SECONDS"), std::string::npos);
}

// --wait takes a number of seconds, before the command or after it; anything else is refused
// before the database is touched. With 0 a write gives up at once while another writer is at
// work, and stores nothing.
TEST_F(CommandsTest, WaitTakesSecondsAndAWriteWithNoneGivesUpAtOnce) {
  const std::string db = dir_.File("wait.db");
  // Refused are a negative number, words, a unit, values that are not finite, one that is too
  // large, an empty text, and the option at the end without a value. No file at the path shows
  // that create did not get to work.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--wait", "-1", "create", db},
                                             {"--wait", "soon", "create", db},
                                             {"--wait", "5s", "create", db},
                                             {"--wait", "nan", "create", db},
                                             {"--wait", "inf", "create", db},
                                             {"--wait", "1e9", "create", db},
                                             {"--wait", "", "create", db},
                                             {"create", db, "--wait"}}) {
    Result result = Docdb(args);
    EXPECT_EQ(result.status, kExitRefused) << args[1];
    EXPECT_NE(result.err.find("--wait"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(db)) << args[1];
  }
  // 0 is a valid wait, and so is a fraction of a second. These two commands also set up the
  // database with document 1, which the rest of the test relies on.
  ASSERT_EQ(Docdb({"--wait", "0", "create", db}).status, kExitOk);
  ASSERT_EQ(Docdb({"import", db, "--wait", "2.5"}, "{\"N\": 1}\n").status, kExitOk);

  std::unique_ptr<store::Database> other;
  ASSERT_FALSE(
      store::Database::Open(db, store::Database::Mode::kReadWrite, store::Options(), &other));
  std::unique_ptr<store::WriteTransaction> writing;
  // The open transaction holds the place of the writer until it is dropped, so both commands below
  // meet a busy database.
  ASSERT_FALSE(other->BeginWrite(&writing));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--wait", "0", "import", db}, {"delete", db, "1", "--wait", "0"}}) {
    Result busy = Docdb(args, "{\"N\": 2}\n");
    EXPECT_EQ(busy.status, kExitDatabase) << args[2];
    EXPECT_NE(busy.err.find("in use by another writer"), std::string::npos) << busy.err;
  }
  // The transaction goes before the database it was begun on. It was not committed, so nothing of
  // it is stored.
  writing.reset();
  other.reset();
  // Document 1 is still there, so the delete did nothing, and there is no number 2, so the import
  // stored nothing either.
  EXPECT_EQ(Docdb({"get", db, "1"}).status, kExitOk);
  EXPECT_EQ(Docdb({"get", db, "2"}).status, kExitDatabase);
}

}  // namespace
}  // namespace docdb
