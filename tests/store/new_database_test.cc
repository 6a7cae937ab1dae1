// A new database is made under a private name and put in place on Publish: it appears whole or
// not at all, and never replaces a file that appeared at its path meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/database.h"
#include "support/subprocess.h"

namespace store {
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
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Create(path, &db));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_GT(PrivateFiles(dir), 0);
  ASSERT_FALSE(Database::Publish(std::move(db)));
  EXPECT_EQ(PrivateFiles(dir), 0);
  std::unique_ptr<Database> reopened;
  EXPECT_FALSE(Database::Open(path, Database::Mode::kReadOnly, &reopened));

  // Given up before publishing, nothing is left.
  const std::string dropped = dir.File("dropped.db");
  ASSERT_FALSE(Database::Create(dropped, &db));
  db.reset();
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(PrivateFiles(dir), 0);
}

TEST(NewDatabaseTest, NeverReplacesAFileThatAppearedMeanwhile) {
  TempDir dir;
  const std::string path = dir.File("raced.db");
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Create(path, &db));
  WriteFile(path, "someone else's");
  Error published = Database::Publish(std::move(db));
  EXPECT_EQ(published.code(), kDatabaseExists);
  EXPECT_EQ(published.detail(), path);
  EXPECT_EQ(ReadFile(path), "someone else's");
  EXPECT_EQ(PrivateFiles(dir), 0);

  EXPECT_EQ(Database::Create(path, &db).code(), kDatabaseExists);
  EXPECT_EQ(PrivateFiles(dir), 0);
}

// Failures name the database's path, never the private name it is built under.
TEST(NewDatabaseTest, FailuresNameThePath) {
  TempDir dir;
  const std::string path = dir.File("no-such-folder/made.db");
  std::unique_ptr<Database> db;
  Error e = Database::Create(path, &db);
  EXPECT_EQ(e.code(), kCannotOpen);
  EXPECT_EQ(e.detail(), path + " (no such folder)");
}

}  // namespace
}  // namespace store
