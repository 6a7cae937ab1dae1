// A database made before time/dates kept milliseconds (data/made-before-milliseconds.db, made by
// docdb at that time and never changed since): it lists byte for byte as it did then, and once a
// writer has rebuilt its indexes under today's rules it takes milliseconds and zoned times of day
// in their order beside the values it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
