// Listing damaged database files: truncated, emptied, or with bytes flipped anywhere in their
// pages. A listing must fail with a clear message and status 255, or, when the damage landed in
// unused space, print exactly the true listing. Nothing printed before a failure may differ from
// the true listing, and no run may crash or trip the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "report/console.h"
#include "startup/run_program.h"
#include "store/database.h"
#include "support/entry_bytes.h"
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
using testing_support::WriteFile;

constexpr int kDocuments = 300;

std::string NameOf(int i) {
  std::string n = std::to_string(i);
  return "item" + std::string(4 - n.size(), '0') + n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The first line of `printed` that is not the next of `truth`'s lines in order (some may have
// been passed over), or "" when every printed line is a true one in its place.
std::string StrayLine(const std::string& printed, const std::string& truth) {
  const std::vector<std::string> true_lines = Lines(truth);
  size_t next = 0;
  for (const std::string& line : Lines(printed)) {
    if (line.empty()) continue;  // batch separators
    while (next < true_lines.size() && true_lines[next] != line) ++next;
    if (next == true_lines.size()) return line;
    ++next;
  }
  return "";
}

std::string FirstDifference(const std::string& got, const std::string& want) {
  const std::vector<std::string> a = Lines(got), b = Lines(want);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(end)", y = i < b.size() ? b[i] : "(end)";
    if (x != y) return "line " + std::to_string(i + 1) + " is \"" + x + "\", not \"" + y + "\"";
  }
  return "same lines";
}

// How a listing runs: most through the program's own entry point in this process, which spares
// a process for each of the hundreds of damaged files; a few as the viewlist process, whose exit
// status and standard output are what a user sees.
enum class Via { kEntryPoint, kProcess };

// The listing of the view "Groups" of `db`, told as a process's run is.
ProcessResult ListGroups(const std::string& db, Via via) {
  if (via == Via::kProcess) return RunProcess(VIEWLIST_BIN, {db, "Groups"});
  ProcessResult result;
  ConsoleUseMemory(&result.out);
  std::string program = "viewlist", database = db, view = "Groups";
  char* argv[] = {program.data(), database.data(), view.data(), nullptr};
  result.exit_code = RunProgram(3, argv) & 0xFF;  // as the process's status holds it
  ConsoleUseStandardOutput();
  return result;
}

// The first of a table's cases and every tenth after it run as processes.
Via EveryTenthAsProcess(size_t i) { return i % 10 == 0 ? Via::kProcess : Via::kEntryPoint; }

// Run over both SQLite layouts: true for the grouped one that new databases get, false for one
// table row per index row, which earlier databases keep.
class DamageTest : public ::testing::TestWithParam<bool> {
 protected:
  // One database of each layout for the whole suite: a categorized view of a few hundred
  // documents whose listing spans more than one batch, so that a failure can come after printed
  // lines.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (bool grouped : {false, true}) Make(grouped);
  }
  static void Make(bool grouped) {
    std::optional<testing_support::RowsFormatScope> rows_format;
    if (!grouped) rows_format.emplace();
    const std::string db = dir_->File(grouped ? "good-grouped.db" : "good-rows.db");
    const std::string jsonl = JsonLines(1, kDocuments, [](int i) {
      return JsonDocument()
          .Text("Name", NameOf(i))
          .Text("Group", "g" + std::to_string(i % 7))
          .Number("N", i * 3)
          .Text("Pad", std::string(200, static_cast<char>('a' + i % 26)));
    });
    ProcessResult imported = RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl);
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    ProcessResult defined =
        RunProcess(DOCDB_BIN, {"view", db, "Groups", "--column", "Group:category", "--column",
                               "Name", "--column", "N", "--column", "Pad"});
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
    // docdb leaves a checkpointed file: everything is in the main file, so every flip below
    // lands in the database itself.
    ASSERT_TRUE(!std::filesystem::exists(db + "-wal") ||
                std::filesystem::file_size(db + "-wal") == 0);
    good_[grouped] = new std::string(ReadFile(db));
    ProcessResult listed = RunProcess(VIEWLIST_BIN, {db, "Groups"});
    ASSERT_EQ(listed.exit_code, 0) << listed.out;
    listing_[grouped] = new std::string(listed.out);
    ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    export_[grouped] = new std::string(exported.out);
  }
  static void TearDownTestSuite() {
    for (bool grouped : {false, true}) {
      delete export_[grouped];
      delete listing_[grouped];
      delete good_[grouped];
    }
    delete dir_;
  }

  // Writes `bytes` as a database of its own, with no WAL or shared-memory file beside it.
  std::string Place(const std::string& bytes) {
    const std::string db = dir_->File("damaged.db");
    std::error_code ignored;
    std::filesystem::remove(db + "-wal", ignored);
    std::filesystem::remove(db + "-shm", ignored);
    WriteFile(db, bytes);
    return db;
  }

  // The listing of `bytes` is the true one or an honest failure; returns the failure's message,
  // or "" when it listed.
  std::string ExpectTrueOrFailure(const std::string& bytes, const std::string& what,
                                  Via via = Via::kEntryPoint) {
    return ExpectListingOrFailure(Place(bytes), listing(), what, via);
  }
  // The same for the database at `db`, whose true listing is `truth`.
  std::string ExpectListingOrFailure(const std::string& db, const std::string& truth,
                                     const std::string& what, Via via = Via::kEntryPoint) {
    ProcessResult run = ListGroups(db, via);
    EXPECT_EQ(run.err, "") << what;  // where a sanitizer or a crash would speak
    if (run.exit_code == 0) {
      EXPECT_TRUE(run.out == truth)
          << what << ": a wrong listing presented as right; " << FirstDifference(run.out, truth);
      return "";
    }
    EXPECT_EQ(run.exit_code, 255) << what;
    // A failure is framed as "\r\r\n" MESSAGE "\r\r\n\r\r\n" after whatever was listed.
    size_t frame = run.out.find("\r\r\n");
    if (frame == std::string::npos || !run.out.ends_with("\r\r\n\r\r\n")) {
      ADD_FAILURE() << what << ": no framed message in " << run.out;
      return "?";
    }
    EXPECT_EQ(StrayLine(run.out.substr(0, frame), truth), "")
        << what << ": a line not of the true listing, or out of its order, before the failure";
    std::string message = run.out.substr(frame + 3, run.out.size() - frame - 9);
    EXPECT_FALSE(message.empty()) << what;
    EXPECT_EQ(message.find("Internal"), std::string::npos) << what << ": " << message;
    return message;
  }

  // The undamaged file, its listing and its export, in the layout under test.
  const std::string& good() const { return *good_[GetParam()]; }
  const std::string& listing() const { return *listing_[GetParam()]; }
  const std::string& exported() const { return *export_[GetParam()]; }

  static TempDir* dir_;
  static std::string* good_[2];
  static std::string* listing_[2];
  static std::string* export_[2];
};

TempDir* DamageTest::dir_ = nullptr;
std::string* DamageTest::good_[2] = {};
std::string* DamageTest::listing_[2] = {};
std::string* DamageTest::export_[2] = {};

TEST_P(DamageTest, TheUndamagedFileListsEveryDocumentOverSeveralBatches) {
  int lines = 0, batches = 0;
  for (size_t at = 0; (at = listing().find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  for (size_t at = 0; (at = listing().find("\r\n\r\n", at)) != std::string::npos; at += 4) {
    ++batches;
  }
  EXPECT_GE(lines, kDocuments + 7);
  EXPECT_GE(batches, 2) << "the damage below should be able to strike after printed lines";
  EXPECT_EQ(ExpectTrueOrFailure(good(), "undamaged", Via::kProcess), "");
  EXPECT_EQ(ExpectTrueOrFailure(good(), "undamaged, in process"), "");
}

TEST_P(DamageTest, EmptyFileIsRefusedClearly) {
  std::string message = ExpectTrueOrFailure("", "empty file", Via::kProcess);
  EXPECT_NE(message.find("not a viewlist database"), std::string::npos) << message;
  EXPECT_NE(message.find("empty"), std::string::npos) << message;
}

TEST_P(DamageTest, TruncatedFilesFailOrListTruly) {
  const size_t size = good().size();
  std::vector<size_t> lengths = {1, 15, 16, 99, 100, 101, 512, 4095, 4096, 4097, 8192, size - 1};
  for (size_t k = 1; k < 40; ++k) lengths.push_back(size * k / 40);
  int failures = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const size_t length = lengths[i];
    std::string message = ExpectTrueOrFailure(
        good().substr(0, length), "truncated to " + std::to_string(length), EveryTenthAsProcess(i));
    if (!message.empty()) ++failures;
  }
  // Cutting the file anywhere loses pages the listing needs, when its index takes most of the
  // file; a grouped index may take only pages before documents' that the listing never reads.
  if (GetParam()) {
    EXPECT_GT(failures, static_cast<int>(lengths.size()) / 2);
  } else {
    EXPECT_EQ(failures, static_cast<int>(lengths.size()));
  }
}

TEST_P(DamageTest, FlippedBytesAnywhereFailOrListTruly) {
  std::mt19937 random(20261222);
  const uint8_t masks[] = {0x01, 0x80, 0xFF, 0x20, 0x10};
  std::vector<size_t> positions;
  for (size_t p = 0; p < 100; p += 3) positions.push_back(p);  // the file header
  std::uniform_int_distribution<size_t> anywhere(100, good().size() - 1);
  for (int i = 0; i < 200; ++i) positions.push_back(anywhere(random));
  int failures = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    std::string bytes = good();
    const uint8_t mask = masks[i % std::size(masks)];
    bytes[positions[i]] = static_cast<char>(bytes[positions[i]] ^ mask);
    if (!ExpectTrueOrFailure(bytes,
                             "byte " + std::to_string(positions[i]) + " ^ " + std::to_string(mask),
                             EveryTenthAsProcess(i))
             .empty()) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

// A stored value with one letter changed must read as damage, never as the other value: both
// the document and its view entry carry a checksum that the reader checks.
TEST_P(DamageTest, FlippedLetterInsideAStoredValueIsReportedAsDamage) {
  // A grouped index row's copy is compressed with its neighbours: not to be found as it is.
  if (GetParam()) GTEST_SKIP() << "covered by the flips anywhere above";
  const std::string name = NameOf(150);
  std::vector<size_t> found;
  for (size_t at = 0; (at = good().find(name, at)) != std::string::npos; ++at) found.push_back(at);
  ASSERT_GE(found.size(), 2u) << "the document and its entry";
  std::string changed = name;
  changed[2] = 'M';
  int listing_failures = 0, export_failures = 0;
  for (size_t at : found) {
    std::string bytes = good();
    bytes[at + 2] = 'M';
    const std::string what = "value at " + std::to_string(at);
    std::string message = ExpectTrueOrFailure(bytes, what);
    if (!message.empty()) {
      ++listing_failures;
      EXPECT_NE(message.find("damaged"), std::string::npos) << what << ": " << message;
    }
    EXPECT_EQ(ListGroups(Place(bytes), Via::kProcess).out.find(changed), std::string::npos) << what;

    ProcessResult exported = RunProcess(DOCDB_BIN, {"export", Place(bytes)});
    EXPECT_EQ(exported.out.find(changed), std::string::npos) << what;
    if (exported.exit_code == 0) {
      EXPECT_EQ(exported.out, this->exported()) << what;
    } else {
      ++export_failures;
      EXPECT_EQ(exported.exit_code, 2) << what;
      EXPECT_NE(exported.err.find("damaged"), std::string::npos) << what << ": " << exported.err;
    }
  }
  EXPECT_GE(listing_failures, 1) << "the view entry's copy of the value";
  EXPECT_GE(export_failures, 1) << "the document's copy of the value";
}

// Writing to a damaged file either is refused, leaving the file exactly as it was, or goes
// through without hiding the damage: the listing afterwards is the true one of the written
// documents or an honest failure.
TEST_P(DamageTest, ImportIntoADamagedFileIsRefusedUnchangedOrListsHonestly) {
  // Replaces every tenth document (moving its entries) and adds new ones, touching pages all
  // over the documents and the index.
  std::string changes;
  for (int i = 5; i <= kDocuments + 20; i += 10) {
    changes += JsonDocument()
                   .Id(i)
                   .Text("Name", "changed" + std::to_string(i))
                   .Text("Group", "g" + std::to_string(i % 3))
                   .Number("N", 1)
                   .Line();
  }
  const std::string reference = Place(good());
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", reference, "-"}, changes).exit_code, 0);
  const std::string truth = ListGroups(reference, Via::kProcess).out;

  // Random bytes mostly land in free space or in values the import never reads, so each page's
  // type byte is flipped too: the refusal path is taken whatever the layout.
  std::mt19937 random(99);
  std::uniform_int_distribution<size_t> anywhere(100, good().size() - 1);
  std::vector<size_t> positions;
  for (int i = 0; i < 40; ++i) positions.push_back(anywhere(random));
  constexpr size_t kPageSize = 32768;
  for (size_t page = kPageSize; page < good().size(); page += kPageSize) positions.push_back(page);
  int refused = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    const size_t position = positions[i];
    std::string bytes = good();
    bytes[position] = static_cast<char>(bytes[position] ^ 0x5A);
    const std::string db = Place(bytes);
    const std::string what = "byte " + std::to_string(position);
    ProcessResult run = RunProcess(DOCDB_BIN, {"import", db, "-"}, changes);
    if (run.exit_code == 0) {
      ExpectListingOrFailure(db, truth, what + ", imported", EveryTenthAsProcess(i));
      continue;
    }
    ++refused;
    EXPECT_EQ(run.exit_code, 2) << what << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("docdb: ") && run.err.find('\n') == run.err.size() - 1)
        << what << ": " << run.err;  // one message line, no crash report
    EXPECT_EQ(run.err.find("Internal"), std::string::npos) << what << ": " << run.err;
    EXPECT_TRUE(ReadFile(db) == bytes) << what << ": the refused import changed the file";
    EXPECT_TRUE(!std::filesystem::exists(db + "-wal") ||
                std::filesystem::file_size(db + "-wal") == 0)
        << what << ": the refused import left writes in the WAL";
  }
  EXPECT_GT(refused, 0);
}

// Every entry the store hands out while reading `db`'s view "Groups", each as its identifier and
// summary bytes, until the end or the first error.
store::Error ReadEntries(const std::string& db, std::vector<std::string>* entries) {
  entries->clear();
  std::unique_ptr<store::Database> database;
  if (store::Error e = store::Database::Open(db, store::Database::Mode::kReadOnly, store::Options(),
                                             &database)) {
    return e;
  }
  uint32_t view = 0;
  if (store::Error e = database->FindView("Groups", &view)) return e;
  std::unique_ptr<store::ViewReader> reader;
  if (store::Error e = database->OpenViewReader(view, &reader)) return e;
  for (bool more = true; more;) {
    std::string batch;
    uint32_t count = 0;
    if (store::Error e = reader->ReadBatch(&batch, &count, &more)) return e;
    const std::vector<std::string> split = entry_bytes::SplitEntries(batch);
    if (split.size() != count) return store::Error(store::kInternal, "a batch of other entries");
    entries->insert(entries->end(), split.begin(), split.end());
  }
  return store::Error();
}

// The same damage as above, far more densely, read through the store in this process: the reader
// must never hand out an entry that is not the next true one, nor end early as if complete.
TEST_P(DamageTest, StoreReaderNeverHandsOutAWrongOrShortWalk) {
  const std::string db = Place(good());
  std::vector<std::string> truth;
  ASSERT_FALSE(ReadEntries(db, &truth));
  ASSERT_GT(truth.size(), size_t{kDocuments});
  std::mt19937 random(7);
  std::uniform_int_distribution<int> mask(1, 255);
  int wrong = 0, failed = 0;
  // One copy, each flip written into it and undone after its read.
  const int fd = open(db.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (size_t position = 100; position < good().size(); position += 150 + random() % 64) {
    const char original = good()[position];
    const char flipped = static_cast<char>(original ^ mask(random));
    ASSERT_EQ(pwrite(fd, &flipped, 1, static_cast<off_t>(position)), 1);
    std::vector<std::string> got;
    store::Error e = ReadEntries(db, &got);
    ASSERT_EQ(pwrite(fd, &original, 1, static_cast<off_t>(position)), 1);
    if (e) ++failed;
    size_t next = 0;
    bool stray = false;
    for (const std::string& entry : got) {
      while (next < truth.size() && truth[next] != entry) ++next;
      if (next == truth.size()) stray = true;
      ++next;
    }
    if (stray || (!e && got != truth)) {
      if (++wrong <= 5) {
        ADD_FAILURE() << "byte " << position << ": " << (e ? "before the failure, " : "")
                      << (stray ? "an entry out of place" : "a short or altered walk") << ", "
                      << got.size() << " entries of " << truth.size();
      }
    }
  }
  close(fd);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DamageTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "grouped" : "rows"; });

}  // namespace
