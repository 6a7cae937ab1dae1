#include "store/engine/view_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/iso8601_parser.h"
#include "util/text_list.h"

namespace store {
namespace {

using Bytes = std::string;

Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

Value Time(const char* iso) { return Value::Time(*EncodeTimeDate(*ParseIso8601(iso))); }

// A value of a summary table, as read back from the layout: an absent value is an empty string.
std::vector<Bytes> SummaryValues(const std::string& table) {
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(table.at(at)) |
                               (static_cast<uint8_t>(table.at(at + 1)) << 8));
  };
  EXPECT_EQ(u16(0), table.size());
  const size_t n = u16(2);
  std::vector<Bytes> values;
  size_t at = 4 + 2 * n;
  for (size_t i = 0; i < n; ++i) {
    values.push_back(table.substr(at, u16(4 + 2 * i)));
    at += values.back().size();
  }
  EXPECT_EQ(at, table.size());
  return values;
}

class ViewEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Collator::Create(&collator_)); }

  std::vector<ViewEntry> Entries(const ViewDefinition& view, const Document& doc) const {
    return ViewEntriesFor(view, doc, *collator_);
  }

  // The document numbers in view order of one document entry per document (no categories).
  std::vector<uint32_t> Order(const ViewDefinition& view, const std::vector<Document>& docs) const {
    std::vector<std::pair<std::string, uint32_t>> keyed;
    for (const Document& doc : docs) {
      for (const ViewEntry& e : Entries(view, doc)) {
        if (e.level == 0) keyed.emplace_back(e.key, doc.id);
      }
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> ids;
    for (const auto& [key, id] : keyed) ids.push_back(id);
    return ids;
  }

  // Documents numbered 1, 2, ... each with the given value of item "v" (null: no item).
  static std::vector<Document> Numbered(const std::vector<std::optional<Value>>& values) {
    std::vector<Document> docs;
    for (size_t i = 0; i < values.size(); ++i) {
      Document doc;
      doc.id = static_cast<uint32_t>(i + 1);
      if (values[i]) doc.items.push_back({"v", *values[i]});
      docs.push_back(doc);
    }
    return docs;
  }

  static ViewDefinition OneColumn(bool descending = false) {
    ViewDefinition view;
    view.name = "v";
    view.columns = {{"v", false, descending}};
    return view;
  }

  std::unique_ptr<Collator> collator_;
};

TEST_F(ViewEntriesTest, CategoryAndDocumentEntryBytes) {
  ViewDefinition view;
  view.name = "By region";
  view.columns = {{"Region", true, false}, {"Amount", false, false}, {"Customer", false, false}};
  Document doc;
  doc.id = 0x01020304;
  doc.items = {{"Customer", Value::Text("Smith")},
               {"Amount", Value::Number(12)},
               {"Region", Value::Text("East")}};

  const auto entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 2u);
  const ViewEntry& category = entries[0];
  const ViewEntry& document = entries[1];
  EXPECT_EQ(category.level, 1);
  EXPECT_EQ(category.summary, B({12, 0, 1, 0, 6, 0, 0x00, 0x05, 'E', 'a', 's', 't'}));
  EXPECT_EQ(document.level, 0);
  EXPECT_EQ(document.summary, B({25,   0,    2,   0,   10,  0,   7,  0,              // header
                                 0x00, 0x03, 0,   0,   0,   0,   0,  0, 0x28, 0x40,  // 12.0
                                 0x00, 0x05, 'S', 'm', 'i', 't', 'h'}));             // Smith
  // The category key is a strict prefix of the document's, which ends in its number.
  ASSERT_LT(category.key.size(), document.key.size());
  EXPECT_EQ(document.key.compare(0, category.key.size(), category.key), 0);
  EXPECT_EQ(document.key.substr(document.key.size() - 4), B({1, 2, 3, 4}));
}

TEST_F(ViewEntriesTest, SummaryTablesForEmptyAndAbsentValues) {
  // Every column categorized: the document entry's table has no values.
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Region", true, false}};
  Document doc;
  doc.id = 5;
  auto entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].summary, B({6, 0, 1, 0, 0, 0}));  // the empty category
  EXPECT_EQ(entries[1].summary, B({4, 0, 0, 0}));

  // A missing plain item is a zero length with no bytes; an empty text still has its type code.
  view.columns = {{"a", false, false}, {"b", false, false}, {"c", false, false}};
  doc.items = {{"b", Value::Text("")}, {"c", Value::TextList({"x", "y"})}};
  entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].summary, B({4 + 6 + 2 + 10, 0,    3, 0, 0, 0, 2, 0, 10,  0,       // header
                                   0x00,           0x05,                                 // ""
                                   0x01,           0x05, 2, 0, 1, 0, 1, 0, 'x', 'y'}));  // [x, y]
}

TEST_F(ViewEntriesTest, TimeDateSummaryHoldsItsEightBytes) {
  ViewDefinition view = OneColumn();
  Document doc;
  doc.items = {{"v", Time("2026-12-22T11:06:57+01:00")}};
  const auto entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 1u);
  const auto values = SummaryValues(entries[0].summary);
  ASSERT_EQ(values.size(), 1u);
  const auto& t = doc.items[0].value.timedate;
  EXPECT_EQ(values[0], B({0x00, 0x04}) + Bytes(t.begin(), t.end()));
}

// One column of each kind of value, and of kinds mixed: the documents' order in the view. Ties go
// by document number.
TEST_F(ViewEntriesTest, OneColumnSortsEachKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    bool descending;
    std::vector<std::optional<Value>> values;
    std::vector<uint32_t> order;
  } cases[] = {
      {"numbers numerically, -0 tying with 0, NaN last",
       false,
       {Value::Number(3), Value::Number(-1e300), Value::Number(nan), Value::Number(0.5),
        Value::Number(-0.0), Value::Number(-inf), Value::Number(inf), Value::Number(-2.5),
        Value::Number(0), Value::Number(-std::numeric_limits<double>::denorm_min())},
       {6, 2, 8, 10, 5, 9, 4, 1, 7, 3}},
      {"time/dates as instants across zones, a time of day first",
       false,
       {Time("2026-12-22T10:30:00Z"), Time("2026-12-22T11:00:00+01:00"), Time("2026-12-22"),
        Time("08:30:00"), Time("2026-12-22T09:30:00-01:30")},
       {4, 3, 2, 1, 5}},
      {"absent, then numbers, time/dates, texts; an empty list before every text",
       false,
       {Value::Text("a"), Time("0001-01-01"), std::nullopt, Value::Number(1e308), Value::Text(""),
        Value::TextList({})},
       {3, 4, 2, 6, 5, 1}},
      {"texts by collation",
       false,
       {Value::Text("Emma"), Value::Text("banana"), Value::Text("Émile"), Value::Text("Apple"),
        Value::Text("Emil"), Value::Text("apple")},
       {6, 4, 2, 5, 3, 1}},
      // A text equals a one-entry list ("a" and ["a"] tie, so by number); a list sorts before the
      // longer lists it begins; ["a", "b"] before "ab" since entries compare whole.
      {"text lists entry by entry",
       false,
       {Value::TextList({"b"}), Value::TextList({"a", "b"}), Value::Text("a"),
        Value::TextList({"a"}), Value::TextList({"a", "a"}), Value::Text("ab")},
       {3, 4, 5, 2, 6, 1}},
      {"descending reverses each kind",
       true,
       {Value::Number(1), Value::Text("b"), std::nullopt, Value::Number(-1), Value::Text("a"),
        Time("2026-12-22"), Value::TextList({"a", "b"})},
       {2, 7, 5, 6, 1, 4, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Order(OneColumn(c.descending), Numbered(c.values)), c.order) << c.what;
  }
}

TEST_F(ViewEntriesTest, LaterColumnsBreakTiesAndDescendingAppliesPerColumn) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"a", false, false}, {"b", false, true}};
  std::vector<Document> docs(4);
  docs[0] = {1, {{"a", Value::Text("x")}, {"b", Value::Number(1)}}};
  docs[1] = {2, {{"a", Value::Text("x")}, {"b", Value::Number(2)}}};
  docs[2] = {3, {{"a", Value::Text("w")}, {"b", Value::Number(0)}}};
  docs[3] = {4, {{"a", Value::Text("x")}}};
  // An absent value sorts first ascending, so last descending.
  EXPECT_EQ(Order(view, docs), (std::vector<uint32_t>{3, 2, 1, 4}));
}

TEST_F(ViewEntriesTest, TextListCategoryFilesUnderEachDistinctEntry) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Tags", true, false}, {"Title", false, false}};
  Document doc;
  doc.id = 9;
  doc.items = {{"Tags", Value::TextList({"red", "blue", "red"})}, {"Title", Value::Text("T")}};
  const auto entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 4u);
  std::vector<std::string> categories;
  for (const ViewEntry& e : entries) {
    if (e.level == 1) {
      const auto values = SummaryValues(e.summary);
      ASSERT_EQ(values.size(), 1u);
      categories.push_back(values[0]);
    } else {
      EXPECT_EQ(SummaryValues(e.summary), std::vector<Bytes>{B({0, 5, 'T'})});
    }
  }
  // The category value of a list entry is that entry as a text.
  EXPECT_EQ(categories,
            (std::vector<std::string>{B({0, 5, 'r', 'e', 'd'}), B({0, 5, 'b', 'l', 'u', 'e'})}));
  // Each document entry sits under its own category entry.
  EXPECT_EQ(entries[1].key.compare(0, entries[0].key.size(), entries[0].key), 0);
  EXPECT_EQ(entries[3].key.compare(0, entries[2].key.size(), entries[2].key), 0);
}

TEST_F(ViewEntriesTest, NestedCategoriesShareOuterEntries) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Region", true, false}, {"Tags", true, true}, {"Amount", false, false}};
  Document doc;
  doc.id = 3;
  doc.items = {{"Region", Value::Text("East")},
               {"Tags", Value::TextList({"a", "b"})},
               {"Amount", Value::Number(1)}};
  const auto entries = Entries(view, doc);
  // East once; under it a and b, each with the document.
  ASSERT_EQ(entries.size(), 5u);
  std::vector<int> levels;
  for (const ViewEntry& e : entries) levels.push_back(e.level);
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 0, 2, 0}));
  // A level-2 category holds an empty outer value, then its own.
  EXPECT_EQ(SummaryValues(entries[1].summary), (std::vector<Bytes>{"", B({0, 5, 'a'})}));
  EXPECT_EQ(entries[1].summary.size(), 4u + 4 + 3);
  // Tags descending: b sorts before a.
  EXPECT_LT(entries[3].key, entries[1].key);
  for (const ViewEntry& e : entries) {
    EXPECT_EQ(e.key.compare(0, entries[0].key.size(), entries[0].key), 0);
    if (e.level != 1) {
      EXPECT_GT(e.key.size(), entries[0].key.size());
    }
  }
}

TEST_F(ViewEntriesTest, CategoryCombinationsBoundsTheDocumentEntries) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"a", true, false}, {"b", true, false}, {"c", true, false}, {"d", false, false}};
  Document doc{1,
               {{"a", Value::TextList({"x", "y", "x"})},
                {"b", Value::TextList({"1", "2"})},
                {"c", Value::Number(4)},
                {"d", Value::TextList({"p", "q", "r", "s"})}}};  // plain: no multiplying
  EXPECT_EQ(CategoryCombinations(view, doc), 6u);
  size_t document_entries = 0;
  for (const ViewEntry& e : Entries(view, doc)) document_entries += e.level == 0;
  EXPECT_EQ(document_entries, 4u);  // x and y are distinct, the second x is not
  EXPECT_EQ(CategoryCombinations(view, Document{}), 1u);
}

TEST_F(ViewEntriesTest, MissingOrEmptyCategoryItemFilesUnderTheEmptyCategory) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Region", true, false}, {"Amount", false, false}};
  Document missing{1, {{"Amount", Value::Number(1)}}};
  Document empty_list{2, {{"Region", Value::TextList({})}, {"Amount", Value::Number(2)}}};
  Document east{3, {{"Region", Value::Text("East")}, {"Amount", Value::Number(3)}}};
  const auto a = Entries(view, missing);
  const auto b = Entries(view, empty_list);
  const auto c = Entries(view, east);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].key, b[0].key);
  EXPECT_EQ(a[0].summary, B({6, 0, 1, 0, 0, 0}));
  EXPECT_LT(a[0].key, c[0].key);  // the empty category comes first
}

TEST_F(ViewEntriesTest, SelectionDecidesWhetherThereAreEntries) {
  ViewDefinition view = OneColumn();
  view.selection = {{"Form", "Order"}, {"Form", "Invoice"}, {"State", "open"}};
  Document order{1, {{"Form", Value::Text("Order")}, {"State", Value::TextList({"x", "open"})}}};
  Document invoice{2, {{"Form", Value::Text("Invoice")}, {"State", Value::Text("open")}}};
  Document closed{3, {{"Form", Value::Text("Order")}, {"State", Value::Text("closed")}}};
  Document other{4, {{"Form", Value::Text("Memo")}, {"State", Value::Text("open")}}};
  Document no_form{5, {{"State", Value::Text("open")}}};
  EXPECT_EQ(Entries(view, order).size(), 1u);
  EXPECT_EQ(Entries(view, invoice).size(), 1u);
  EXPECT_TRUE(Entries(view, closed).empty());
  EXPECT_TRUE(Entries(view, other).empty());
  EXPECT_TRUE(Entries(view, no_form).empty());
}

TEST_F(ViewEntriesTest, SelectionTakesEverySpellingThatSortsAsTheText) {
  ViewDefinition view = OneColumn();
  view.selection = {{"k",
                     "\xC3\xA9"
                     "clair"}};  // é precomposed
  const auto selected = [&](Value value) {
    return !Entries(view, Document{1, {{"k", std::move(value)}}}).empty();
  };
  EXPECT_TRUE(
      selected(Value::Text("\xC3\xA9"
                           "clair")));
  EXPECT_TRUE(
      selected(Value::Text("e\xCC\x81"
                           "clair")));  // e and a combining acute accent
  EXPECT_TRUE(selected(Value::TextList({"x",
                                        "e\xCC\x81"
                                        "clair"})));
  EXPECT_FALSE(selected(Value::Text("eclair")));  // accents still count
  EXPECT_FALSE(
      selected(Value::Text("\xC3\x89"
                           "clair")));  // and so does case
}

TEST_F(ViewEntriesTest, LongValuesAreCutToFitTheTable) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {
      {"n", false, false}, {"long", false, false}, {"short", false, false}, {"list", false, false}};
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  std::vector<std::string> long_list(30000, "entry");
  Document doc{1,
               {{"n", Value::Number(7)},
                {"long", Value::Text(long_text)},
                {"short", Value::Text("kept")},
                {"list", Value::TextList(long_list)}}};
  const auto entries = Entries(view, doc);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& table = entries[0].summary;
  EXPECT_LE(table.size(), kMaxSummaryBytes);
  EXPECT_GT(table.size(), kMaxSummaryBytes - 8);  // cut no more than needed
  const auto values = SummaryValues(table);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].size(), 10u);
  EXPECT_EQ(values[2], B({0, 5}) + "kept");
  // The text is cut between characters.
  const std::string text = values[1].substr(2);
  EXPECT_EQ(text.size() % 2, 0u);
  EXPECT_EQ(text, long_text.substr(0, text.size()));
  EXPECT_GT(text.size(), 20000u);
  // The list keeps whole entries from its start, in a valid encoding.
  const std::string list = values[3].substr(2);
  ASSERT_TRUE(util::TextListIsValid(list));
  const auto* data = reinterpret_cast<const uint8_t*>(list.data());
  const uint16_t count = static_cast<uint16_t>(data[0] | (data[1] << 8));
  EXPECT_GT(count, 1000u);
  for (uint16_t i = 0; i < count; ++i) {
    const char* entry;
    uint16_t length;
    ASSERT_TRUE(util::TextListAt(data, i, &entry, &length));
    ASSERT_LE(length, 5u);
    EXPECT_EQ(std::string(entry, length), std::string("entry").substr(0, length));
  }
}

// Documents one after another through one maker, as a build's worker makes them: each gets what
// a maker of its own gives, whatever the documents before it left in the maker's buffers (more
// entries, longer keys, other kinds in the same column, lists long and short).
TEST_F(ViewEntriesTest, AMakerUsedAgainGivesWhatAFreshOneGives) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Tags", true, false}, {"Region", true, true}, {"Amount", false, false}};
  std::vector<std::string> long_list;
  for (int i = 0; i < 40; ++i) long_list.push_back("tag " + std::to_string(i % 23));
  const std::vector<Document> docs = {
      {1, {{"Tags", Value::TextList({"red", "blue", "red"})}, {"Region", Value::Text("North")}}},
      {2, {{"Tags", Value::Text("a long text, far longer than any short string's own buffer")}}},
      {3, {{"Tags", Value::TextList(long_list)}, {"Amount", Value::Number(4)}}},
      {4, {}},
      {5, {{"Tags", Value::TextList({})}, {"Region", Value::TextList({"x", "y", "x"})}}},
      {6, {{"Tags", Value::Number(7)}, {"Region", Time("2026-12-22")}}},
      {7, {{"Tags", Value::TextList({"e\xCC\x81", "\xC3\xA9"})}, {"Amount", Value::Text("z")}}},
  };
  for (const ViewDefinition& v : {view, OneColumn()}) {
    ViewEntryMaker maker;
    for (int round = 0; round < 2; ++round) {
      for (const Document& doc : docs) {
        const std::vector<ViewEntry> fresh = ViewEntriesFor(v, doc, *collator_);
        const std::span<const ViewEntry> made = maker.Make(v, doc, *collator_);
        ASSERT_EQ(made.size(), fresh.size()) << doc.id;
        for (size_t i = 0; i < made.size(); ++i) {
          EXPECT_EQ(made[i].key, fresh[i].key) << doc.id << " " << i;
          EXPECT_EQ(made[i].summary, fresh[i].summary) << doc.id << " " << i;
          EXPECT_EQ(made[i].level, fresh[i].level) << doc.id << " " << i;
        }
      }
    }
  }
}

// A long list is told apart through a set rather than entry by entry: each distinct entry once,
// in the order of its first appearance, canonically equivalent spellings as one.
TEST_F(ViewEntriesTest, ALongListCategoryFilesUnderEachDistinctEntryOnce) {
  ViewDefinition view;
  view.name = "v";
  view.columns = {{"Tags", true, false}};
  std::vector<std::string> list;
  for (int i = 0; i < 30; ++i)
    list.push_back(i % 2 ? "\xC3\xA9" + std::to_string(i % 7)
                         : "e\xCC\x81" + std::to_string(i % 7));
  Document doc{3, {{"Tags", Value::TextList(list)}}};
  std::vector<std::string> categories;
  for (const ViewEntry& e : Entries(view, doc)) {
    if (e.level == 1) categories.push_back(SummaryValues(e.summary).at(0));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) expected.push_back(B({0, 5}) + list[i]);
  EXPECT_EQ(categories, expected);
}

}  // namespace
}  // namespace store
