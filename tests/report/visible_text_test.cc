// What a terminal is shown of a stored text: each control character one '?', every other byte as
// it was, at the edges of the C0 and C1 ranges above all.
#include "report/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShowControlsVisiblyTest, EachControlIsOneQuestionMarkAndAllElseStays) {
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {std::string("a\0b", 3), "a?b"},
      {"\x1F\x20", "? "},                        // the last C0 control, then a space
      {"~\x7F", "~?"},                           // DEL
      {"\xC2\x80", "?"},                         // U+0080, the first C1 control
      {"\xC2\x9B[2J", "?[2J"},                   // U+009B, an escape sequence in one character
      {"\xC2\x9F", "?"},                         // U+009F, the last C1 control
      {"\xC2\xA0", "\xC2\xA0"},                  // U+00A0, the no-break space after them
      {"\xC2\x7F", "\xC2?"},                     // a lead byte before DEL is no C1 control
      {"\xC3\x80\xC3\x9F", "\xC3\x80\xC3\x9F"},  // À and ß: the same second bytes, other leads
      {"x\xC2", "x\xC2"},                        // a lead byte with nothing after it
  };
  for (const Case& c : cases) {
    std::string text = c.stored;
    text.resize(ShowControlsVisibly(text.data(), text.size()));
    EXPECT_EQ(text, c.shown) << ::testing::PrintToString(c.stored);
  }
}

}  // namespace
