// Writing documents as JSON Lines: strings that are valid JSON whatever the text holds, and
// numbers and documents that read back exactly.
#include "docdb/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "docdb/json_reader.h"
#include "store/iso8601_parser.h"
#include "store/timedate.h"

namespace docdb {
namespace {

// Checks text, number and document output, first against exact JSON and then, for numbers and
// documents, by reading it back through DocumentReader, so that writer and reader have to agree.
// The functions under test append to a string the caller owns. The number and document writers
// return false for what JSON cannot hold and leave that string as it was.
std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(text, &out);
  return out;
}

TEST(JsonWriterTest, EscapesWhatJsonNeedsAndKeepsUtf8) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes outside valid UTF-8 each become U+FFFD: a stray continuation, a cut sequence, an
      // overlong form, a surrogate, a code point past U+10FFFF.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.text), c.json);
}

TEST(JsonWriterTest, NumbersReadBackBitForBit) {
  // Both zeros, the extremes of the range, and values at the edge of exactness. 9007199254740993
  // is 2^53 + 1, which a double cannot hold, so the literal is already rounded to 9007199254740992
  // and that value must come back.
  const double cases[] = {0.0,
                          -0.0,
                          1,
                          -12.5,
                          0.1,
                          1.0 / 3,
                          1e21,
                          1.5e-300,
                          5e-324,
                          9007199254740993.0,
                          18446744073709551616.0,
                          -9223372036854775808.0,
                          1.2345678901234568e29,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min()};
  DocumentReader reader;
  for (double number : cases) {
    std::string line = R"({"N": )";
    ASSERT_TRUE(AppendJsonNumber(number, &line));
    line += "}";
    store::Document doc;
    std::string error;
    ASSERT_TRUE(reader.Read(line, 1, &doc, &error)) << line << ": " << error;
    ASSERT_EQ(doc.items.size(), 1u);
    // The bits are compared because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<uint64_t>(doc.items[0].value.number), std::bit_cast<uint64_t>(number))
        << line;
  }
}

TEST(JsonWriterTest, WritesShortestForms) {
  // A whole number gets no fraction, so 12 is "12", but negative zero is written "-0.0". Exponents
  // carry a sign and at least two digits, as in "2.5e-07".
  struct Case {
    double number;
    const char* json;
  } cases[] = {{12, "12"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {1e21, "1e+21"}, {2.5e-7, "2.5e-07"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendJsonNumber(c.number, &out));
    EXPECT_EQ(out, c.json);
  }
  // JSON has no form for infinity or NaN. Both calls share one string, which must still be empty
  // after the two refusals.
  std::string out;
  EXPECT_FALSE(AppendJsonNumber(std::numeric_limits<double>::infinity(), &out));
  EXPECT_FALSE(AppendJsonNumber(std::nan(""), &out));
  EXPECT_EQ(out, "");
}

TEST(JsonWriterTest, DocumentLineReadsBackToTheSameDocument) {
  store::Document doc;
  doc.id = 42;
  doc.items = {
      {"Region", store::Value::Text("East \"side\"\n")},
      {"Amount", store::Value::Number(-1234.5e10)},
      {"Tags", store::Value::TextList({"a", "b\\", ""})},
      {"Date", store::Value::Time(
                   *store::EncodeTimeDate(*store::ParseIso8601("2026-12-22T11:06:57.25+01:00")))},
      {"Empty", store::Value::Text("")},
  };
  std::string line, error;
  ASSERT_TRUE(AppendDocumentLine(doc, &line, &error)) << error;
  // The document number comes first, then the items in their order. -1234.5e10 is written in its
  // shortest form, -1.2345e+13.
  EXPECT_EQ(line, R"({"$id": 42, "Region": "East \"side\"\n", "Amount": -1.2345e+13, )"
                  R"("Tags": ["a", "b\\", ""], "Date": {"$time": "2026-12-22T11:06:57.25+01:00"}, )"
                  R"("Empty": ""})"
                  "\n");
  DocumentReader reader;
  store::Document back;
  // AppendDocumentLine ends the line with a newline, which is cut off here because Read is given a
  // line without its terminator.
  ASSERT_TRUE(reader.Read(std::string_view(line).substr(0, line.size() - 1), 1, &back, &error))
      << error;
  EXPECT_EQ(back, doc);
}

TEST(JsonWriterTest, RefusesValuesJsonCannotHold) {
  store::Document doc;
  doc.id = 3;
  // The good item comes first, so the writer meets the bad one when it may already have output for
  // "Ok". The string must nevertheless still hold just "kept": a caller never gets half a line.
  doc.items = {{"Ok", store::Value::Text("x")},
               {"Bad", store::Value::Number(std::numeric_limits<double>::infinity())}};
  std::string line = "kept", error;
  EXPECT_FALSE(AppendDocumentLine(doc, &line, &error));
  EXPECT_EQ(line, "kept");
  EXPECT_EQ(error, R"(item "Bad" holds a number that is not finite)");

  doc.items = {{"When", store::Value::Time({})}};  // all-zero bytes are no valid time/date
  EXPECT_FALSE(AppendDocumentLine(doc, &line, &error));
  EXPECT_EQ(error, R"(item "When" holds a damaged time/date)");
}

}  // namespace
}  // namespace docdb
