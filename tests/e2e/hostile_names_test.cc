// Paths, view names, item names and values made of quotes, semicolons, shell syntax and format
// directives are plain text everywhere: stored and shown as typed, never run or interpreted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace fs = std::filesystem;

// Each piece would do something if it reached SQL, a shell or a format string unquoted.
const std::string kHostile = "it's \"q\"; DROP TABLE documents; -- %s%n%d $(touch run) `touch run`";

// As JSON text: the two quotes escaped.
std::string Json(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(HostileNamesTest, EveryNameAndValueIsPlainText) {
  TempDir dir;
  const std::string db = dir.File(kHostile + ".db");
  const std::string item = "a'b;\"c\"%s";
  const std::string jsonl = "{\"" + Json(item) + "\": \"" + Json(kHostile) + "\", \"Group\": \"" +
                            Json(kHostile) + "\"}\n";
  ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  ProcessResult defined =
      RunProcess(DOCDB_BIN, {"view", db, kHostile + "|x'; --", "--select", "Group=" + kHostile,
                             "--column", "Group:category", "--column", item});
  ASSERT_EQ(defined.exit_code, 0) << defined.err;

  for (const std::string& view : {kHostile, std::string("X'; --")}) {  // the name, the alias
    ProcessResult run = RunProcess(VIEWLIST_BIN, {db, view});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, "\r\nCATEGORY: " + kHostile + "    \r\n" + kHostile +
                           "    \r\n\r\nProgram completed successfully.\r\n");
  }
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.out.find("\"" + Json(item) + "\": \"" + Json(kHostile) + "\""),
            std::string::npos)
      << exported.out;
  ProcessResult views = RunProcess(DOCDB_BIN, {"views", db});
  EXPECT_NE(views.out.find(kHostile), std::string::npos) << views.out;

  // Nothing ran, and the only files are the database and what the store keeps beside it.
  EXPECT_FALSE(fs::exists("run"));
  for (const auto& file : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(file.path().filename().string().starts_with(kHostile + ".db"))
        << file.path().filename();
  }
}

TEST(HostileNamesTest, MissingHostilePathIsNamedAsTyped) {
  TempDir dir;
  const std::string db = dir.File(kHostile + ".db");
  ProcessResult listed = RunProcess(VIEWLIST_BIN, {db, kHostile});
  EXPECT_EQ(listed.exit_code, 255);
  EXPECT_NE(listed.out.find(db), std::string::npos) << listed.out;
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_EQ(exported.exit_code, 2);
  EXPECT_NE(exported.err.find(db), std::string::npos) << exported.err;
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists("run"));
}

}  // namespace
