// The SQLite formats side by side: a file in format 1 (one table row per index row, as earlier
// versions made them), one in format 2 (grouped index rows) and one in format 4 (documents that
// refer to a table of shared texts) take the same run of writes of every kind and end with the
// same listings and export, each still in its own format.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_documents.h"
#include "support/sqlite_format.h"
#include "support/subprocess.h"

namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

// The format a file says it has: SQLite's user version, big-endian at byte 60 of its header.
uint32_t FormatOf(const std::string& db) {
  const std::string header = ReadFile(db).substr(0, 100);
  uint32_t v = 0;
  for (int i = 60; i < 64; ++i) v = v << 8 | static_cast<unsigned char>(header[i]);
  return v;
}

void Docdb(const std::vector<std::string>& args, const std::string& input = "") {
  ProcessResult run = RunProcess(DOCDB_BIN, args, input);
  ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
}

TEST(LayoutsTest, BothFormatsTakeEveryWriteAlikeAndKeepTheirFormat) {
  TempDir dir;
  const std::string first = JsonLines(1, 1500, [](int i) {
    return JsonDocument()
        .Text("Cat", "c" + std::to_string(i % 11))
        .Number("N", i)
        .Text("T", "text " + std::to_string(i * 7 % 1000));
  });
  // Every fourth document.
  const std::string replaced = JsonLines(0, 374, [](int k) {
    const int i = 1 + 4 * k;
    return JsonDocument().Id(i).Text("Cat", "r" + std::to_string(i % 3)).Number("N", -i);
  });
  const std::string added =
      JsonLines(1, 300, [](int i) { return JsonDocument().Text("Cat", "c1").Number("N", i); });
  const uint32_t formats[] = {1, 2, 4};
  std::vector<std::string> outputs[3];
  for (size_t f = 0; f < 3; ++f) {
    const uint32_t format = formats[f];
    SCOPED_TRACE("format " + std::to_string(format));
    const std::string db = dir.File("format" + std::to_string(format) + ".db");
    {
      std::optional<testing_support::SqliteFormatScope> made_in;
      if (format != 4) made_in.emplace(format == 1 ? "1" : "2");
      Docdb({"import", db, "-"}, first);
    }
    EXPECT_EQ(FormatOf(db), format);
    Docdb({"view", db, "ByCat", "--column", "Cat:category", "--column", "N"});
    Docdb({"view", db, "ByText", "--column", "T", "--column", "N:descending"});
    Docdb({"import", db, "-"}, replaced);
    std::vector<std::string> del = {"delete", db};
    for (int i = 2; i <= 1500; i += 9) del.push_back(std::to_string(i));
    Docdb(del);
    Docdb({"view", db, "ByText", "--delete"});
    Docdb({"view", db, "ByN", "--column", "N", "--column", "Cat"});
    Docdb({"import", db, "-"}, added);
    Docdb({"compact", db});
    EXPECT_EQ(FormatOf(db), format);
    for (const char* view : {"ByCat", "ByN"}) {
      ProcessResult listed = RunProcess(VIEWLIST_BIN, {db, view});
      ASSERT_EQ(listed.exit_code, 0) << listed.out;
      outputs[f].push_back(listed.out);
    }
    ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    outputs[f].push_back(exported.out);
  }
  for (size_t f = 1; f < 3; ++f) {
    ASSERT_EQ(outputs[0].size(), outputs[f].size());
    for (size_t i = 0; i < outputs[0].size(); ++i) {
      EXPECT_TRUE(outputs[0][i] == outputs[f][i]) << "format " << formats[f] << ", output " << i;
    }
  }
  EXPECT_GT(outputs[0][0].size(), 1000u);
}

}  // namespace
