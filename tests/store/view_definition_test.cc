#include "store/view_definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "store/engine/collation.h"
#include "store/engine/view_record.h"
#include "store/iso8601_parser.h"
#include "store/timedate.h"
#include "support/spellings.h"

namespace store {
namespace {

// Whether `view` answers to `name`; the collation module is beside the test program, so a failure
// to tell fails the test.
bool Answers(const ViewDefinition& view, std::string_view name) {
  bool answers = false;
  const Error e = view.Answers(name, &answers);
  EXPECT_FALSE(e) << e.detail();
  return answers;
}

ViewDefinition Valid() {
  ViewDefinition view;
  view.name = "By Region";
  view.columns = {{"Region", true, false}, {"Amount", false, true}};
  return view;
}

TEST(ViewDefinition, WithTitleSplitsAndTrims) {
  const ViewDefinition view = ViewDefinition::WithTitle("  Orders by Région | orders|| ob  ");
  EXPECT_EQ(view.name, "Orders by Région");
  EXPECT_EQ(view.aliases, (std::vector<std::string>{"orders", "ob"}));
  EXPECT_EQ(ViewDefinition::WithTitle("Plain").aliases.size(), 0u);
  EXPECT_EQ(ViewDefinition::WithTitle("|alias").name, "");
}

TEST(ViewDefinition, ValidateNamesTheFault) {
  EXPECT_FALSE(Valid().Validate());

  struct Case {
    const char* what;
    void (*spoil)(ViewDefinition*);
    uint16_t code;
  };
  const Case cases[] = {
      {"empty name", [](ViewDefinition* v) { v->name.clear(); }, kNoName},
      {"long name", [](ViewDefinition* v) { v->name.assign(256, 'n'); }, kNameTooLong},
      {"long alias", [](ViewDefinition* v) { v->aliases = {std::string(256, 'a')}; }, kNameTooLong},
      {"empty alias", [](ViewDefinition* v) { v->aliases = {""}; }, kNoName},
      {"no columns", [](ViewDefinition* v) { v->columns.clear(); }, kBadViewDefinition},
      {"too many columns",
       [](ViewDefinition* v) {
         v->columns.assign(kMaxColumns + 1, Column{"x", false, false});
       },
       kBadViewDefinition},
      {"empty item", [](ViewDefinition* v) { v->columns[1].item.clear(); }, kBadViewDefinition},
      {"long item", [](ViewDefinition* v) { v->columns[1].item.assign(256, 'i'); }, kNameTooLong},
      {"category after plain",
       [](ViewDefinition* v) {
         v->columns.push_back({"Late", true, false});
       },
       kBadViewDefinition},
      {"name with a line break", [](ViewDefinition* v) { v->name = "By\nRegion"; },
       kBadViewDefinition},
      {"alias with ESC", [](ViewDefinition* v) { v->aliases = {"r\x1b[2J"}; }, kBadViewDefinition},
      {"item with a C1 control", [](ViewDefinition* v) { v->columns[0].item = "R\xC2\x9B"; },
       kBadViewDefinition},
      {"alias not UTF-8", [](ViewDefinition* v) { v->aliases = {"caf\xE9"}; }, kBadViewDefinition},
      {"selection item not UTF-8",
       [](ViewDefinition* v) {
         v->selection = {{"\xFF", "x"}};
       },
       kBadViewDefinition},
      {"selection without item",
       [](ViewDefinition* v) {
         v->selection = {{"", "x"}};
       },
       kBadViewDefinition},
  };
  for (const Case& c : cases) {
    ViewDefinition view = Valid();
    c.spoil(&view);
    const Error e = view.Validate();
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_FALSE(e.Message().empty());
  }
  // The message says what FindNameFault says, after which name it is.
  ViewDefinition spoiled = Valid();
  spoiled.aliases = {"r\x1b"};
  EXPECT_EQ(spoiled.Validate().Message(),
            "Invalid view definition: the view alias holds a control character");
  ViewDefinition edge = Valid();
  edge.name.assign(255, 'n');
  edge.columns.assign(kMaxColumns, Column{"x", false, false});
  EXPECT_FALSE(edge.Validate());
}

TEST(ViewDefinition, FindNameFaultJudgesEveryName) {
  struct Case {
    std::string name;
    NameFault fault;
    const char* wrong;
  } cases[] = {
      {"", NameFault::kEmpty, "is empty"},
      {std::string(255, 'n'), NameFault::kNone, ""},
      {std::string(256, 'n'), NameFault::kTooLong, "is 256 bytes long, over the limit of 255"},
      {std::string(256, '\t'), NameFault::kTooLong, "is 256 bytes long, over the limit of 255"},
      {"caf\xE9", NameFault::kNotUtf8, "is not UTF-8"},            // Latin-1
      {"A\xC0\x80", NameFault::kNotUtf8, "is not UTF-8"},          // an overlong zero
      {"A\xED\xA0\x80", NameFault::kNotUtf8, "is not UTF-8"},      // a surrogate
      {"A\xF4\x90\x80\x80", NameFault::kNotUtf8, "is not UTF-8"},  // past U+10FFFF
      {"A\xE2\x82", NameFault::kNotUtf8, "is not UTF-8"},          // cut short
      {"A\tB", NameFault::kControlCharacter, "holds a control character"},
      {"A\x7F", NameFault::kControlCharacter, "holds a control character"},
      {"A\xC2\x80", NameFault::kControlCharacter, "holds a control character"},
      {"A\xC2\x9F", NameFault::kControlCharacter, "holds a control character"},
      {"A\xC2\xA0", NameFault::kNone, ""},  // no-break space, just past the C1 controls
      {"Caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80", NameFault::kNone, ""},
      {" spaced ", NameFault::kNone, ""},  // trimming is for the callers
  };
  for (const Case& c : cases) {
    std::string wrong = "left over";
    EXPECT_EQ(FindNameFault(c.name, &wrong), c.fault) << c.name;
    EXPECT_EQ(wrong, c.wrong) << c.name;
  }
}

TEST(ViewDefinition, AnswersNameAndAliasesIgnoringCase) {
  ViewDefinition view = ViewDefinition::WithTitle("Straße Orders|ÉTÉ|by-region");
  EXPECT_TRUE(Answers(view, "Straße Orders"));
  EXPECT_TRUE(Answers(view, "STRASSE ORDERS"));  // full case folding: ß folds to ss
  EXPECT_TRUE(Answers(view, "straße orders"));
  EXPECT_TRUE(Answers(view, "été"));
  EXPECT_TRUE(Answers(view, "BY-REGION"));
  EXPECT_FALSE(Answers(view, "ete"));  // accents are not case
  EXPECT_FALSE(Answers(view, "Straße"));
  EXPECT_FALSE(Answers(view, ""));
  EXPECT_TRUE(Answers(view, "  by-region "));  // trimmed as names are when defined
  EXPECT_FALSE(Answers(view, "   "));
}

// Names in ASCII on both sides are matched without ICU; these pairs, one side ASCII and the other
// not, still fold to one name (or not) as ICU folds them.
TEST(ViewDefinition, AnswersAsciiAndNonAsciiSpellingsAsCaseFoldingDoes) {
  const struct {
    const char* defined;
    const char* asked;
    bool answers;
  } cases[] = {
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin", true},  // the Kelvin sign folds to k
      {"kelvin",
       "\xE2\x84\xAA"
       "ELVIN",
       true},
      {"o\xEF\xAC\x80", "OFF", true},  // the ligature ff folds to ff
      {"\xC5\xBF"
       "ales",
       "sales", true},           // long s folds to s
      {"Sales", "SALES", true},  // ASCII on both sides
      {"Sales", "sales ", true},
      {"Sales", "sale", false},
      {"Sales", "s\xC3\xA1les", false},  // an accent is no case
      {"a@b[c]", "A@B[C]", true},        // only letters have case
      {"a`b", "A@B", false},             // ` and @ sit next to a and A
      {"Z{", "z[", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answers(ViewDefinition::WithTitle(c.defined), c.asked), c.answers)
        << c.defined << " asked as " << c.asked;
  }
}

TEST(ViewDefinition, AnswersEveryEquivalentSpellingOfANameAndNoLookAlike) {
  for (const auto& [what, spellings] : testing_support::EquivalentSpellings()) {
    for (const std::string& defined : spellings) {
      const ViewDefinition view = ViewDefinition::WithTitle("Plain|" + defined);
      for (const std::string& asked : spellings) {
        EXPECT_TRUE(Answers(view, asked)) << what << ": " << defined << " asked as " << asked;
        EXPECT_TRUE(Answers(ViewDefinition::WithTitle(defined), " " + asked)) << what;
      }
    }
  }
  // Case and spelling together: É folds to é, and É spelled E and an accent folds alike.
  EXPECT_TRUE(Answers(ViewDefinition::WithTitle("CAFE\xCC\x81"), "caf\xC3\xA9"));
  EXPECT_TRUE(Answers(ViewDefinition::WithTitle("CAF\xC3\x89"), "cafe\xCC\x81"));
  for (const auto& [what, pair] : testing_support::DistinctLookAlikes()) {
    if (pair[0] == std::string("\xEF\xAC\x81n")) continue;  // full case folding makes ﬁ fi
    EXPECT_FALSE(Answers(ViewDefinition::WithTitle(pair[0]), pair[1])) << what;
    EXPECT_FALSE(Answers(ViewDefinition::WithTitle(pair[1]), pair[0])) << what;
  }
}

TEST(ViewDefinition, SelectsEveryEquivalentSpellingAndNoLookAlike) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  // Whether a selection of `wanted` takes `stored` as a text, and as an entry of a text list.
  const auto selects = [&](const std::string& wanted, const std::string& stored) {
    ViewDefinition view = Valid();
    view.selection = {{"Word", wanted}};
    return std::pair(
        view.Selects(Document{1, {{"Word", Value::Text(stored)}}}, *collator),
        view.Selects(Document{1, {{"Word", Value::TextList({"x", stored})}}}, *collator));
  };
  for (const auto& [what, spellings] : testing_support::EquivalentSpellings()) {
    for (const std::string& wanted : spellings) {
      for (const std::string& stored : spellings) {
        EXPECT_EQ(selects(wanted, stored), std::pair(true, true))
            << what << ": " << wanted << " for " << stored;
      }
    }
  }
  for (const auto& [what, pair] : testing_support::DistinctLookAlikes()) {
    EXPECT_EQ(selects(pair[0], pair[1]), std::pair(false, false)) << what;
    EXPECT_EQ(selects(pair[1], pair[0]), std::pair(false, false)) << what;
  }
}

TEST(ViewDefinition, EmptySelectionSelectsEverything) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  EXPECT_TRUE(Valid().Selects(Document{}, *collator));
}

Value TimeValue(const char* iso) { return Value::Time(*EncodeTimeDate(*ParseIso8601(iso))); }

// One condition against one value: numbers as numbers, time/dates as instants, texts by
// collation, lists by any entry, and a text-only condition that meets texts alone.
TEST(ViewDefinition, ConditionsCompareEachKindInItsOwnWay) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  using C = Comparison;
  const struct {
    C op;
    const char* text;
    std::optional<Value> value;  // nullopt: the document has no such item
    bool holds;
  } cases[] = {
      {C::kEqual, "40", Value::Number(40), true},
      {C::kEqual, "4e1", Value::Number(40), true},
      {C::kEqual, "40", Value::Text("40"), true},
      {C::kEqual, "-0", Value::Number(0), true},
      {C::kEqual, "40x", Value::Number(40), false},
      {C::kLess, "100", Value::Number(99.5), true},
      {C::kLess, "100", Value::Number(100), false},
      {C::kLessEqual, "100", Value::Number(100), true},
      {C::kGreater, "1e3", Value::Number(1000.5), true},
      {C::kGreaterEqual, "nan", Value::Number(1), false},
      {C::kLess, "100", Value::Text("5"), false},  // texts by collation: "5" after "100"
      {C::kEqual, "2026-03-01T11:00:00+01:00", TimeValue("2026-03-01T10:00:00Z"), true},
      {C::kLess, "2026-03-01", TimeValue("2026-02-28T23:59:59Z"), true},
      {C::kGreaterEqual, "2026-03-01", TimeValue("2026-03-01T00:00:00+01:00"), false},
      {C::kEqual, "Émile", Value::Text("E\xCC\x81mile"), true},
      {C::kEqual, "emile", Value::Text("Émile"), false},
      {C::kLess, "b", Value::Text("apple"), true},
      {C::kLess, "b", Value::Text("Banana"), false},
      {C::kGreater, "m", Value::TextList({"apple", "zebra"}), true},
      {C::kNotEqual, "East", Value::Text("West"), true},
      {C::kNotEqual, "East", Value::Text("East"), false},
      {C::kNotEqual, "East", Value::TextList({"West", "East"}), false},
      {C::kNotEqual, "40", Value::Number(40), false},
      {C::kNotEqual, "East", std::nullopt, true},
      {C::kEqual, "East", std::nullopt, false},
      {C::kLess, "10", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Condition condition = Condition::Typed("A", c.op, c.text);
    const Value* value = c.value ? &*c.value : nullptr;
    EXPECT_EQ(condition.Holds(value, *collator), c.holds) << ComparisonSymbol(c.op) << c.text;
  }
  // Quoted on the command line: the text alone, never the number it reads as.
  const Condition text_only{"A", "40", Comparison::kEqual, true};
  const Value forty = Value::Number(40);
  EXPECT_FALSE(text_only.Holds(&forty, *collator));
  EXPECT_TRUE(Condition::Typed("A", Comparison::kEqual, "Open").TextEquality());
  EXPECT_FALSE(Condition::Typed("A", Comparison::kEqual, "2026-01-01").TextEquality());
}

// Several "=" on one item are alternatives; every other condition, and each item, must hold.
TEST(ViewDefinition, EqualitiesOnAnItemAreAlternativesAndTheRestMustAllHold) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  ViewDefinition view = Valid();
  view.selection = {Condition::Typed("Region", Comparison::kEqual, "East"),
                    Condition::Typed("Amount", Comparison::kGreaterEqual, "10"),
                    Condition::Typed("Region", Comparison::kEqual, "West"),
                    Condition::Typed("Amount", Comparison::kLess, "20")};
  auto doc = [](const char* region, double amount) {
    Document d;
    d.items = {{"Region", Value::Text(region)}, {"Amount", Value::Number(amount)}};
    return d;
  };
  EXPECT_TRUE(view.Selects(doc("East", 10), *collator));
  EXPECT_TRUE(view.Selects(doc("West", 19.5), *collator));
  EXPECT_FALSE(view.Selects(doc("North", 15), *collator));
  EXPECT_FALSE(view.Selects(doc("East", 20), *collator));
  EXPECT_FALSE(view.Selects(doc("West", 9), *collator));
}

// A view that only tests texts for equality keeps the record earlier versions read, byte for
// byte; one that compares gets the newer record, which reads back whole.
TEST(ViewDefinition, RecordsKeepTheEarlierFormUnlessTheSelectionCompares) {
  ViewDefinition plain = Valid();
  plain.selection = {{"Status", "Open"}, Condition::Typed("Status", Comparison::kEqual, "Held")};
  const std::string record = EncodeViewRecord(plain);
  EXPECT_EQ(record[0], 1);
  EXPECT_FALSE(plain.ComparesValues());
  ViewDefinition comparing = Valid();
  comparing.selection = {Condition::Typed("Units", Comparison::kEqual, "40"),
                         {"Name", "M", Comparison::kLess, true},
                         Condition::Typed("When", Comparison::kNotEqual, "2026-01-01")};
  const std::string newer = EncodeViewRecord(comparing);
  EXPECT_EQ(newer[0], 2);
  ViewDefinition back;
  ASSERT_FALSE(DecodeViewRecord(newer, &back));
  EXPECT_EQ(back, comparing);
  ASSERT_FALSE(DecodeViewRecord(record, &back));
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace store
