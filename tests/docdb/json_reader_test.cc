// Reading JSON Lines lines as documents: each form and how it is stored, and each refusal with the
// line and key it names.
#include "docdb/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "docdb/json_writer.h"
#include "store/iso8601_parser.h"
#include "store/timedate.h"

namespace docdb {
namespace {

// Feeds literal lines to DocumentReader::Read and compares either the filled document or view, or
// the whole refusal text. Where a test reads several lines it reuses one reader, so anything left
// over from an earlier line would spoil a later result. The caller passes the line number and the
// messages repeat it, while view lines are accepted only when the two extra pointers, view and
// is_view, are given. TimeValue builds expected times by the route ParseIso8601, EncodeTimeDate,
// Value::Time, so they are compared as stored bytes and not as text.
store::Value TimeValue(const char* iso) {
  std::optional<store::TimeDateParts> parts = store::ParseIso8601(iso);
  EXPECT_TRUE(parts) << iso;
  std::optional<store::TimeDateBytes> bytes = store::EncodeTimeDate(*parts);
  EXPECT_TRUE(bytes) << iso;
  return store::Value::Time(*bytes);
}

TEST(DocumentReaderTest, StoresEachFormInOrder) {
  DocumentReader reader;
  store::Document doc;
  std::string error;
  ASSERT_TRUE(reader.Read(R"({"N": 12.5, "T": "East", "E": "", "L": ["a", "", "b"], "Z": [],)"
                          R"( "D": {"$time": "2026-12-22"}, "H": {"$time": "08:30:00"},)"
                          R"( "I": {"$time": "2026-12-22T11:06:57.25+01:00"}, "Gone": null,)"
                          R"( "U": "caf\u00e9 \"q\"", "Big": 123456789012345678901234567890})",
                          1, &doc, &error))
      << error;
  // Eleven keys give ten items: "Gone" is null and leaves no item at all, whereas the empty text
  // "E" and the empty list "Z" are kept as values. The 30-digit "Big" is rounded to a double
  // instead of being refused.
  store::Document expected;
  expected.items = {
      {"N", store::Value::Number(12.5)},
      {"T", store::Value::Text("East")},
      {"E", store::Value::Text("")},
      {"L", store::Value::TextList({"a", "", "b"})},
      {"Z", store::Value::TextList({})},
      {"D", TimeValue("2026-12-22")},
      {"H", TimeValue("08:30:00")},
      {"I", TimeValue("2026-12-22T11:06:57.25+01:00")},
      {"U", store::Value::Text("caf\xC3\xA9 \"q\"")},
      {"Big", store::Value::Number(1.2345678901234568e29)},
  };
  EXPECT_EQ(doc, expected);
}

TEST(DocumentReaderTest, TakesTheNumberFromIdAndResetsItForTheNextLine) {
  DocumentReader reader;
  store::Document doc;
  std::string error;
  // "$id" stands between two items to show that its place does not matter and that it is not
  // counted as an item. 2147483647 is the largest number accepted; RefusesWithLineAndKey has
  // 2147483648 refused.
  ASSERT_TRUE(reader.Read(R"({"A": 1, "$id": 2147483647, "B": "x"})", 1, &doc, &error)) << error;
  EXPECT_EQ(doc.id, 2147483647u);
  ASSERT_EQ(doc.items.size(), 2u);
  // A reused document loses the earlier line's number and items.
  ASSERT_TRUE(reader.Read(R"({"C": "y"})", 2, &doc, &error)) << error;
  EXPECT_EQ(doc.id, 0u);
  ASSERT_EQ(doc.items.size(), 1u);
  EXPECT_EQ(doc.items[0], (store::Item{"C", store::Value::Text("y")}));
}

// The integer form -0 is the harder case: an integer has no negative zero, so reading it through
// an integer type would drop the sign.
TEST(DocumentReaderTest, KeepsTheSignOfNegativeZero) {
  DocumentReader reader;
  store::Document doc;
  std::string error;
  for (const char* line : {R"({"A": -0})", R"({"A": -0.0})"}) {
    ASSERT_TRUE(reader.Read(line, 1, &doc, &error)) << error;
    ASSERT_EQ(doc.items.size(), 1u);
    // This comparison holds for either zero, since 0.0 == -0.0, so only the signbit check below
    // tells them apart.
    EXPECT_EQ(doc.items[0].value.number, 0.0);
    EXPECT_TRUE(std::signbit(doc.items[0].value.number)) << line;
  }
}

// Messages are compared whole, so a change of wording in the reader has to be made here too. A
// problem with an item is placed by "item", one with a "$" name by "key", and a line that is no
// object at all by the line number alone.
TEST(DocumentReaderTest, RefusesWithLineAndKey) {
  // One byte over the limit of 255. The message quotes only the first 60 bytes followed by "...",
  // so an overlong name cannot flood the output.
  const std::string long_name(256, 'n');
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {R"({"Amount": true})", R"(line 7, item "Amount": a boolean is not a value docdb can store)"},
      {R"({"A": {"x": 1}})",
       R"(line 7, item "A": a nested object is not a value docdb can store (a time/date is )"
       R"(written {"$time": "2026-12-22T11:06:57Z"}))"},
      {R"({"A": {"$time": "2026-12-22", "x": 1}})",
       R"(line 7, item "A": a nested object is not a value docdb can store (a time/date is )"
       R"(written {"$time": "2026-12-22T11:06:57Z"}))"},
      {R"({"A": {"$time": 5}})",
       R"(line 7, item "A": "$time" needs an ISO 8601 text such as "2026-12-22")"},
      {R"({"A": ["x", 1]})",
       R"(line 7, item "A": a text list holds only strings, and entry 2 is a number)"},
      {R"({"A": [["x"]]})",
       R"(line 7, item "A": a text list holds only strings, and entry 1 is an array)"},
      {R"({"D": {"$time": "2026-02-30"}})",
       R"(line 7, item "D": "2026-02-30" is not a valid time/date: February 2026 has no day 30)"},
      {R"({"": 1})", R"(line 7, item "": an item needs a name)"},
      {"{\"" + long_name + "\": 1}",
       "line 7, item \"" + long_name.substr(0, 60) +
           "...\": the name is 256 bytes long, over the limit of 255"},
      {R"({"$foo": 1})",
       R"(line 7, key "$foo": unknown key; names starting with "$" are kept for "$id", the )"
       R"(document number, "$time" inside a time/date and "$view", a view definition)"},
      {R"({"$view": {"name": "V"}})",  // a view line where only documents are read
       R"(line 7, key "$view": unknown key; names starting with "$" are kept for "$id", the )"
       R"(document number, "$time" inside a time/date and "$view", a view definition)"},
      {R"({"A\nB": 1})", R"(line 7, item "A\nB": the name holds a control character)"},
      {R"({"A\u0085": 1})", R"(line 7, item "A\u0085": the name holds a control character)"},
      {R"({"A": "x\u0000y"})",
       R"(line 7, item "A": a text cannot hold U+0000, which would cut it short in a listing)"},
      {R"({"A": ["x", "\u0000"]})",
       R"(line 7, item "A": entry 2 of the text list: a text cannot hold U+0000, which would )"
       R"(cut it short in a listing)"},
      {R"({"A": 1, "B": 2, "A": null})",
       R"(line 7, item "A": the name is given twice in this document)"},
      {R"({"$id": 1, "$id": 2})", R"(line 7, key "$id": the name is given twice in this document)"},
      {R"({"A": 1e400})",
       R"(line 7, item "A": the number is too large to store (it is not finite))"},
      {R"({"A": -1e400})",
       R"(line 7, item "A": the number is too large to store (it is not finite))"},
      {R"({"A": 01})", R"(line 7, item "A": not valid JSON: a malformed number)"},
      {R"({"$id": 0})",
       R"(line 7, key "$id": the document number must be a whole number from 1 to 2147483647)"},
      {R"({"$id": 2147483648})",
       R"(line 7, key "$id": the document number must be a whole number from 1 to 2147483647)"},
      {R"({"$id": 3.5})",
       R"(line 7, key "$id": the document number must be a whole number from 1 to 2147483647)"},
      {R"({"$id": "3"})",
       R"(line 7, key "$id": the document number must be a whole number from 1 to 2147483647)"},
      {R"([1, 2])", "line 7: a document is a JSON object, not an array"},
      {R"("text")", "line 7: a document is a JSON object, not a string"},
      {R"(12)", "line 7: a document is a JSON object, not a number"},
  };
  DocumentReader reader;
  for (const Case& c : cases) {
    // A new document and error for each case, so a message can only come from the line just read.
    store::Document doc;
    std::string error;
    EXPECT_FALSE(reader.Read(c.line, 7, &doc, &error)) << c.line;
    EXPECT_EQ(error, c.message) << c.line;
  }
}

// A repeat must be found however many names came before it, not only among the two or three of the
// short cases above.
TEST(DocumentReaderTest, FindsARepeatedNameAmongMany) {
  DocumentReader reader;
  // The line is left open after a trailing comma, so that each use below can add its own last key
  // and the closing brace.
  std::string line = "{";
  for (int i = 0; i < 100; ++i)
    line += "\"n" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  store::Document doc;
  std::string error;
  // The null under "last" closes the object validly but adds no item, so the count stays at 100
  // and not 101.
  ASSERT_TRUE(reader.Read(line + "\"last\": null}", 1, &doc, &error)) << error;
  EXPECT_EQ(doc.items.size(), 100u);
  // The first, a middle and the last of the earlier names, so a check that covered only part of
  // them would fail here.
  for (const char* repeated : {"n0", "n40", "n99"}) {
    EXPECT_FALSE(reader.Read(line + "\"" + repeated + "\": 1}", 2, &doc, &error));
    EXPECT_EQ(error, "line 2, item \"" + std::string(repeated) +
                         "\": the name is given twice in this document");
  }
}

// Some of these lines are readable up to the error: {"A": 1} x closes its object before the stray
// x, and ["x",] has a good entry before the bad comma. A reader that stopped once it had its items
// would accept them, so the rest of the line has to be checked as well.
TEST(DocumentReaderTest, RefusesMalformedJsonEvenWhereTheWalkCouldGoOn) {
  DocumentReader reader;
  for (const char* line :
       {"nope", R"({"A": 1)", R"({"A": 1} x)", R"({"A": 1}})", R"({"A": 1,})", R"({"A": ["x",]})",
        R"({"A": tru})", R"({"A": nul})", R"({"A": "\ud800"})", R"({"A" 1})", R"({"A": 1 "B": 2})",
        R"({"A": {"$time": "08:30:00",}})"}) {
    store::Document doc;
    std::string error;
    EXPECT_FALSE(reader.Read(line, 4, &doc, &error)) << line;
    // Only the start is fixed, and it names the line without an item. The malformed number 01 in
    // RefusesWithLineAndKey differs: that one is reported under its item.
    EXPECT_TRUE(error.starts_with("line 4: not valid JSON")) << line << " -> " << error;
  }
}

TEST(DocumentReaderTest, SaysWhenTheInputIsNotUtf8) {
  using namespace std::string_literals;
  // The s suffix takes the length from the literal, so the zero bytes inside are kept. Built from
  // a plain const char*, the string would end at the first zero, after the byte order mark and the
  // brace.
  const std::string utf16 = "\xFF\xFE{\0\"\0A\0\"\0:\0 \0\"\0x\0\"\0}\0"s;
  const std::string utf16_message =
      "line 1: not UTF-8; this looks like UTF-16, which needs converting first (for example "
      "with iconv -f UTF-16 -t UTF-8)";
  // UTF-16 must be recognized without its two-byte mark too, which substr(2) cuts off. A single
  // bad byte, in a value or in a key, gets the short message without the advice on converting.
  struct Case {
    std::string line, message;
  } cases[] = {
      {utf16, utf16_message},
      {utf16.substr(2), utf16_message},  // no byte order mark
      {"{\"A\": \"\xFF\"}", "line 1: not UTF-8"},
      {"{\"caf\xE9\": 1}", "line 1: not UTF-8"},  // Latin-1
  };
  DocumentReader reader;
  for (const Case& c : cases) {
    store::Document doc;
    std::string error;
    EXPECT_FALSE(reader.Read(c.line, 1, &doc, &error)) << c.line;
    EXPECT_EQ(error, c.message) << c.line;
  }
}

// A name is judged alike wherever it comes from: an item of a document, and a view line's name,
// alias, column or selection; each message ends saying what is wrong in the same words.
TEST(DocumentReaderTest, EveryNameIsJudgedAlikeWhereverItComes) {
  struct Case {
    std::string name, wrong;
  } cases[] = {
      {std::string(256, 'n'), "is 256 bytes long, over the limit of 255"},
      {"A\t", "holds a control character"},
      {"A\x7F", "holds a control character"},
      {"A\xC2\x85", "holds a control character"},  // C1 controls too
  };
  DocumentReader reader;
  store::Document doc;
  store::ViewDefinition view;
  bool is_view = false;
  for (const Case& c : cases) {
    std::string name;
    // The name is escaped first because a raw tab inside a JSON string is malformed JSON: the line
    // would be refused for that before the name itself was judged.
    AppendJsonString(c.name, &name);
    // The same name in five places: a document's item, then a view's name, alias, column and
    // selection. The rest of each line is valid, so the name is the only ground for refusal.
    const std::string lines[] = {
        "{" + name + ": 1}",
        R"({"$view": {"name": )" + name + R"(, "columns": [{"item": "A"}]}})",
        R"({"$view": {"name": "V", "aliases": [)" + name + R"(], "columns": [{"item": "A"}]}})",
        R"({"$view": {"name": "V", "columns": [{"item": )" + name + "}]}}",
        R"({"$view": {"name": "V", "select": [{"item": )" + name +
            R"(, "text": "x"}], "columns": [{"item": "A"}]}})",
    };
    for (const std::string& line : lines) {
      std::string error;
      EXPECT_FALSE(reader.Read(line, 5, &doc, &error, &view, &is_view)) << line;
      // The messages begin differently, as each says where the name stood, so only their common
      // ending is compared.
      EXPECT_TRUE(error.ends_with(c.wrong)) << line << ": " << error;
    }
  }
}

// Passing view and is_view is what makes Read accept "$view"; without them the same key is refused
// as unknown, as RefusesWithLineAndKey shows.
TEST(DocumentReaderTest, ReadsViewLinesWhereAsked) {
  DocumentReader reader;
  store::Document doc;
  store::ViewDefinition view;
  std::string error;
  bool is_view = false;
  // The second column gives neither flag, and both then read as false, the same as the
  // "descending": false written out in the first.
  ASSERT_TRUE(reader.Read(R"({"$view": {"name": "By Region", "aliases": ["r", "reg"], "select": )"
                          R"([{"item": "S", "text": "a, b"}], "columns": [{"item": "Region", )"
                          R"("category": true, "descending": false}, {"item": "N::x"}]}})",
                          3, &doc, &error, &view, &is_view))
      << error;
  EXPECT_TRUE(is_view);
  store::ViewDefinition expected;
  expected.name = "By Region";
  expected.aliases = {"r", "reg"};
  expected.selection = {{"S", "a, b"}};
  expected.columns = {{"Region", true, false}, {"N::x", false, false}};  // items taken as they are
  EXPECT_EQ(view, expected);
  // Comparisons as export writes them: "value" reads as what it is, "text" as a text alone.
  ASSERT_TRUE(reader.Read(R"({"$view": {"name": "C", "select": [{"item": "U", "value": "40"}, )"
                          R"({"item": "N", "op": "<", "text": "40"}, {"item": "S", "op": "!=", )"
                          R"("value": "Open"}], "columns": [{"item": "U"}]}})",
                          3, &doc, &error, &view, &is_view))
      << error;
  using store::Comparison;
  // The last field is true where the operand counts as a text alone. "40" under "value" gives
  // false because it can also be read as a number, "40" under "text" gives true, and "Open" gives
  // true even under "value". A missing "op" means equality.
  EXPECT_EQ(view.selection,
            (std::vector<store::Condition>{{"U", "40", Comparison::kEqual, false},
                                           {"N", "40", Comparison::kLess, true},
                                           {"S", "Open", Comparison::kNotEqual, true}}));
  // A document after view lines, read with the same pointers: Read sets is_view back to false, so
  // a caller has to look at it after every line to know which of doc and view was filled.
  ASSERT_TRUE(reader.Read(R"({"$id": 4, "A": 1})", 4, &doc, &error, &view, &is_view)) << error;
  EXPECT_FALSE(is_view);
  EXPECT_EQ(doc.id, 4u);

  // Faults inside a view are placed by "view:" after the line number, not by item or key. The
  // exception is the first case, where the line mixes a view with an item and the line as a whole
  // is at fault.
  struct Case {
    std::string line, message;
  } cases[] = {
      {R"({"$view": {"name": "V", "columns": [{"item": "A"}]}, "A": 1})",
       R"(line 5: a view line holds "$view" alone, without items or "$id")"},
      {R"({"$view": {"name": "V", "columns": [{"item": "A"}], "sort": 1}})",
       R"(line 5: view: unknown key "sort"; a view has "name", "aliases", "select" and "columns")"},
      {R"({"$view": {"name": "V", "select": [{"item": "A", "op": "~", "value": "1"}], )"
       R"("columns": [{"item": "A"}]}})",
       R"(line 5: view: unknown "op" "~"; a selection compares by =, !=, <, <=, > or >=)"},
      {R"({"$view": {"name": "V", "select": [{"item": "A", "text": "1", "value": "1"}], )"
       R"("columns": [{"item": "A"}]}})",
       R"(line 5: view: a selection holds either "text" or "value")"},
      {R"({"$view": {"name": "V", "select": [{"item": "A"}], "columns": [{"item": "A"}]}})",
       R"(line 5: view: a selection holds either "text" or "value")"},
      {R"({"$view": {"name": "V", "columns": [{"item": "A", "bold": true}]}})",
       R"(line 5: view: a column holds only "item", "category" and "descending")"},
      {R"({"$view": {"name": "V", "columns": [{"item": "A", "category": 1}]}})",
       "line 5: view: a column's flags are true or false"},
      {R"({"$view": {"name": 3, "columns": [{"item": "A"}]}})",
       "line 5: view: a name or text must be a string"},
      {R"({"$view": {"name": "V", "columns": "A"}})",
       R"(line 5: view: "columns" must be an array)"},
      {R"({"$view": {"name": "V"}})", "line 5: view: a view needs at least one column"},
      {R"({"$view": {"name": "V\t", "columns": [{"item": "A"}]}})",
       R"(line 5: view: the view's name "V\t" holds a control character)"},
      {R"({"$view": {"name": "V ", "columns": [{"item": "A"}]}})",
       R"(line 5: view: the view's name "V " has spaces around it)"},
      {R"({"$view": {"name": "V", "aliases": ["a|b"], "columns": [{"item": "A"}]}})",
       R"(line 5: view: the view's alias "a|b" holds "|", which separates aliases)"},
      {R"({"$view": {"name": "V", "aliases": [""], "columns": [{"item": "A"}]}})",
       "line 5: view: an alias of the view is empty"},
      {R"({"$view": {"name": "V", "columns": [{"item": "A"}, {"item": "B", "category": true}]}})",
       R"(line 5: view: the categorized column "B" follows the plain column "A": categorized )"
       R"(columns come first)"},
  };
  // doc, view and error are shared by all the cases, so the exact match below also shows that a
  // message replaces the previous one and is not appended to it.
  for (const Case& c : cases) {
    EXPECT_FALSE(reader.Read(c.line, 5, &doc, &error, &view, &is_view)) << c.line;
    EXPECT_EQ(error, c.message) << c.line;
  }
}

TEST(DocumentReaderTest, ReadsALineThatIsNotTerminated) {
  // The reader copies the line before parsing, so bytes after it never count.
  const char buffer[] = R"({"A": "x"}{"B": 1})";
  DocumentReader reader;
  store::Document doc;
  std::string error;
  // The first 10 bytes are exactly {"A": "x"}, and the next byte in the buffer is another brace,
  // not a terminator. Reading past the view would meet the second object, and the line would be
  // refused.
  ASSERT_TRUE(reader.Read(std::string_view(buffer, 10), 1, &doc, &error)) << error;
  EXPECT_EQ(doc.items.size(), 1u);
}

// The carriage return counts as blank because LineReader leaves it on the line: an empty line in a
// file with \r\n endings arrives as "\r".
TEST(DocumentReaderTest, BlankLinesAreSpacesTabsAndCarriageReturns) {
  EXPECT_TRUE(IsBlankLine(""));
  EXPECT_TRUE(IsBlankLine(" \t\r"));
  EXPECT_FALSE(IsBlankLine(" {} "));
}

}  // namespace
}  // namespace docdb
