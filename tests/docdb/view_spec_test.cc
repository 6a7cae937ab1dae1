// View definitions from the command line's words, and the line `docdb views` prints for one.
#include "docdb/view_spec.h"

#include <gtest/gtest.h>

namespace docdb {
namespace {

// Each spec is parsed, compared whole with the expected column, then described and parsed again.
// Colons pair up from the left: in "::a:::descending" the first pair is a colon, the next pair
// after "a" is another, and the single colon left over starts the flag, which gives the item
// ":a:". A word before any single colon is the item name, so "category" alone is an item and no
// flag.
TEST(ViewSpecTest, ColumnFlagsInEitherOrder) {
  struct Case {
    const char* spec;
    // The two booleans are the categorized mark and then the descending mark, whichever order the
    // flags were typed in.
    store::Column column;
  } cases[] = {
      {"Amount", {"Amount", false, false}},
      {"Region:category", {"Region", true, false}},
      {"Amount:descending", {"Amount", false, true}},
      {"Region:category:descending", {"Region", true, true}},
      {"Region:descending:category", {"Region", true, true}},
      {"a::b", {"a:b", false, false}},  // "::" is a colon in the item name
      {"a::b:category", {"a:b", true, false}},
      {"::a:::descending", {":a:", false, true}},
      {"category", {"category", false, false}},
  };
  for (const Case& c : cases) {
    store::Column column;
    std::string error;
    // A refused spec ends the test here, since the comparisons below need a parsed column.
    ASSERT_TRUE(ParseColumn(c.spec, &column, &error)) << c.spec << ": " << error;
    EXPECT_EQ(column, c.column) << c.spec;
    // The description reads back to the same column.
    store::Column again;
    // Columns are compared, not texts: both orders of the two flags give one and the same column,
    // so its description can match only one of the spellings typed.
    ASSERT_TRUE(ParseColumn(DescribeColumn(column), &again, &error)) << DescribeColumn(column);
    EXPECT_EQ(again, column);
  }
}

// Every refusal is held to its exact message. The messages quote the input in printable form: a
// control character as an escape, a byte that is not UTF-8 as U+FFFD, and the 256-byte name cut to
// its first 60 bytes with dots after it.
TEST(ViewSpecTest, RefusesBadColumnsAndConditions) {
  struct Case {
    // The cases with a bad selection still give the good column "A", so that the complaint about a
    // missing column cannot come in place of the one expected.
    std::vector<std::string> selects, columns;
    std::string message;
  } cases[] = {
      {{}, {}, "a view needs at least one --column"},
      {{}, {":category"}, R"(column ":category" names no item)"},
      {{},
       {"n:descneding"},
       R"(column "n:descneding": unknown flag "descneding"; the flags are category and )"
       R"(descending (a colon in an item name is written "::"))"},
      {{},
       {"Time:desc"},
       R"(column "Time:desc": unknown flag "desc"; the flags are category and descending )"
       R"((a colon in an item name is written "::"))"},
      {{},
       {"A:category:"},
       R"(column "A:category:": unknown flag ""; the flags are category and descending )"
       R"((a colon in an item name is written "::"))"},
      {{}, {"A\tB"}, R"(column "A\tB": the item name holds a control character)"},
      {{"A\x7F=x"}, {"A"}, R"(selection "A\u007f=x": the item name holds a control character)"},
      {{}, {"caf\xE9"}, "column \"caf\uFFFD\": the item name is not UTF-8"},
      {{}, {"A:category:category"}, R"(column "A:category:category" gives a flag twice)"},
      {{},
       {"A:descending:category:descending"},
       R"(column "A:descending:category:descending" gives a flag twice)"},
      {{},
       {"Amount", "Region:category"},
       R"(the categorized column "Region" follows the plain column "Amount": categorized )"
       R"(columns come first)"},
      {{"Status"},
       {"A"},
       R"(selection "Status" is not of the form ITEM=VALUE (or ITEM!=VALUE, <, <=, >, >=))"},
      {{"=Open"}, {"A"}, R"(selection "=Open" names no item)"},
      {{},
       {std::string(256, 'x')},
       "column \"" + std::string(60, 'x') +
           "...\": the item name is 256 bytes long, over the limit of 255"},
  };
  for (const Case& c : cases) {
    // A fresh view and error for each case keep a message left by the case before from passing for
    // this one.
    store::ViewDefinition view;
    std::string error;
    // The name "V" is valid, so the refusal has to come from the selections or the columns.
    EXPECT_FALSE(BuildView("V", c.selects, c.columns, &view, &error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
  store::ViewDefinition view;
  std::string error;
  // The part before the bar is a lone space, which counts as no name, and the alias does not stand
  // in for it.
  EXPECT_FALSE(BuildView(" |alias", {}, {"A"}, &view, &error));
  EXPECT_EQ(error, "the view needs a name");
  EXPECT_FALSE(BuildView(std::string(256, 'v'), {}, {"A"}, &view, &error));
  // Only the start and the end of this message are checked, so how much of the long name it shows
  // is left open here.
  EXPECT_EQ(error.find("the view's name \"vvv"), 0u) << error;
  EXPECT_TRUE(error.ends_with("\" is 256 bytes long, over the limit of 255")) << error;
  // The name before the bar is good; the message has to blame the alias.
  EXPECT_FALSE(BuildView("Sales|caf\xE9", {}, {"A"}, &view, &error));
  EXPECT_EQ(error, "the view's alias \"caf\uFFFD\" is not UTF-8");
  EXPECT_FALSE(BuildView("Sales\n|s", {}, {"A"}, &view, &error));
  EXPECT_EQ(error, R"(the view's name "Sales\n" holds a control character)");
  EXPECT_FALSE(BuildView("Sales|s\x1b[31m", {}, {"A"}, &view, &error));
  EXPECT_EQ(error, R"(the view's alias "s\u001b[31m" holds a control character)");
}

TEST(ViewSpecTest, BuildsAndDescribesAView) {
  store::ViewDefinition view;
  std::string error;
  // Spaces around the bar between names are dropped. A selection splits at its first equals sign,
  // so "Kind=a=b" asks for the text "a=b" and "Status=" for the empty text, and two selections on
  // one item stay two conditions.
  ASSERT_TRUE(
      BuildView("By Region | region|r", {"Status=Open", "Status=", "Kind=a=b"},
                {"Region:category", "Quarter:category:descending", "Amount:descending", "Customer"},
                &view, &error))
      << error;
  EXPECT_EQ(view.name, "By Region");
  EXPECT_EQ(view.aliases, (std::vector<std::string>{"region", "r"}));
  // These conditions give just item and text; the comparison and the text-only mark keep their
  // defaults.
  EXPECT_EQ(view.selection,
            (std::vector<store::Condition>{{"Status", "Open"}, {"Status", ""}, {"Kind", "a=b"}}));
  ASSERT_EQ(view.columns.size(), 4u);
  EXPECT_EQ(DescribeView(view),
            "By Region|region|r  select: Status=\"Open\", Status=\"\", Kind=\"a=b\"  columns: "
            "Region:category, Quarter:category:descending, Amount:descending, Customer");
  // A text holding the separator stays one text.
  ASSERT_TRUE(BuildView("N", {"n=one, two", "n=three"}, {"A::B"}, &view, &error)) << error;
  // The view still held "By Region" with its aliases and four columns before this build, so the
  // exact text also shows that BuildView replaces the old content and does not add to it.
  EXPECT_EQ(DescribeView(view), R"(N  select: n="one, two", n="three"  columns: A::B)");

  ASSERT_TRUE(BuildView("All", {}, {"A"}, &view, &error)) << error;
  // With no selection the description says "all" where the conditions would stand.
  EXPECT_EQ(DescribeView(view), "All  select: all  columns: A");
}

// Each comparison as typed, the text-only mark that quotes give and that any value reading as
// neither number nor time/date gets, and the description that reads back to the same condition.
TEST(ViewSpecTest, ConditionsParseAndDescribeBackTheSame) {
  using C = store::Comparison;
  const struct {
    const char* spec;
    const char* item;
    C op;
    const char* text;
    bool text_only;
    // This often differs from the spec: the text Open gains quotes. For Units="40" the quotes must
    // stay, since without them it would read back as the number 40. In the last case the quote
    // closes before the end, so the quotes belong to the text and are described with backslashes.
    const char* described;
  } cases[] = {
      {"Status=Open", "Status", C::kEqual, "Open", true, R"(Status="Open")"},
      {R"(Status="Open")", "Status", C::kEqual, "Open", true, R"(Status="Open")"},
      {"Units=40", "Units", C::kEqual, "40", false, "Units=40"},
      {R"(Units="40")", "Units", C::kEqual, "40", true, R"(Units="40")"},
      {"Amount>=1e3", "Amount", C::kGreaterEqual, "1e3", false, "Amount>=1e3"},
      {"Amount<=0.5", "Amount", C::kLessEqual, "0.5", false, "Amount<=0.5"},
      {"Date<2026-07-01", "Date", C::kLess, "2026-07-01", false, "Date<2026-07-01"},
      {"Name>M", "Name", C::kGreater, "M", true, R"(Name>"M")"},
      {"Region!=East", "Region", C::kNotEqual, "East", true, R"(Region!="East")"},
      {"Note=a=b", "Note", C::kEqual, "a=b", true, R"(Note="a=b")"},
      {"Empty=", "Empty", C::kEqual, "", true, R"(Empty="")"},
      {R"(Odd="a" b)", "Odd", C::kEqual, R"("a" b)", true, R"(Odd="\"a\" b")"},
  };
  for (const auto& c : cases) {
    store::Condition condition;
    std::string error;
    ASSERT_TRUE(ParseCondition(c.spec, &condition, &error)) << c.spec << ": " << error;
    // The condition takes the text before the comparison, the other way round from the case table.
    EXPECT_EQ(condition, (store::Condition{c.item, c.text, c.op, c.text_only})) << c.spec;
    EXPECT_EQ(DescribeCondition(condition), c.described) << c.spec;
    store::Condition again;
    ASSERT_TRUE(ParseCondition(DescribeCondition(condition), &again, &error)) << error;
    // Equality here covers the text-only mark too, so a description that lost the quotes of a
    // numeric text would fail.
    EXPECT_EQ(again, condition) << c.spec;
  }
  store::Condition condition;
  std::string error;
  // An exclamation mark without an equals sign after it is no comparison, so this spec has none at
  // all.
  EXPECT_FALSE(ParseCondition("Done!", &condition, &error));
  EXPECT_FALSE(ParseCondition("<5", &condition, &error));
  EXPECT_EQ(error, R"(selection "<5" names no item)");
}

}  // namespace
}  // namespace docdb
