// The client operations as the report calls them: the batch walk through ZOXReadEntries, handle
// checks, the read position, status texts, the runtime's own arguments and the renderers.
#include "client/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/status.h"
#include "store/database.h"
#include "store/timedate.h"
#include "support/entry_bytes.h"
#include "support/subprocess.h"
#include "util/text_list.h"

namespace {

using testing_support::TempDir;

// The only return count these tests get accepted: the argument test passes 10 in its place and
// expects a refusal, as it does for a mask of 0x0001 without the 0x2000 bit of kMask.
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kMask = 0x2001;

store::Document TextDoc(std::vector<std::pair<std::string, std::string>> items) {
  store::Document doc;
  for (auto& [name, text] : items) doc.items.push_back({name, store::Value::Text(text)});
  return doc;
}

// Writes the documents and views with the engine; the client only ever reads.
void Write(const std::string& path, std::vector<store::Document> docs,
           std::vector<store::ViewDefinition> views, bool create) {
  std::unique_ptr<store::Database> db;
  store::Error e = create ? store::Database::Create(path, store::Options(), &db)
                          : store::Database::Open(path, store::Database::Mode::kReadWrite,
                                                  store::Options(), &db);
  // A failed ASSERT leaves only this helper, not the test that called it, so after a failed write
  // the test runs on and reports further failures of its own.
  ASSERT_FALSE(e) << e.Message();
  std::unique_ptr<store::WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  for (store::Document& doc : docs) ASSERT_FALSE(txn->PutDocument(&doc));
  for (const store::ViewDefinition& view : views) {
    uint32_t id;
    ASSERT_FALSE(txn->DefineView(view, &id));
  }
  ASSERT_FALSE(txn->Commit());
  // The transaction came from this database, so it is let go before Publish takes the database
  // over; otherwise it would still be held here while its database has moved on.
  txn.reset();
  if (create) {
    ASSERT_FALSE(store::Database::Publish(std::move(db)));
  }
}

store::ViewDefinition View(const std::string& title, std::vector<store::Column> columns) {
  store::ViewDefinition view = store::ViewDefinition::WithTitle(title);
  view.columns = std::move(columns);
  return view;
}

// What one read returned, with the entries copied out so that they stay usable after the buffer is
// freed. had_buffer tells a buffer with no entries from no buffer at all, which an empty bytes
// cannot.
struct Batch {
  Status status = 0;
  std::string bytes;
  uint32_t count = 0;
  uint16_t flags = 0;
  uint16_t length = 0;
  bool had_buffer = false;
};

// Makes one ZOXReadEntries call with the accepted arguments and advances `position`, so calling it
// again with the same position reads the next batch. The buffer is locked, copied, unlocked and
// freed here, so a test that reads many batches holds none of them. A refused call comes back as a
// status, not as a test failure.
Batch Read(ViewIndexHandle index, EntryPosition* position) {
  Batch b;
  BufferHandle buffer = 0;
  b.status = ZOXReadEntries(index, position, 1, 1, 1, kAll, kMask, &buffer, &b.length, nullptr,
                            &b.count, &b.flags);
  if (buffer != 0) {
    b.had_buffer = true;
    const char* data = static_cast<const char*>(LockBuffer(buffer));
    EXPECT_NE(data, nullptr);
    if (data != nullptr) b.bytes.assign(data, b.length);
    UnlockBuffer(buffer);
    FreeBuffer(buffer);
  }
  return b;
}

// The ids of a batch's entries.
std::vector<uint32_t> Ids(const std::string& bytes) {
  std::vector<uint32_t> ids;
  for (const std::string& entry : entry_bytes::SplitEntries(bytes)) {
    ids.push_back(entry_bytes::EntryId(entry));
  }
  return ids;
}

// Gives each test a started runtime and a directory of its own. Tests may leave handles open,
// because TermRuntime in TearDown releases them.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitRuntime(0, nullptr), 0); }
  void TearDown() override { TermRuntime(); }

  std::string Path() const { return dir_.File("client.db"); }

  // Opens the database, finds the view and opens its index.
  ViewIndexHandle OpenIndex(const char* view, DatabaseHandle* out_db = nullptr) {
    // Every call opens the database anew, so two calls in one test give two database handles and
    // two separate indexes on the same file. The checks are EXPECTs because a function that
    // returns a value cannot use ASSERT; after a failure the index may come back as 0.
    DatabaseHandle db = 0;
    EXPECT_EQ(OpenDatabase(Path().c_str(), &db), 0);
    DocumentId id = 0;
    EXPECT_EQ(FindDesignElement(db, view, 8, "-G40n", &id, 0), 0);
    ViewIndexHandle index = 0;
    EXPECT_EQ(OpenViewIndex(db, db, id, 0, 0, &index, nullptr, nullptr, nullptr, nullptr), 0);
    if (out_db != nullptr) *out_db = db;
    return index;
  }

  // The limit counts the terminating zero, so 255 leaves room for 254 bytes of text and the
  // 256-byte buffer is never filled.
  std::string StatusText(Status status) {
    char buffer[256];
    RunStatusText(status, buffer, 255);
    return buffer;
  }

  TempDir dir_;
};

// One document in a view categorized by Region must give two entries, the category East first and
// the document under it. The view's title is "Sales|sales" and it is looked up by the part after
// the bar.
TEST_F(ClientTest, ReadsTheCategorizedExampleAsOneBatch) {
  store::Document doc = TextDoc({{"Region", "East"}, {"Customer", "Smith"}});
  doc.items.push_back({"Amount", store::Value::Number(12)});
  Write(Path(), {doc}, {View("Sales|sales", {{"Region", true, false}, {"Amount"}, {"Customer"}})},
        true);
  DatabaseHandle db = 0;
  ViewIndexHandle index = OpenIndex("sales", &db);
  EntryPosition position;
  std::memset(&position, 0xEE, sizeof position);  // only the two words below are set
  position.Depth = 0;
  position.Count = 0;
  Batch b = Read(index, &position);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(b.flags & kSignalMore, 0);
  EXPECT_EQ(b.length, b.bytes.size());
  std::vector<uint32_t> ids = Ids(b.bytes);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0] & kCategoryEntryFlag, 0u);
  // The only document stored has id 1. In the bytes compared next, 2 for the length, 2 for the
  // count, 2 for the value's size and 6 for the value make 12, the value being 2 bytes of type and
  // the 4 of "East". The literal is split before "East" because E and a are hex digits and would
  // join the \x05 escape, and its size is given because it holds zero bytes.
  EXPECT_EQ(ids[1], 1u);
  // The category's table: length 12, one value, of 6 bytes: text "East".
  EXPECT_EQ(b.bytes.substr(4, 12), std::string("\x0c\x00\x01\x00\x06\x00\x00\x05"
                                               "East",
                                               12));
  // The index is closed first, because CloseDatabase also closes the indexes opened on it and this
  // call would then get kStatusBadHandle.
  EXPECT_EQ(CloseViewIndex(index), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
}

TEST_F(ClientTest, WalksAViewOfManyBatchesOnceInOrder) {
  std::vector<store::Document> docs;
  // Keys start at 100000 so that all have six digits and sort as text in the order they were
  // stored. With the 30 bytes of padding each entry carries at least 36 bytes of text, 144000 in
  // all, which cannot fit in two batches of at most 65535 bytes.
  for (int i = 0; i < 4000; ++i) {
    docs.push_back(TextDoc({{"K", std::to_string(100000 + i)}, {"Pad", std::string(30, 'x')}}));
  }
  Write(Path(), std::move(docs), {View("Keys", {{"K"}, {"Pad"}})}, true);
  ViewIndexHandle index = OpenIndex("Keys");
  EntryPosition position{};
  std::vector<uint32_t> all;
  int batches = 0;
  // flags starts as kSignalMore only to let the first read happen; after that each batch decides
  // whether another follows. The position is shared by all the reads, and its Count must equal the
  // number of entries delivered so far.
  for (uint16_t flags = kSignalMore; flags & kSignalMore; ++batches) {
    Batch b = Read(index, &position);
    ASSERT_EQ(b.status, 0);
    ASSERT_TRUE(b.had_buffer);
    ASSERT_LE(b.bytes.size(), 65535u);
    std::vector<uint32_t> ids = Ids(b.bytes);
    ASSERT_EQ(ids.size(), b.count);
    all.insert(all.end(), ids.begin(), ids.end());
    EXPECT_EQ(position.Count, all.size());
    flags = b.flags;
  }
  EXPECT_GT(batches, 2);
  ASSERT_EQ(all.size(), 4000u);
  // Ids are given out from 1 in storing order, which is also key order here, so a lost, repeated
  // or misplaced entry shows up as a mismatch at its own index.
  for (uint32_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);

  // A fresh position starts over, and the old one no longer continues.
  EntryPosition old = position;
  EntryPosition fresh{};
  EXPECT_EQ(Ids(Read(index, &fresh).bytes).front(), 1u);
  EXPECT_EQ(Read(index, &old).status, kStatusBadArgument);
}

TEST_F(ClientTest, EmptyViewGivesABufferWithNoEntries) {
  // This first definition has no selection. The second Write opens the existing file instead of
  // creating it and defines the view again under the same title, now with a selection that the
  // stored document, having no Kind, does not meet.
  Write(Path(), {TextDoc({{"Other", "x"}})}, {View("Picky", {{"A"}})}, true);
  // Select nothing: only documents whose Kind is "none".
  store::ViewDefinition picky = View("Picky", {{"A"}});
  picky.selection.push_back({"Kind", "none"});
  Write(Path(), {}, {picky}, false);
  ViewIndexHandle index = OpenIndex("Picky");
  EntryPosition position{};
  for (int i = 0; i < 2; ++i) {  // also once past the end
    Batch b = Read(index, &position);
    EXPECT_EQ(b.status, 0);
    EXPECT_TRUE(b.had_buffer);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.flags, 0);
  }
}

TEST_F(ClientTest, ReadPositionAndArgumentsAreChecked) {
  Write(Path(), {TextDoc({{"A", "x"}})}, {View("V", {{"A"}})}, true);
  ViewIndexHandle index = OpenIndex("V");
  // Non-zero at first, so that the check in the loop can see that a refused call sets the handle
  // to 0.
  BufferHandle buffer = 123;
  uint32_t count = 0;
  uint16_t flags = 0;
  // Each row departs from the accepted set 1, 1, 1, kAll, kMask in exactly one argument, so a
  // refusal can be put down to that argument.
  struct Case {
    uint16_t skip_nav;
    uint32_t skip;
    uint16_t ret_nav;
    uint32_t ret;
    uint32_t mask;
  } bad[] = {{0, 1, 1, kAll, kMask},
             {1, 0, 1, kAll, kMask},
             {1, 1, 2, kAll, kMask},
             {1, 1, 1, 10, kMask},
             {1, 1, 1, kAll, 0x0001}};
  for (const Case& c : bad) {
    EntryPosition position{};
    EXPECT_EQ(ZOXReadEntries(index, &position, c.skip_nav, c.skip, c.ret_nav, c.ret, c.mask,
                             &buffer, nullptr, nullptr, &count, &flags),
              kStatusBadArgument);
    EXPECT_EQ(buffer, 0u);
  }
  EntryPosition forged{};
  forged.Count = 5;  // claims to be under way, but holds nothing this index wrote
  EXPECT_EQ(Read(index, &forged).status, kStatusBadArgument);
  EXPECT_EQ(ZOXReadEntries(index, nullptr, 1, 1, 1, kAll, kMask, &buffer, nullptr, nullptr, &count,
                           &flags),
            kStatusBadArgument);

  // A position belongs to the index that started it.
  ViewIndexHandle other = OpenIndex("V");
  EntryPosition position{};
  // The position must first be used with success on one index; only then does its refusal by the
  // other show that it is tied to its index, both being open on the same view.
  ASSERT_EQ(Read(index, &position).status, 0);
  EXPECT_EQ(Read(other, &position).status, kStatusBadArgument);
}

TEST_F(ClientTest, ClosedStaleAndUnknownHandlesAreRefused) {
  Write(Path(), {TextDoc({{"A", "x"}})}, {View("V", {{"A"}})}, true);
  DatabaseHandle db = 0;
  ViewIndexHandle index = OpenIndex("V", &db);
  EntryPosition position{};
  BufferHandle buffer = 0;
  uint32_t count;
  uint16_t flags;
  ASSERT_EQ(ZOXReadEntries(index, &position, 1, 1, 1, kAll, kMask, &buffer, nullptr, nullptr,
                           &count, &flags),
            0);
  // The variable keeps its old value after the free, and the calls that follow use it as a stale
  // handle. They must find nothing and leave the runtime usable.
  FreeBuffer(buffer);
  EXPECT_EQ(LockBuffer(buffer), nullptr);
  FreeBuffer(buffer);  // twice: harmless
  UnlockBuffer(buffer);
  EXPECT_EQ(LockBuffer(0), nullptr);
  EXPECT_EQ(LockBuffer(0xDEADBEEF), nullptr);

  ASSERT_EQ(CloseViewIndex(index), 0);
  EXPECT_EQ(CloseViewIndex(index), kStatusBadHandle);
  EntryPosition fresh{};
  EXPECT_EQ(Read(index, &fresh).status, kStatusBadHandle);
  // The slot reused by a new index does not answer to the old handle.
  ViewIndexHandle again = OpenIndex("V");
  // A handle cannot be the bare slot number, or the new index could get the old value and a caller
  // still holding it would read from the wrong index.
  EXPECT_NE(again, index);
  EXPECT_EQ(Read(index, &fresh).status, kStatusBadHandle);

  // Closing a database closes what was opened on it.
  DatabaseHandle db2 = 0;
  ViewIndexHandle on_db2 = OpenIndex("V", &db2);
  ASSERT_EQ(CloseDatabase(db2), 0);
  EXPECT_EQ(CloseViewIndex(on_db2), kStatusBadHandle);
  EXPECT_EQ(CloseDatabase(db2), kStatusBadHandle);
  DocumentId id;
  EXPECT_EQ(FindDesignElement(db2, "V", 8, "-G40n", &id, 0), kStatusBadHandle);
  EXPECT_EQ(FindDesignElement(12345, "V", 8, "-G40n", &id, 0), kStatusBadHandle);
  ViewIndexHandle none;
  EXPECT_EQ(OpenViewIndex(db2, db2, 1, 0, 0, &none, nullptr, nullptr, nullptr, nullptr),
            kStatusBadHandle);
  EXPECT_EQ(CloseDatabase(0), kStatusBadHandle);

  // TermRuntime releases everything still open.
  TermRuntime();
  // Both handles were open until the call above. TearDown calls TermRuntime once more after this
  // test, so a second call has to be harmless.
  EXPECT_EQ(CloseDatabase(db), kStatusBadHandle);
  EXPECT_EQ(CloseViewIndex(again), kStatusBadHandle);
}

TEST_F(ClientTest, FailuresCarryTheirDetailIntoTheStatusText) {
  Write(Path(), {}, {View("V", {{"A"}})}, true);
  DatabaseHandle db = 0;
  ASSERT_EQ(OpenDatabase(Path().c_str(), &db), 0);
  DocumentId id = 99;
  EXPECT_EQ(FindDesignElement(db, "Sales", 8, "-G40n", &id, 0), store::kViewNotFound);
  EXPECT_EQ(StatusText(store::kViewNotFound), "View not found: Sales");
  // These two refusals, for a 9 in place of the 8 and for other flags than "-G40n", also become
  // the latest failure. That is why the text of kViewNotFound no longer names Sales below.
  EXPECT_EQ(FindDesignElement(db, "V", 9, "-G40n", &id, 0), kStatusBadArgument);
  EXPECT_EQ(FindDesignElement(db, "V", 8, "*", &id, 0), kStatusBadArgument);
  // Only the latest failure lends its detail.
  EXPECT_EQ(StatusText(store::kViewNotFound), "View not found");

  std::string missing = dir_.File("nowhere.db");
  // Starts as 7 so that the reset to 0 on failure is visible. The access check at the end makes
  // sure that a failed open has not created the file.
  DatabaseHandle none = 7;
  EXPECT_EQ(OpenDatabase(missing.c_str(), &none), store::kDatabaseNotFound);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(StatusText(store::kDatabaseNotFound), "Database file not found: " + missing);
  EXPECT_EQ(access(missing.c_str(), F_OK), -1);
}

TEST_F(ClientTest, StatusTextsAreCutToTheLimitAndTerminated) {
  // With the 16 bytes of "View not found: " the whole text takes 416 bytes, more than any limit
  // tried, so every call has to cut. At limit 1 only the terminator fits and the length must be 0.
  std::string long_name(400, 'n');
  Write(Path(), {}, {View("V", {{"A"}})}, true);
  DatabaseHandle db = 0;
  ASSERT_EQ(OpenDatabase(Path().c_str(), &db), 0);
  DocumentId id;
  ASSERT_EQ(FindDesignElement(db, long_name.c_str(), 8, "-G40n", &id, 0), store::kViewNotFound);
  for (uint16_t limit : {255, 10, 1}) {
    // The 8 bytes beyond the limit are filled with Z, so that a terminator written one place too
    // far is caught without leaving the vector.
    std::vector<char> buffer(limit + 8, 'Z');
    uint16_t length = RunStatusText(store::kViewNotFound, buffer.data(), limit);
    EXPECT_LT(length, limit);
    EXPECT_EQ(std::strlen(buffer.data()), length);
    EXPECT_EQ(buffer[limit], 'Z');  // nothing written past the limit
  }
  // A cut never splits a character: "View not found: " and then two bytes a character.
  ASSERT_EQ(FindDesignElement(db, "\xC3\xA9\xC3\xA9\xC3\xA9", 8, "-G40n", &id, 0),
            store::kViewNotFound);
  // The prefix takes 16 bytes and the name 6, in three characters of two bytes. Limit 17 leaves
  // room for the prefix alone; limit 18 has one byte to spare, half a character, and still gives
  // 16; limit 19 gives 18. At limit 23 the whole text of 22 bytes fits, and limit 24 adds nothing.
  for (uint16_t limit = 17; limit <= 24; ++limit) {
    std::vector<char> cut(limit);
    const uint16_t length = RunStatusText(store::kViewNotFound, cut.data(), limit);
    EXPECT_EQ(length, std::min(16 + (limit - 17) / 2 * 2, 22)) << limit;
  }
  char buffer[256];
  // Unlike RunStatusText, this call does not return the text's length: it gives 2 for a bad
  // argument and 0 when help was shown.
  EXPECT_EQ(StartupStatusText(kStatusBadArgument, buffer, 255), 2u);
  EXPECT_STREQ(buffer, "Invalid argument");
  EXPECT_EQ(StartupStatusText(kStatusHelpShown, buffer, 255), 0u);
}

// The client's own statuses keep their texts, and where the store has a failure of the same
// number its text is the same.
TEST_F(ClientTest, EveryStatusHasItsText) {
  Write(Path(), {}, {View("V", {{"A"}})}, true);
  DatabaseHandle db = 0;
  ASSERT_EQ(OpenDatabase(Path().c_str(), &db), 0);
  DocumentId id;
  // The latest failure is another one, so none of these texts gets a detail.
  ASSERT_EQ(FindDesignElement(db, "Nope", 8, "-G40n", &id, 0), store::kViewNotFound);
  const struct {
    Status status;
    const char* text;
  } cases[] = {
      {kStatusNameTooLong,
       "Name is longer than 255 bytes (a longer server URI fits in a service file: "
       "postgresql:///?service=NAME)"},
      {kStatusNoName, "No name was given"},
      {kStatusDamagedEntry, "Damaged view entry"},
      {kStatusBadTimeDate, "Invalid time/date value"},
      {kStatusBadTextList, "Invalid text list or entry number"},
      {kStatusBadArgument, "Invalid argument"},
      {kStatusBadHandle, "Invalid or closed handle"},
      {kStatusOutOfMemory, "Out of memory"},
      {kStatusOutputFailed, "Output could not be written"},
      {kStatusInternal, "Internal error"},
      {kStatusHelpShown, "Help shown"},
      {store::kDatabaseNotFound, "Database file not found"},
      {0x3FFE, "Unknown error (0x3FFE)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(c.status), c.text) << c.status;
    // CodeText(0x3FFE) serves as the store's answer for a number it has no name for, so a status
    // with that same answer is not compared. The comparison is by prefix because the client's text
    // may run on after the store's.
    const std::string store_text = store::CodeText(c.status);
    // Where both name a failure they agree on it; the client may add what its caller can do.
    if (store_text != store::CodeText(0x3FFE)) {
      EXPECT_TRUE(std::string(c.text).starts_with(store_text)) << c.status;
    }
  }
}

// Runs AdjustArguments with stdout sent to a file and returns what it printed.
std::string AdjustPrinting(std::vector<std::string> args, Status* status, int* argc_out,
                           char*** argv_out) {
  // Static because argv_out may still point into them after the return. The next call replaces
  // both, so a test must finish with argv before it calls again.
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = std::move(args);
  argv.clear();
  // The pointers lead into the strings of `kept`, which must not change from here on: a short
  // string may keep its characters inside the string object itself.
  for (std::string& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  TempDir dir;
  std::string out_path = dir.File("out");
  // Descriptor 1 is swapped beneath stdio, so stdout is flushed on both sides of the swap. Without
  // this flush earlier output could land in the file; without the one after the call the captured
  // text could stay in stdio's buffer and go to the real output.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  *status = AdjustArguments(static_cast<int>(kept.size()), argv.data(), argc_out, argv_out);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return testing_support::ReadFile(out_path);
}

TEST_F(ClientTest, HelpAndVersionAreAnsweredOtherArgumentsPassUnchanged) {
  Status status;
  int argc = 0;
  char** argv = nullptr;
  for (const char* flag : {"--help", "-h"}) {
    std::string out = AdjustPrinting({"viewlist", flag}, &status, &argc, &argv);
    EXPECT_EQ(status, kStatusHelpShown);
    EXPECT_TRUE(out.starts_with("Usage: viewlist [DATABASE VIEW]\n")) << out;
  }
  EXPECT_EQ(AdjustPrinting({"viewlist", "--version"}, &status, &argc, &argv),
            std::string("viewlist ") + VIEWLIST_VERSION + "\n");
  EXPECT_EQ(status, kStatusHelpShown);

  // A flag counts only as the sole argument: "--help" followed by "x" passes through like any two
  // names.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"viewlist"}, {"viewlist", "db"}, {"viewlist", "--help", "x"}, {"viewlist", "a", "b"}}) {
    EXPECT_EQ(AdjustPrinting(args, &status, &argc, &argv), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(argc, static_cast<int>(args.size()));
    EXPECT_STREQ(argv[argc - 1], args.back().c_str());
  }
  // Uses the argc and argv of the loop's last round, "viewlist a b", which are still alive in
  // AdjustPrinting's static vectors.
  EXPECT_EQ(PrepareRun(nullptr, argc, argv, nullptr, nullptr), 0);
}

TEST_F(ClientTest, TimeDatesRenderAndBadBytesAreRefused) {
  store::TimeDateParts parts;
  parts.has_date = parts.has_time = true;
  parts.year = 2026, parts.month = 12, parts.day = 22;
  parts.hour = 11, parts.minute = 6, parts.second = 57;
  parts.offset_minutes = 60;
  std::optional<store::TimeDateBytes> bytes = store::EncodeTimeDate(parts);
  ASSERT_TRUE(bytes);
  TimeDate value;
  std::memcpy(value.Bytes, bytes->data(), 8);
  char text[80];
  uint16_t length = 0;
  ASSERT_EQ(TimeDateToText(nullptr, nullptr, &value, text, 80, &length), 0);
  EXPECT_EQ(std::string(text, length), "2026-12-22 11:06:57 +01:00");
  // The limit here is a plain byte count with no terminator: limit 4 gives the four bytes "2026",
  // where RunStatusText would give three. Hence the text is always read together with its length.
  ASSERT_EQ(TimeDateToText(nullptr, nullptr, &value, text, 4, &length), 0);
  EXPECT_EQ(std::string(text, length), "2026");

  std::memset(value.Bytes, 0xFF, 8);
  EXPECT_EQ(TimeDateToText(nullptr, nullptr, &value, text, 80, &length), kStatusBadTimeDate);
}

TEST_F(ClientTest, TextListEntriesAndValidation) {
  std::string list;
  std::vector<std::string> entries = {"x", "", "yz"};
  // The list takes 2 bytes of count, 6 of lengths and 3 of text, 11 in all, so a size of 10 no
  // longer matches the lengths and must be refused. The empty middle entry starts at the same
  // offset as "yz", so only its length tells them apart.
  util::AppendTextList(entries, &list);
  EXPECT_EQ(ValidateTextList(list.data(), static_cast<uint16_t>(list.size())), 0);
  EXPECT_EQ(ValidateTextList(list.data(), static_cast<uint16_t>(list.size() - 1)),
            kStatusBadTextList);
  for (uint16_t i = 0; i < entries.size(); ++i) {
    char* text = nullptr;
    // Not 0 at the start, so that the empty entry passes only if the call really writes its
    // length.
    uint16_t length = 99;
    ASSERT_EQ(TextListEntry(list.data(), 0, i, &text, &length), 0);
    EXPECT_EQ(std::string(text, length), entries[i]);
  }
  char* text;
  uint16_t length;
  EXPECT_EQ(TextListEntry(list.data(), 0, 3, &text, &length), kStatusBadTextList);
}

// The renderers answer the report's calls directly and take the guarded way for anything else:
// both ways give the same text, lengths and outputs, and a failure still leaves its detail for
// the status text.
TEST_F(ClientTest, RenderersGiveTheSameAnswersEitherWay) {
  store::TimeDateParts parts;
  parts.has_date = parts.has_time = true;
  parts.year = 2026, parts.month = 3, parts.day = 29;
  parts.hour = 1, parts.minute = 59, parts.second = 59, parts.millisecond = 999;
  parts.offset_minutes = -330;
  std::optional<store::TimeDateBytes> bytes = store::EncodeTimeDate(parts);
  ASSERT_TRUE(bytes);
  TimeDate value;
  std::memcpy(value.Bytes, bytes->data(), 8);
  // This text is exactly 30 bytes long, and the limits lie on both sides of that: 32, 31 and 30
  // must give all of it, 29 loses the last digit of the offset, and 1 leaves just "2". The offset
  // of -330 minutes shows as -05:30, since the sign covers hours and minutes alike.
  const std::string whole = "2026-03-29 01:59:59.999 -05:30";
  for (uint16_t limit :
       {uint16_t{80}, uint16_t{32}, uint16_t{31}, uint16_t{30}, uint16_t{29}, uint16_t{1}}) {
    char text[80];
    std::memset(text, '#', sizeof text);
    uint16_t length = 999;
    ASSERT_EQ(TimeDateToText(nullptr, nullptr, &value, text, limit, &length), 0) << limit;
    EXPECT_EQ(std::string(text, length), whole.substr(0, limit)) << limit;
    // The fill character must survive right after the text, which shows that no terminator is
    // written, even where there is room for one.
    EXPECT_EQ(text[length], '#') << limit;
    EXPECT_EQ(TimeDateToText(nullptr, nullptr, &value, text, limit, nullptr), 0) << limit;
  }
  uint16_t length = 999;
  // A null text is accepted only together with limit 0; with limit 80 it is refused, and a null
  // value is refused even at limit 0.
  EXPECT_EQ(TimeDateToText(nullptr, nullptr, &value, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(TimeDateToText(nullptr, nullptr, &value, nullptr, 80, &length), kStatusBadArgument);
  EXPECT_EQ(TimeDateToText(nullptr, nullptr, nullptr, nullptr, 0, &length), kStatusBadArgument);

  std::string list;
  std::vector<std::string> entries = {"x", "yz"};
  util::AppendTextList(entries, &list);
  // Both outputs start with values that look real, so the checks show that a failed call clears
  // them rather than leaving a caller with a pointer into the list.
  char* text = list.data();
  length = 99;
  EXPECT_EQ(TextListEntry(list.data(), 0, 2, &text, &length), kStatusBadTextList);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  char message[256];
  RunStatusText(kStatusBadTextList, message, sizeof message - 1);
  EXPECT_NE(std::string(message).find("entry 2"), std::string::npos) << message;
  text = list.data();
  length = 99;
  // The 1 is refused as an argument before any entry is looked up: entry 0 exists, and the status
  // is kStatusBadArgument, not kStatusBadTextList.
  EXPECT_EQ(TextListEntry(list.data(), 1, 0, &text, &length), kStatusBadArgument);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(TextListEntry(nullptr, 0, 0, &text, &length), kStatusBadArgument);
  EXPECT_EQ(TextListEntry(list.data(), 0, 0, nullptr, &length), kStatusBadArgument);
  EXPECT_EQ(ValidateTextList(nullptr, 0), kStatusBadArgument);
  EXPECT_EQ(ValidateTextList(list.data(), static_cast<uint16_t>(list.size() + 1)),
            kStatusBadTextList);
}

// A second process commits while this one holds an index open: the listing shows the view as it
// stood when the index was opened, and the writer finishes without waiting for the reader.
TEST_F(ClientTest, ListingIsASnapshotWhileAnotherProcessWrites) {
  Write(Path(), {TextDoc({{"A", "a"}}), TextDoc({{"A", "b"}})}, {View("V", {{"A"}})}, true);
  DatabaseHandle db = 0;
  ViewIndexHandle index = OpenIndex("V", &db);
  EntryPosition position{};

  // The child leaves by _exit so that it runs neither the test framework's nor the parent's
  // cleanup. Its exit codes 2 to 5 name the step that failed. If the alarm ends it, it dies by a
  // signal and the WIFEXITED check fails.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a writer that blocked on the reader would fail the test, not hang it
    std::unique_ptr<store::Database> writer;
    if (store::Database::Open(Path(), store::Database::Mode::kReadWrite, store::Options(), &writer))
      _exit(2);
    std::unique_ptr<store::WriteTransaction> txn;
    if (writer->BeginWrite(&txn)) _exit(3);
    for (int i = 0; i < 50; ++i) {
      store::Document doc = TextDoc({{"A", "new" + std::to_string(i)}});
      if (txn->PutDocument(&doc)) _exit(4);
    }
    if (txn->DeleteDocument(1) || txn->Commit()) _exit(5);
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);

  // The first read comes only after the child has exited, so its commit is already in the file.
  // Seeing documents 1 and 2 therefore shows that the snapshot dates from opening the index, not
  // from the first read.
  Batch b = Read(index, &position);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(Ids(b.bytes), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(CloseViewIndex(index), 0);

  ViewIndexHandle later = OpenIndex("V");
  EntryPosition fresh{};
  // Two documents, plus 50 new ones, less the deleted one, make 51.
  EXPECT_EQ(Read(later, &fresh).count, 51u);
}

}  // namespace
