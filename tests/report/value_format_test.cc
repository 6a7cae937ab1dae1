// One entry's line: values in their places, the cut of long values, empty values, unknown type
// codes, text lists, the message for more than 20 values, damaged tables and failing renderers.
#include "report/value_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/status.h"
#include "entry_bytes.h"

namespace {

using namespace entry_bytes;

std::string Repeat(const std::string& part, int times) {
  std::string whole;
  for (int i = 0; i < times; ++i) whole += part;
  return whole;
}

class PrintEntryValuesTest : public CapturedConsole {
 protected:
  Status Print(const std::string& table) { return PrintEntryValues(Bytes(table)); }
};

TEST_F(PrintEntryValuesTest, RendersEachKindFollowedByFourSpaces) {
  ASSERT_EQ(Print(Table({Number(3.5), Text("abc"), kEmpty, List({"x", "y"})})), kStatusOk);
  EXPECT_EQ(out, "3.5    abc      *  x,y    \r\n");
}

TEST_F(PrintEntryValuesTest, RendersTimeDatesEmptyListsAndUnknownTypes) {
  ASSERT_EQ(Print(Table({Date(2026, 12, 22), List({}), Typed(0x0777, "zz"), Text("after")})),
            kStatusOk);
  EXPECT_EQ(out, "2026-12-22            after    \r\n");
}

TEST_F(PrintEntryValuesTest, EmptyTablesAndEmptyValues) {
  ASSERT_EQ(Print(Table({})), kStatusOk);
  ASSERT_EQ(Print(Table({kEmpty, kEmpty})), kStatusOk);
  ASSERT_EQ(Print(Table({Text(""), kEmpty, Number(-0.0)})), kStatusOk);
  EXPECT_EQ(out, "\r\n  *    *  \r\n      *  0    \r\n");
}

TEST_F(PrintEntryValuesTest, LongTextsShowAtMost97BytesAndTheNextValueStaysInPlace) {
  const std::string a97(97, 'a'), b97(97, 'b'), c150(150, 'c');
  ASSERT_EQ(Print(Table({Text(a97), Number(1)})), kStatusOk);
  ASSERT_EQ(Print(Table({Text(b97 + "B"), Number(2)})), kStatusOk);
  ASSERT_EQ(Print(Table({Text(c150), Number(3)})), kStatusOk);
  EXPECT_EQ(out,
            a97 + "    1    \r\n" + b97 + "    2    \r\n" + std::string(97, 'c') + "    3    \r\n");
}

TEST_F(PrintEntryValuesTest, LongTextsAreCutBackToTheirLastWholeCharacter) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {Repeat("\xF0\x9F\x98\x80", 40), Repeat("\xF0\x9F\x98\x80", 24)},  // 96 of 97 bytes
      {Repeat("\xC3\xA9", 600), Repeat("\xC3\xA9", 48)},
      {std::string(96, 'a') + "\xC3\xA9", std::string(96, 'a')},
      {std::string(95, 'a') + "\xF0\x9F\x98\x80", std::string(95, 'a')},
      {std::string(95, 'a') + "\xC3\xA9", std::string(95, 'a') + "\xC3\xA9"},  // fits whole
      {std::string(150, '\x80'), std::string(97, '\x80')},  // never UTF-8: cut at 97 exactly
  };
  for (const Case& c : cases) {
    out.clear();
    ASSERT_EQ(Print(Table({Text(c.text), Number(1)})), kStatusOk);
    EXPECT_EQ(out, c.shown + "    1    \r\n") << c.text.size();
  }
}

TEST_F(PrintEntryValuesTest, MoreThanTwentyValuesPrintsTheFirstTwentyFromTheirPlaces) {
  std::vector<std::string> values;
  std::string expected = "Summary contains 21 items - only printing the first 20 items\r\n";
  for (int i = 1; i <= 21; ++i) {
    values.push_back(i == 5 ? kEmpty : Number(i));
    if (i <= 20) expected += i == 5 ? "  *  " : std::to_string(i) + "    ";
  }
  expected += "\r\n";
  ASSERT_EQ(Print(Table(values)), kStatusOk);
  EXPECT_EQ(out, expected);
}

TEST_F(PrintEntryValuesTest, TextsPassLineEndsThroughTheStream) {
  ASSERT_EQ(Print(Table({Text("a\nb\rc")})), kStatusOk);
  EXPECT_EQ(out, "a\r\nb\rc    \r\n");
}

TEST_F(PrintEntryValuesTest, OnATerminalControlCharactersShowAsQuestionMarks) {
  const std::string stored =
      "\x1B]0;title\x07\x1B[31mred\tb\nc\rd\x7F\xC2\x9B"
      "2J\xC3\xA9";
  const std::string table =
      Table({Text(stored), List({"x\ny", "\x1B"}), Text(std::string("a\0b", 3)), Number(1)});
  ConsoleUseMemory(&out, true);
  ASSERT_EQ(Print(table), kStatusOk);
  EXPECT_EQ(out, "?]0;title??[31mred?b?c?d??2J\xC3\xA9    x?y,?    a    1    \r\n");
  std::string piped;
  ConsoleUseMemory(&piped);
  ASSERT_EQ(Print(table), kStatusOk);
  EXPECT_EQ(piped,
            "\x1B]0;title\x07\x1B[31mred\tb\r\nc\rd\x7F\xC2\x9B"
            "2J\xC3\xA9    x\r\ny,\x1B    a    1    \r\n");
}

TEST_F(PrintEntryValuesTest, FailingTimeDateEndsTheLineUnfinished) {
  EXPECT_EQ(Print(Table({Text("before"), BadDate(), Text("after")})), kStatusBadTimeDate);
  EXPECT_EQ(out, "before    ");
}

TEST_F(PrintEntryValuesTest, DamagedTablesPrintNothing) {
  const std::string good = Table({Text("abc"), Number(1)});
  std::string lengths_too_long = good;
  lengths_too_long[4] = 6;  // "abc" claims 6 bytes: the values no longer fit the table
  std::string short_table = good;
  short_table[0] = 7;  // below 4 + 2N
  std::string one_byte = U16(4 + 2 + 1) + U16(1) + U16(1) + "x";
  struct Case {
    const char* what;
    std::string table;
  } cases[] = {
      {"value lengths past the table length", lengths_too_long},
      {"table length below its lengths", short_table},
      {"a value of one byte", one_byte},
      {"a number of the wrong length", Table({Typed(kTypeNumber, "1234")})},
      {"a time/date of the wrong length", Table({Typed(kTypeTimeDate, "123456789")})},
      {"a malformed text list", Table({Typed(kTypeTextList, U16(3) + U16(1))})},
      {"damage after values that print", Table({Text("a"), Number(2), Typed(kTypeNumber, "12")})},
      {"damage after a failing time/date", Table({Text("a"), BadDate(), Typed(kTypeNumber, "1")})},
      {"a value past 20 outside the table",
       [] {
         std::vector<std::string> values(21, Number(1));
         std::string t = Table(values);
         t[4 + 2 * 20] = 40;  // the 21st length
         return t;
       }()},
  };
  for (const Case& c : cases) {
    out.clear();
    EXPECT_EQ(Print(c.table), kStatusDamagedEntry) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
}

TEST(JoinTextListTest, JoinsWithCommasAndCutsWhatDoesNotFit) {
  struct Case {
    std::vector<std::string> entries;
    std::string joined;
  } cases[] = {
      {{}, ""},
      {{"x"}, "x"},
      {{"x", "", "yz"}, "x,,yz"},
      {{std::string(60, 'a'), std::string(60, 'b')},
       std::string(60, 'a') + "," + std::string(38, 'b')},
      {{std::string(99, 'a'), "b"}, std::string(99, 'a')},
      {{std::string(98, 'a'), "b"}, std::string(98, 'a') + ","},
      // A character the room would split is left out whole, and nothing follows it.
      {{std::string(97, 'a'), "\xC3\xA9", "b"}, std::string(97, 'a') + ","},
      {{Repeat("\xC3\xA9", 60), "b"}, Repeat("\xC3\xA9", 49)},
      {std::vector<std::string>(300, "q"),
       [] {
         std::string s = "q";
         while (s.size() < 99) s += s.size() % 2 ? "," : "q";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    const std::string list = List(c.entries).substr(2);
    char text[kValueTextSize + 8];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(JoinTextList(Bytes(list), text), kStatusOk);
    EXPECT_EQ(std::string(text), c.joined);
    EXPECT_EQ(text[kValueTextSize], '#');  // nothing written past the buffer
  }
}

// Texts are copied and looked at in whole 8-byte words where the bytes after them can be read, and
// byte by byte where they cannot (the last value of a table, a list's last entry): a zero byte,
// a line feed, a carriage return or a tab at any place of texts of every length up to three
// words must come out as the stream always printed them, in a text and in a list, last in its
// table or not, into a pipe and on a terminal.
TEST_F(PrintEntryValuesTest, ZerosAndLineEndsAtEveryPlaceOfShortTexts) {
  // What the stream prints of a text: up to its first zero byte, then on a terminal control
  // characters as '?', else each line feed as CR LF.
  const auto shown = [](std::string text, bool terminal) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    for (char c : text) {
      if (terminal && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
        out += '?';
      } else if (!terminal && c == '\n') {
        out += "\r\n";
      } else {
        out += c;
      }
    }
    return out;
  };
  for (bool terminal : {false, true}) {
    for (size_t length = 0; length <= 24; ++length) {
      for (size_t place = 0; place <= length; ++place) {
        for (char special : {'\n', '\0', '\r', '\t', '\x0B'}) {
          std::string text(length, 'a');
          for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
          if (place < length) text[place] = special;
          const std::string s = shown(text, terminal);
          const struct {
            std::string table, line;
          } cases[] = {
              {Table({Text(text)}), s + "    \r\n"},
              {Table({Text(text), Number(1)}), s + "    1    \r\n"},
              // Followed by enough bytes to be copied in two whole words whatever its length.
              {Table({Text(text), Text(std::string(20, 'b'))}),
               s + "    " + std::string(20, 'b') + "    \r\n"},
              {Table({List({text}), Text(std::string(20, 'b'))}),
               s + "    " + std::string(20, 'b') + "    \r\n"},
              {Table({List({text})}), s + "    \r\n"},
              {Table({List({"z", text})}), shown("z," + text, terminal) + "    \r\n"},
              {Table({List({text, "z"}), Number(2)}),
               shown(text + ",z", terminal) + "    2    \r\n"},
          };
          for (const auto& c : cases) {
            std::string got;
            ConsoleUseMemory(&got, terminal);
            ASSERT_EQ(Print(c.table), kStatusOk);
            ASSERT_EQ(got, c.line) << "length " << length << ", place " << place << ", byte "
                                   << int{special} << (terminal ? ", terminal" : ", pipe");
          }
        }
      }
    }
  }
}

}  // namespace
