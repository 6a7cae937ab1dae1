#include "store/view_definition.h"

#include <gtest/gtest.h>

#include "store/engine/collation.h"

namespace store {
namespace {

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
  ViewDefinition edge = Valid();
  edge.name.assign(255, 'n');
  edge.columns.assign(kMaxColumns, Column{"x", false, false});
  EXPECT_FALSE(edge.Validate());
}

TEST(ViewDefinition, AnswersNameAndAliasesIgnoringCase) {
  ViewDefinition view = ViewDefinition::WithTitle("Straße Orders|ÉTÉ|by-region");
  EXPECT_TRUE(view.Answers("Straße Orders"));
  EXPECT_TRUE(view.Answers("STRASSE ORDERS"));  // full case folding: ß folds to ss
  EXPECT_TRUE(view.Answers("straße orders"));
  EXPECT_TRUE(view.Answers("été"));
  EXPECT_TRUE(view.Answers("BY-REGION"));
  EXPECT_FALSE(view.Answers("ete"));  // accents are not case
  EXPECT_FALSE(view.Answers("Straße"));
  EXPECT_FALSE(view.Answers(""));
  EXPECT_TRUE(view.Answers("  by-region "));  // trimmed as names are when defined
  EXPECT_FALSE(view.Answers("   "));
}

TEST(ViewDefinition, EmptySelectionSelectsEverything) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  EXPECT_TRUE(Valid().Selects(Document{}, *collator));
}

}  // namespace
}  // namespace store
