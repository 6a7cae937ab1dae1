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
  ASSERT_FALSE(Database::Create(path, Options(), &db));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_GT(PrivateFiles(dir), 0);
  ASSERT_FALSE(Database::Publish(std::move(db)));
  EXPECT_EQ(PrivateFiles(dir), 0);
  std::unique_ptr<Database> reopened;
  EXPECT_FALSE(Database::Open(path, Database::Mode::kReadOnly, Options(), &reopened));

  // Given up before publishing, nothing is left.
  const std::string dropped = dir.File("dropped.db");
  ASSERT_FALSE(Database::Create(dropped, Options(), &db));
  db.reset();
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(PrivateFiles(dir), 0);
}

// A new database is written without the WAL until it is published; what appears is in WAL
// mode, with everything in its one file.
TEST(NewDatabaseTest, IsPublishedInWalModeWithEverythingWritten) {
  TempDir dir;
  const std::string path = dir.File("made.db");
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Create(path, Options(), &db));
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  for (int i = 0; i < 2000; ++i) {
    Document doc;
    doc.items.push_back({"N", Value::Number(i)});
    ASSERT_FALSE(txn->PutDocument(&doc));
  }
  ASSERT_FALSE(txn->Commit());
  txn.reset();
  ASSERT_FALSE(Database::Publish(std::move(db)));
  const std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes[18], 2) << "the file's write version: 2 is WAL";
  EXPECT_EQ(bytes[19], 2) << "the file's read version: 2 is WAL";
  EXPECT_FALSE(fs::exists(path + "-journal"));
  EXPECT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0);

  std::unique_ptr<Database> reader;
  ASSERT_FALSE(Database::Open(path, Database::Mode::kReadOnly, Options(), &reader));
  int seen = 0;
  ASSERT_FALSE(reader->ForEachDocument([&](const Document&) {
    ++seen;
    return Error();
  }));
  EXPECT_EQ(seen, 2000);
}

TEST(NewDatabaseTest, NeverReplacesAFileThatAppearedMeanwhile) {
  TempDir dir;
  const std::string path = dir.File("raced.db");
  std::unique_ptr<Database> db;
  ASSERT_FALSE(Database::Create(path, Options(), &db));
  WriteFile(path, "someone else's");
  Error published = Database::Publish(std::move(db));
  EXPECT_EQ(published.code(), kDatabaseExists);
  EXPECT_EQ(published.detail(), path);
  EXPECT_EQ(ReadFile(path), "someone else's");
  EXPECT_EQ(PrivateFiles(dir), 0);

  EXPECT_EQ(Database::Create(path, Options(), &db).code(), kDatabaseExists);
  EXPECT_EQ(PrivateFiles(dir), 0);
}

// Failures name the database's path, never the private name it is built under.
TEST(NewDatabaseTest, FailuresNameThePath) {
  TempDir dir;
  const std::string path = dir.File("no-such-folder/made.db");
  std::unique_ptr<Database> db;
  Error e = Database::Create(path, Options(), &db);
  EXPECT_EQ(e.code(), kCannotOpen);
  EXPECT_EQ(e.detail(), path + " (no such folder)");
}

}  // namespace
}  // namespace store
