// Databases made by earlier versions of docdb and never changed since (data/made-before-*.db):
// each lists byte for byte as it did then, and once a writer has rebuilt its indexes under
// today's rules it lists by them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text = "\r\n";
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text + "\r\nProgram completed successfully.\r\n";
}

TEST(EarlierDatabaseTest, ListsAsBeforeAndTakesMillisecondsBesideItsValues) {
  TempDir dir;
  const std::string db = dir.File("earlier.db");
  fs::copy_file(fs::path(__FILE__).parent_path() / "data" / "made-before-milliseconds.db", db);

  // As that version listed it.
  EXPECT_EQ(
      RunProcess(VIEWLIST_BIN, {db, "when"}).out,
      Lines({"CATEGORY: 0001-01-01 00:00:00 +23:59    ", "3    0001-01-01    00:00:00    ",
             "CATEGORY: 2026-12-22 10:06:57 +00:00    ", "2    2025-01-01    23:59:59.99    ",
             "CATEGORY: 2026-12-22 11:06:57.25 +01:00    ", "1    2026-12-22    08:30:00.50    ",
             "CATEGORY: 9999-12-31 23:59:59.99 -23:59    ", "4    9999-12-31    08:30:00.01    "}));
  const std::string by_time_before = Lines({
      "00:00:00    3    0001-01-01 00:00:00 +23:59    ",
      "08:30:00.01    4    9999-12-31 23:59:59.99 -23:59    ",
      "08:30:00.50    1    2026-12-22 11:06:57.25 +01:00    ",
      "23:59:59.99    2    2026-12-22 10:06:57 +00:00    ",
  });
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "at"}).out, by_time_before);

  const std::string added =
      R"({"n": 5, "When": {"$time": "2026-12-22T10:06:57.125Z"}, "At": {"$time": "08:30:00.505"}})"
      "\n"
      R"({"n": 6, "When": {"$time": "2026-12-22T11:06:57+01:00"}, "At": {"$time": "07:30-01"}})"
      "\n";
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, added).exit_code, 0);
  EXPECT_EQ(
      RunProcess(VIEWLIST_BIN, {db, "when"}).out,
      Lines({"CATEGORY: 0001-01-01 00:00:00 +23:59    ", "3    0001-01-01    00:00:00    ",
             "CATEGORY: 2026-12-22 10:06:57 +00:00    ",  // 2 and 6: one instant
             "2    2025-01-01    23:59:59.99    ", "6      *  07:30:00 -01:00    ",
             "CATEGORY: 2026-12-22 10:06:57.125 +00:00    ", "5      *  08:30:00.505    ",
             "CATEGORY: 2026-12-22 11:06:57.25 +01:00    ", "1    2026-12-22    08:30:00.50    ",
             "CATEGORY: 9999-12-31 23:59:59.99 -23:59    ", "4    9999-12-31    08:30:00.01    "}));
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "at"}).out,
            Lines({
                "00:00:00    3    0001-01-01 00:00:00 +23:59    ",
                "07:30:00 -01:00    6    2026-12-22 11:06:57 +01:00    ",  // 08:30 UTC
                "08:30:00.01    4    9999-12-31 23:59:59.99 -23:59    ",
                "08:30:00.50    1    2026-12-22 11:06:57.25 +01:00    ",
                "08:30:00.505    5    2026-12-22 10:06:57.125 +00:00    ",
                "23:59:59.99    2    2026-12-22 10:06:57 +00:00    ",
            }));
  const std::string exported = RunProcess(DOCDB_BIN, {"export", db}).out;
  EXPECT_NE(exported.find(R"("When": {"$time": "2026-12-22T10:06:57.125Z"}, )"
                          R"("At": {"$time": "08:30:00.505"})"),
            std::string::npos)
      << exported;
  EXPECT_NE(exported.find(R"("At": {"$time": "07:30:00-01:00"})"), std::string::npos) << exported;
}

// Made before canonically equivalent spellings were one text: its index holds them apart, and so
// its listings do until the first write rebuilds them together. Its documents are café, café as
// e and an accent, Việt with its marks in the letter and in the other order, Cafe, 한 as the
// syllable and as jamo, numbered 1 to 7; view Places is categorized by the place, Sorted sorted
// by it, and "Cafés" (the e and its accent apart) selects Place=café (likewise).
TEST(EarlierDatabaseTest, ListsEquivalentSpellingsApartUntilTheFirstWriteRebuilds) {
  TempDir dir;
  const std::string db = dir.File("earlier.db");
  fs::copy_file(fs::path(__FILE__).parent_path() / "data" / "made-before-equivalent-spellings.db",
                db);
  const std::string cafe = "Caf\xC3\xA9", cafe_apart = "Cafe\xCC\x81";
  const std::string viet = "Vi\xE1\xBB\x87t", viet_apart = "Vie\xCC\x82\xCC\xA3t";
  const std::string han = "\xED\x95\x9C", han_jamo = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";
  const auto category = [](const std::string& text) { return "CATEGORY: " + text + "    "; };
  const auto lines = [](const std::vector<std::string>& lines) {
    std::string text = "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text + "\r\nProgram completed successfully.\r\n";
  };

  // As that version listed it; only the view's name is found in either spelling, as names are
  // matched when asked, not stored.
  const std::string places_before =
      lines({category("Cafe"), "5    ", category(cafe_apart), "2    ", category(cafe), "1    ",
             category(viet_apart), "4    ", category(viet), "3    ", category(han_jamo), "7    ",
             category(han), "6    "});
  const std::string sorted_before = lines(
      {"Cafe    5    ", cafe_apart + "    2    ", cafe + "    1    ", viet_apart + "    4    ",
       viet + "    3    ", han_jamo + "    7    ", han + "    6    "});
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "Places"}).out, places_before);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "Sorted"}).out, sorted_before);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, cafe + "s"}).out, lines({"1    ", "2    "}));
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "Places"}).out,
            places_before);  // readers rebuild nothing

  // The first write rebuilds every index: one category per text, shown as its lowest numbered
  // document spells it, and a new spelling joins its text.
  const std::string added = "{\"$id\": 8, \"Place\": \"Vie\\u0323\\u0302t\", \"N\": 8}\n";
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, added).exit_code, 0);
  const std::string viet_third = "Vie\xCC\xA3\xCC\x82t";
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "Places"}).out,
            lines({category("Cafe"), "5    ", category(cafe), "1    ", "2    ", category(viet),
                   "3    ", "4    ", "8    ", category(han), "6    ", "7    "}));
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "Sorted"}).out,
            lines({"Cafe    5    ", cafe + "    1    ", cafe_apart + "    2    ",
                   viet + "    3    ", viet_apart + "    4    ", viet_third + "    8    ",
                   han + "    6    ", han_jamo + "    7    "}));
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, cafe + "s"}).out, lines({"1    ", "2    "}));
  // The stored texts kept their bytes.
  const std::string exported = RunProcess(DOCDB_BIN, {"export", db}).out;
  EXPECT_NE(exported.find("\"Place\": \"" + cafe_apart + "\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Place\": \"" + han_jamo + "\""), std::string::npos) << exported;
}

}  // namespace
