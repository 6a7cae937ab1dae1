// A database made under a private name and moved into place: it appears whole or not at all, and
// never replaces a file that appeared at its path meanwhile.
#include "docdb/new_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Private files are the ones whose names start with a dot.
int PrivateFiles(const TempDir& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(".")) ++n;
  }
  return n;
}

TEST(NewDatabaseTest, AppearsAtItsPathOnlyWhenPublished) {
  TempDir dir;
  const std::string path = dir.File("made.db");
  {
    docdb::NewDatabase made(path);
    std::unique_ptr<store::Database> db;
    ASSERT_FALSE(made.Create(&db));
    EXPECT_FALSE(fs::exists(path));
    db.reset();
    ASSERT_FALSE(made.Publish());
  }
  EXPECT_EQ(PrivateFiles(dir), 0);
  std::unique_ptr<store::Database> reopened;
  EXPECT_FALSE(store::Database::Open(path, store::Database::Mode::kReadOnly, &reopened));

  // Given up before publishing, nothing is left.
  const std::string dropped = dir.File("dropped.db");
  {
    docdb::NewDatabase made(dropped);
    std::unique_ptr<store::Database> db;
    ASSERT_FALSE(made.Create(&db));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(PrivateFiles(dir), 0);
}

TEST(NewDatabaseTest, NeverReplacesAFileThatAppearedMeanwhile) {
  TempDir dir;
  const std::string path = dir.File("raced.db");
  {
    docdb::NewDatabase made(path);
    std::unique_ptr<store::Database> db;
    ASSERT_FALSE(made.Create(&db));
    db.reset();
    WriteFile(path, "someone else's");
    store::Error published = made.Publish();
    EXPECT_EQ(published.code(), store::kDatabaseExists);
    EXPECT_EQ(published.detail(), path);
  }
  EXPECT_EQ(ReadFile(path), "someone else's");
  EXPECT_EQ(PrivateFiles(dir), 0);

  docdb::NewDatabase again(path);
  std::unique_ptr<store::Database> db;
  EXPECT_EQ(again.Create(&db).code(), store::kDatabaseExists);
}

}  // namespace
