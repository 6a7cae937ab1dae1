// Writers of one database file in several processes, one after another and at once: every import
// that reports success is there afterwards, whole, and the file stays sound. A process that holds
// a database open keeps its part in SQLite's locks however long it stays open, so that another
// process closing the file never takes the WAL away from under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/database.h"
#include "support/child.h"
#include "support/json_documents.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

std::string Documents(int count, const std::string& tag) {
  return JsonLines(1, count,
                   [&](int i) { return JsonDocument().Text("Writer", tag).Number("N", i); });
}

size_t DocumentCount(const std::string& db) {
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db, "--documents-only"});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  size_t lines = 0;
  for (char c : exported.out) lines += c == '\n';
  return lines;
}

// The writer's connection was opened by this process and held open while another process
// imported and closed the file: the write it then commits must land beside the other's.
TEST(WritersSideBySideTest, AWriterHeldOpenKeepsItsWritesWhenAnotherProcessClosesTheFile) {
  TempDir dir;
  const std::string db = dir.File("shared.db");
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, Documents(100, "first")).exit_code, 0);

  std::unique_ptr<store::Database> held;
  ASSERT_FALSE(
      store::Database::Open(db, store::Database::Mode::kReadWrite, store::Options(), &held));
  ProcessResult other = RunProcess(DOCDB_BIN, {"import", db, "-"}, Documents(100, "other"));
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // Closing, the other process found the file open here and so left the WAL to this one: the
  // last of a file's connections to close empties the WAL, never one while others may write it.
  struct stat wal;
  ASSERT_EQ(::stat((db + "-wal").c_str(), &wal), 0);
  EXPECT_GT(wal.st_size, 0);

  std::unique_ptr<store::WriteTransaction> txn;
  ASSERT_FALSE(held->BeginWrite(&txn));
  for (int i = 0; i < 100; ++i) {
    store::Document doc;
    doc.items.push_back({"Writer", store::Value::Text("held")});
    ASSERT_FALSE(txn->PutDocument(&doc));
  }
  ASSERT_FALSE(txn->Commit());
  txn.reset();
  held.reset();

  EXPECT_EQ(DocumentCount(db), 300u);
  ProcessResult export_all = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_NE(export_all.out.find("\"held\""), std::string::npos);
  EXPECT_NE(export_all.out.find("\"other\""), std::string::npos);
}

// Imports started together into one file: those that wait their turn and succeed are all there.
TEST(WritersSideBySideTest, ImportsAtOnceIntoOneFileAreAllKept) {
  constexpr int kWriters = 6, kEach = 200;
  for (int round = 0; round < 8; ++round) {
    TempDir dir;
    const std::string db = dir.File("shared.db");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, Documents(kEach, "first")).exit_code, 0);
    std::vector<std::unique_ptr<Child>> imports;
    for (int w = 0; w < kWriters; ++w) {
      imports.push_back(
          std::make_unique<Child>(DOCDB_BIN, std::vector<std::string>{"import", db, "-"}));
    }
    std::vector<bool> written(kWriters, true);
    for (int w = 0; w < kWriters; ++w) {
      // A writer that gave up waiting for its turn before this process came to write its input
      // has closed its end of the pipe: its failure is checked below, like any other's.
      try {
        imports[w]->Write(Documents(kEach, "w" + std::to_string(w)));
      } catch (const std::runtime_error&) {
        written[w] = false;
      }
      imports[w]->CloseInput();
    }
    size_t succeeded = 1;
    for (int w = 0; w < kWriters; ++w) {
      std::string err;
      const int status = imports[w]->Finish(nullptr, &err);
      // Under a heavy load a writer may give up waiting for its turn; that stores nothing.
      if (status == 0) {
        EXPECT_TRUE(written[w]) << "an import whose input could not be written succeeded";
        ++succeeded;
      } else {
        EXPECT_NE(err.find("in use by another writer"), std::string::npos) << err;
      }
    }
    ASSERT_EQ(DocumentCount(db), succeeded * kEach) << "round " << round;
  }
}

}  // namespace
