// Imports racing to make the same new database (a file, or the store in an empty PostgreSQL
// database): one makes it, and each of the others waits for it as a second writer waits for the
// first, then imports into the database it made. None
// loses its documents to "something already exists", and one that waits too long gives up as a
// second writer does, storing nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

std::string Tagged(const std::string& tag, int count) {
  return JsonLines(1, count, [&](int i) {
    return JsonDocument().Text("Writer", tag).Text("Name", tag + std::to_string(i));
  });
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Waits until an import has begun making its private file in `folder`.
bool WaitForPrivateFile(const std::string& folder) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") && name.find(".new-") != std::string::npos &&
          !name.ends_with(".new-lock")) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// On a file or in an empty PostgreSQL database on a server alike.
class RacingOnEachBackingTest : public ::testing::TestWithParam<testing_support::Backing> {};

INSTANTIATE_TEST_SUITE_P(Each, RacingOnEachBackingTest,
                         ::testing::Values(testing_support::Backing::kFile,
                                           testing_support::Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(RacingOnEachBackingTest, ImportsStartedTogetherAllLandInTheOneDatabase) {
  // Two at a time: the second either waits for the first or, started late, finds its database.
  constexpr int kWriters = 2, kEach = 300;
  testing_support::Locations where(GetParam());
  for (int round = 0; round < 6; ++round) {
    const std::string db = where.Make("race" + std::to_string(round));
    std::vector<std::unique_ptr<Child>> imports;
    for (int w = 0; w < kWriters; ++w) {
      imports.push_back(std::make_unique<Child>(DOCDB_BIN, std::vector<std::string>{"import", db}));
    }
    for (int w = 0; w < kWriters; ++w) imports[w]->Write(Tagged("w" + std::to_string(w), kEach));
    for (auto& import : imports) import->CloseInput();
    for (int w = 0; w < kWriters; ++w) {
      std::string err;
      EXPECT_EQ(imports[w]->Finish(nullptr, &err), 0) << "round " << round << ": " << err;
    }
    ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    for (int w = 0; w < kWriters; ++w) {
      const std::string tag = "\"Writer\": \"w" + std::to_string(w) + "\"";
      EXPECT_EQ(Count(exported.out, tag), size_t{kEach}) << "round " << round << ", w" << w;
    }
    // Nothing of the making is left beside a file.
    if (GetParam() == testing_support::Backing::kFile) {
      const std::filesystem::path folder = std::filesystem::path(db).parent_path();
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("."))
            << entry.path().filename().string();
      }
    }
  }
}

TEST(RacingImportsTest, ASecondImportWaitsForTheOneMakingTheDatabaseAndImportsIntoIt) {
  TempDir dir;
  const std::string db = dir.File("new.db");
  Child first(DOCDB_BIN, {"import", db});
  first.Write(Tagged("first", 10));
  ASSERT_TRUE(WaitForPrivateFile(dir.path()));

  Child second(DOCDB_BIN, {"import", db});
  second.Write(Tagged("second", 10));
  second.CloseInput();
  int status = -1;
  // While the first is making the database, the second has nowhere to write.
  EXPECT_FALSE(second.WaitFor(std::chrono::milliseconds(500), &status)) << status;

  std::string first_err, err;
  first.CloseInput();
  EXPECT_EQ(first.Finish(nullptr, &first_err), 0) << first_err;
  EXPECT_EQ(second.Finish(nullptr, &err), 0) << err;
  EXPECT_EQ(err, "imported 10 documents (numbers 11 to 20) into " + db + ": 10 new, 0 replaced\n");
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_TRUE(exported.out.starts_with("{\"$id\": 1, \"Writer\": \"first\""));
  EXPECT_NE(exported.out.find("{\"$id\": 11, \"Writer\": \"second\""), std::string::npos);
}

TEST(RacingImportsTest, ASecondImportThatWaitsTooLongGivesUpAsASecondWriterDoes) {
  TempDir dir;
  const std::string db = dir.File("new.db");
  Child first(DOCDB_BIN, {"import", db});
  first.Write(Tagged("first", 10));
  ASSERT_TRUE(WaitForPrivateFile(dir.path()));

  ProcessResult second = RunProcess(DOCDB_BIN, {"import", db}, Tagged("second", 10));
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.err.find("docdb: Database is in use by another writer"), 0u) << second.err;

  std::string err;
  first.CloseInput();
  EXPECT_EQ(first.Finish(nullptr, &err), 0) << err;
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_EQ(Count(exported.out, "\"Writer\": \"first\""), 10u);
  EXPECT_EQ(Count(exported.out, "\"Writer\": \"second\""), 0u);
}

}  // namespace
