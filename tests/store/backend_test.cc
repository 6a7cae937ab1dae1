// What the engine relies on from any Backend, run against each implementation: transactions that
// roll back whole, read snapshots that later commits do not reach, index scans in key order that
// resume after a key, runs of rows, and view records whose entry counts survive a rewrite.
#include "store/backend/backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/postgres/postgres_backend.h"
#include "store/sqlite/sqlite_backend.h"
#include "support/pg_pooler.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace store {
namespace {

using testing_support::PgDatabase;
using testing_support::TempDir;

struct Implementation {
  const char* name;
  bool server;  // a database on the test server rather than a file
  std::function<Error(const std::string& location, std::unique_ptr<Backend>*)> create;
};

// Test listings show the backend's name rather than the parameter's bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

// A new server store, published, and then opened as any other connection would open it: a store
// that is not yet published keeps everything in the transaction that made it.
Error MadePostgresStore(const std::string& uri, std::unique_ptr<Backend>* out) {
  std::unique_ptr<Backend> made;
  if (Error e = CreatePostgresBackend(uri, Options(), &made)) return e;
  if (Error e = made->Publish()) return e;
  made.reset();
  return OpenPostgresBackend(uri, true, Options(), out);
}

const Implementation kImplementations[] = {
    {"sqlite", false,
     [](const std::string& path, std::unique_ptr<Backend>* out) {
       return CreateSqliteBackend(path, SqliteLayout::kGroups, Options(), out);
     }},
    // Stores made before the grouped layout, which keep being written as they were made.
    {"sqlite_rows", false,
     [](const std::string& path, std::unique_ptr<Backend>* out) {
       return CreateSqliteBackend(path, SqliteLayout::kRows, Options(), out);
     }},
    {"postgres", true, [](const std::string& uri, std::unique_ptr<Backend>* out) {
       return MadePostgresStore(uri, out);
     }}};

class BackendTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    std::string location = dir_.File("store");
    if (GetParam().server) {
      server_ = std::make_unique<PgDatabase>();
      location = server_->uri();
    }
    Error e = GetParam().create(location, &backend_);
    ASSERT_FALSE(e) << e.Message();
  }

  void Insert(uint32_t view, const std::string& key, uint32_t id) {
    const std::string summary = "s" + key;
    EntryRow row;
    row.key = key;
    row.id = id;
    row.summary = summary;
    row.checksum = id * 7;
    row.refs = 1;
    ASSERT_FALSE(backend_->InsertEntry(view, row));
  }

  // The keys of `view` after `after` (from the start when null), at most `limit` of them.
  std::vector<std::string> Keys(Backend* backend, uint32_t view, const std::string* after = nullptr,
                                size_t limit = 100, bool* exhausted = nullptr) {
    struct Collect final : EntrySink {
      std::vector<std::string> keys;
      size_t limit = 0;
      bool Take(const EntryRow& row) override {
        if (keys.size() == limit) return false;
        keys.emplace_back(row.key);
        EXPECT_EQ(row.summary, "s" + keys.back());
        return true;
      }
    } sink;
    sink.limit = limit;
    std::unique_ptr<EntryCursor> cursor;
    Error e = backend->OpenEntryCursor(view, after, &cursor);
    EXPECT_FALSE(e) << e.Message();
    bool ran_out = false;
    if (!e) e = cursor->Feed(&sink, &ran_out);
    EXPECT_FALSE(e) << e.Message();
    if (exhausted != nullptr) *exhausted = ran_out;
    return sink.keys;
  }

  TempDir dir_;
  std::unique_ptr<PgDatabase> server_;  // outlives the backend, which is dropped first
  std::unique_ptr<Backend> backend_;
};

TEST_P(BackendTest, RollbackUndoesTheWholeTransaction) {
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutDocument(1, "one"));
  ASSERT_FALSE(backend_->Commit());
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutDocument(1, "changed"));
  ASSERT_FALSE(backend_->PutDocument(2, "two"));
  ASSERT_FALSE(backend_->SetMeta("m", "v"));
  Insert(1, "k", 1);
  backend_->Rollback();
  EXPECT_FALSE(backend_->InWrite());

  std::string stored;
  bool found = false;
  ASSERT_FALSE(backend_->GetDocument(1, &stored, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(stored, "one");
  ASSERT_FALSE(backend_->GetDocument(2, &stored, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->GetMeta("m", &stored, &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(Keys(backend_.get(), 1).empty());
  uint32_t max_id = 0;
  ASSERT_FALSE(backend_->MaxDocumentId(&max_id));
  EXPECT_EQ(max_id, 1u);
}

TEST_P(BackendTest, EntryScansGoInKeyOrderAndResumeAfterAKey) {
  ASSERT_FALSE(backend_->BeginWrite());
  for (const char* key : {"m", "b", "zz", "a", "b\x01", "z"}) Insert(1, key, 1);
  Insert(2, "c", 2);  // another view's rows never show
  ASSERT_FALSE(backend_->Commit());

  bool exhausted = true;
  EXPECT_EQ(Keys(backend_.get(), 1, nullptr, 3, &exhausted),
            (std::vector<std::string>{"a", "b", "b\x01"}));
  EXPECT_FALSE(exhausted);
  const std::string after = "b\x01";
  EXPECT_EQ(Keys(backend_.get(), 1, &after, 100, &exhausted),
            (std::vector<std::string>{"m", "z", "zz"}));
  EXPECT_TRUE(exhausted);
  const std::string before_all = "";
  EXPECT_EQ(Keys(backend_.get(), 1, &before_all).size(), 6u);

  // Refs and deletes address one row; a second insert of a key is refused.
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->SetEntryRefs(1, "m", 5));
  ASSERT_FALSE(backend_->DeleteEntry(1, "z"));
  EntryRow row;
  row.key = "a";
  row.summary = "sa";
  EXPECT_TRUE(backend_->InsertEntry(1, row));
  EntryRow got;
  bool found = false;
  ASSERT_FALSE(backend_->GetEntry(1, "m", &got, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(got.refs, 5u);
  EXPECT_EQ(got.summary, "sm");
  EXPECT_EQ(got.checksum, 7u);
  ASSERT_FALSE(backend_->DeleteViewEntries(1));
  EXPECT_TRUE(Keys(backend_.get(), 1).empty());
  EXPECT_EQ(Keys(backend_.get(), 2), (std::vector<std::string>{"c"}));
}

// Keys far longer than a server's index row takes, beside short ones: a first run and a later
// one, and one row at a time, all in key order, which the keys' last bytes alone decide; found,
// counted, deleted and refused twice like any other.
TEST_P(BackendTest, LongKeysKeepKeyOrderAndAreAddressedLikeAnyOther) {
  auto key = [](size_t length, char last) { return std::string(length - 1, 'b') + last; };
  const std::vector<std::string> first_run = {key(1, 'a'),    key(1999, 'z'), key(2001, 'a'),
                                              key(5000, 'a'), key(5000, 'c'), "c"};
  const std::vector<std::string> later_run = {key(2000, 'b'), key(3000, 'a'), key(5000, 'b'),
                                              key(40000, 'a')};
  const std::vector<std::string> one_by_one = {key(2001, 'c'), "0", key(2000, 'c')};
  auto run = [&](uint32_t view, std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());  // a run comes in key order
    size_t i = 0;
    std::string summary;
    return backend_->InsertEntries(view, [&](EntryRow* row) {
      if (i == keys.size()) return false;
      summary = "s" + keys[i];
      *row = EntryRow();
      row->key = keys[i];
      row->summary = summary;
      row->id = 1;
      row->checksum = 7;
      row->refs = 1;
      ++i;
      return true;
    });
  };
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(run(1, first_run));
  ASSERT_FALSE(run(1, later_run));
  for (const std::string& k : one_by_one) Insert(1, k, 1);
  Insert(2, key(3000, 'a'), 2);  // another view's rows never show
  ASSERT_FALSE(backend_->Commit());

  std::vector<std::string> all = first_run;
  all.insert(all.end(), later_run.begin(), later_run.end());
  all.insert(all.end(), one_by_one.begin(), one_by_one.end());
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(Keys(backend_.get(), 1) == all);
  for (size_t at : {size_t{0}, size_t{4}, size_t{7}, all.size() - 1}) {
    SCOPED_TRACE(at);
    EXPECT_TRUE(Keys(backend_.get(), 1, &all[at]) ==
                std::vector<std::string>(all.begin() + static_cast<long>(at) + 1, all.end()));
    bool exhausted = true;
    EXPECT_TRUE(Keys(backend_.get(), 1, nullptr, at + 1, &exhausted) ==
                std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(at) + 1));
  }

  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->SetEntryRefs(1, key(5000, 'b'), 5));
  ASSERT_FALSE(backend_->DeleteEntry(1, key(5000, 'c')));
  EntryRow got;
  bool found = false;
  ASSERT_FALSE(backend_->GetEntry(1, key(5000, 'b'), &got, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(got.refs, 5u);
  EXPECT_EQ(got.summary, "s" + key(5000, 'b'));
  EXPECT_EQ(got.checksum, 7u);
  ASSERT_FALSE(backend_->GetEntry(1, key(5000, 'c'), &got, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->GetEntry(1, key(5000, 'd'), &got, &found));
  EXPECT_FALSE(found);
  EntryRow twice;
  const std::string again = key(40000, 'a');
  twice.key = again;
  twice.summary = "s";
  EXPECT_TRUE(backend_->InsertEntry(1, twice));
  backend_->Rollback();
  ASSERT_FALSE(backend_->BeginWrite());
  EXPECT_EQ(run(1, {key(6000, 'a'), key(40000, 'a')}).code(), kDamaged);  // undone alone
  ASSERT_FALSE(backend_->SetEntryRefs(1, key(5000, 'b'), 5));
  ASSERT_FALSE(backend_->DeleteEntry(1, key(5000, 'c')));
  ASSERT_FALSE(backend_->Commit());
  all.erase(std::find(all.begin(), all.end(), key(5000, 'c')));
  EXPECT_TRUE(Keys(backend_.get(), 1) == all);
  ASSERT_FALSE(backend_->GetEntry(1, key(5000, 'b'), &got, &found));
  EXPECT_EQ(got.refs, 5u);

  // Changes worked out together, and rows looked up together, long keys among them.
  ASSERT_FALSE(backend_->BeginWrite());
  EntryChanges changes;
  const std::string rewritten = key(3000, 'a'), added = key(7000, 'q');
  const std::string rewritten_summary = "s" + rewritten, added_summary = "s" + added;
  changes.deleted = {"c", rewritten};
  for (const std::string* k : {&rewritten, &added}) {
    EntryRow row;
    row.key = *k;
    row.summary = k == &added ? added_summary : rewritten_summary;
    row.refs = 2;
    changes.inserted.push_back(row);
  }
  const std::string recounted = key(5000, 'b');
  changes.refs = {{"0", 3}, {recounted, 9}};
  ASSERT_FALSE(backend_->ApplyEntryChanges(1, changes));
  ASSERT_FALSE(backend_->Commit());
  all.erase(std::find(all.begin(), all.end(), "c"));
  all.push_back(added);
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(Keys(backend_.get(), 1) == all);
  std::vector<std::string> looked_up;
  std::vector<uint32_t> counts;
  const std::string missing = key(9999, 'x');
  ASSERT_FALSE(backend_->GetEntries(1, {"0", key(5000, 'b'), added, missing, "zz"},
                                    [&](std::string_view k, const EntryRow& row) {
                                      looked_up.emplace_back(k);
                                      counts.push_back(row.refs);
                                      EXPECT_EQ(row.summary, "s" + looked_up.back());
                                    }));
  std::vector<std::pair<std::string, uint32_t>> got_counts;
  for (size_t i = 0; i < looked_up.size(); ++i) got_counts.emplace_back(looked_up[i], counts[i]);
  std::sort(got_counts.begin(), got_counts.end());
  EXPECT_TRUE(got_counts == (std::vector<std::pair<std::string, uint32_t>>{
                                {"0", 3}, {key(5000, 'b'), 9}, {added, 2}}));

  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->DeleteViewEntries(1));
  ASSERT_FALSE(backend_->Commit());
  EXPECT_TRUE(Keys(backend_.get(), 1).empty());
  EXPECT_EQ(Keys(backend_.get(), 2), (std::vector<std::string>{key(3000, 'a')}));
}

// A reader's cursor stays on its row while the same connection runs other statements, and hands
// out a refused row once more, so that a batch without room for it loses nothing.
TEST_P(BackendTest, EntryCursorKeepsItsPlaceBetweenCalls) {
  ASSERT_FALSE(backend_->BeginWrite());
  for (const char* key : {"d", "b", "a", "c"}) Insert(1, key, 3);
  Insert(2, "a0", 4);
  ASSERT_FALSE(backend_->Commit());

  // One row a call, with other statements on the same connection between the calls.
  struct OneAtATime final : EntrySink {
    std::vector<std::string> keys;
    bool room = false;
    bool Take(const EntryRow& row) override {
      if (!room) return false;
      room = false;
      keys.emplace_back(row.key);
      EXPECT_EQ(row.id, 3u);
      EXPECT_EQ(row.summary, "s" + keys.back());
      EXPECT_EQ(row.checksum, 21u);
      return true;
    }
  };
  auto walk = [&](const std::string* after) {
    std::unique_ptr<EntryCursor> cursor;
    Error e = backend_->OpenEntryCursor(1, after, &cursor);
    EXPECT_FALSE(e) << e.Message();
    OneAtATime sink;
    for (bool exhausted = false; !e && !exhausted && sink.keys.size() < 10;) {
      sink.room = true;
      e = cursor->Feed(&sink, &exhausted);
      EXPECT_FALSE(e) << e.Message();
      uint64_t count = 0;
      bool found = false;
      EXPECT_FALSE(backend_->GetViewEntryCount(2, &count, &found));
      EntryRow row;
      EXPECT_FALSE(backend_->GetEntry(2, "a0", &row, &found));
      EXPECT_TRUE(found);
    }
    return sink.keys;
  };
  EXPECT_EQ(walk(nullptr), (std::vector<std::string>{"a", "b", "c", "d"}));
  const std::string after = "b";
  EXPECT_EQ(walk(&after), (std::vector<std::string>{"c", "d"}));
  const std::string past_all = "e";
  EXPECT_TRUE(walk(&past_all).empty());

  // Fed in runs of two: each run starts with the row the last one refused.
  struct TwoAtATime final : EntrySink {
    std::vector<std::string> keys;
    int room = 0;
    bool Take(const EntryRow& row) override {
      if (room == 0) return false;
      --room;
      keys.emplace_back(row.key);
      return true;
    }
  } sink;
  std::unique_ptr<EntryCursor> cursor;
  ASSERT_FALSE(backend_->OpenEntryCursor(1, nullptr, &cursor));
  std::vector<bool> ended;
  for (bool exhausted = false; !exhausted && ended.size() < 5;) {
    sink.room = 2;
    ASSERT_FALSE(cursor->Feed(&sink, &exhausted));
    ended.push_back(exhausted);
  }
  EXPECT_EQ(sink.keys, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(ended, (std::vector<bool>{false, true}));  // c and d, then the end
}

TEST_P(BackendTest, RunsOfRowsGoInWholeOrReportADuplicate) {
  const std::vector<std::string> keys = {"b", "d", "f"};
  const std::vector<std::string> summaries = {"sb", "sd", "sf"};
  auto run = [&](uint32_t view, size_t from) {
    size_t i = from;
    return backend_->InsertEntries(view, [&](EntryRow* row) {
      if (i == keys.size()) return false;
      row->key = keys[i];
      row->summary = summaries[i];
      row->id = static_cast<uint32_t>(i);
      row->refs = 1;
      ++i;
      return true;
    });
  };
  ASSERT_FALSE(backend_->BeginWrite());
  Insert(1, "c", 9);
  ASSERT_FALSE(run(1, 0));
  ASSERT_FALSE(run(2, 2));
  EXPECT_EQ(Keys(backend_.get(), 1), (std::vector<std::string>{"b", "c", "d", "f"}));
  EXPECT_EQ(Keys(backend_.get(), 2), (std::vector<std::string>{"f"}));
  EXPECT_EQ(run(1, 1).code(), kDamaged);  // "d" and "f" are there already
  ASSERT_FALSE(backend_->Commit());
  EXPECT_EQ(Keys(backend_.get(), 1), (std::vector<std::string>{"b", "c", "d", "f"}));
}

// Documents and rows read and changed many at a time as one by one: those asked for that are
// there, and no others; rows deleted, inserted (a key both deleted and inserted rewritten) and
// recounted in one call; a key inserted that is there already is damage, by that call or the
// commit.
TEST_P(BackendTest, ManyDocumentsAndRowsInOneCallAsOneByOne) {
  ASSERT_FALSE(backend_->BeginWrite());
  for (uint32_t id : {2u, 4u, 6u})
    ASSERT_FALSE(backend_->PutDocument(id, "d" + std::to_string(id)));
  std::vector<std::string> documents;
  ASSERT_FALSE(backend_->GetDocuments({1, 2, 3, 6, 4}, [&](uint32_t id, std::string_view stored) {
    documents.push_back(std::to_string(id) + "=" + std::string(stored));
  }));
  std::sort(documents.begin(), documents.end());
  EXPECT_EQ(documents, (std::vector<std::string>{"2=d2", "4=d4", "6=d6"}));
  ASSERT_FALSE(backend_->GetDocuments({}, [](uint32_t, std::string_view) { ADD_FAILURE(); }));

  for (const char* key : {"a", "c", "e", "g"}) Insert(3, key, 5);
  const std::string summary_c = "sc", summary_h = "sh";
  EntryChanges changes;
  changes.deleted = {"a", "c"};
  changes.inserted = {{"c", 8, summary_c, 80, 2}, {"h", 9, summary_h, 90, 1}};
  changes.refs = {{"e", 4}};
  ASSERT_FALSE(backend_->ApplyEntryChanges(3, changes));
  EXPECT_EQ(Keys(backend_.get(), 3), (std::vector<std::string>{"c", "e", "g", "h"}));
  std::vector<std::string> rows;
  ASSERT_FALSE(backend_->GetEntries(
      3, {"a", "c", "e", "h", "z"}, [&](std::string_view key, const EntryRow& row) {
        rows.push_back(std::string(key) + " " + std::to_string(row.id) + " " +
                       std::string(row.summary) + " " + std::to_string(row.checksum) + " " +
                       std::to_string(row.refs));
      }));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"c 8 sc 80 2", "e 5 se 35 4", "h 9 sh 90 1"}));

  // Found at once, or when the changes are stored: the commit fails then, and stores nothing.
  EntryChanges twice;
  twice.inserted = {{"g", 1, summary_h, 1, 1}};
  Error e = backend_->ApplyEntryChanges(3, twice);
  if (!e) e = backend_->Commit();
  EXPECT_EQ(e.code(), kDamaged);
  if (backend_->InWrite()) backend_->Rollback();
  EXPECT_EQ(Keys(backend_.get(), 3), std::vector<std::string>{});
}

// A view's first run is its whole index; a key in it twice undoes that run alone, and a run or a
// write rolled back leaves the view free to be filled again.
TEST_P(BackendTest, AFirstRunIntoAViewGoesInWholeOrNotAtAll) {
  auto run = [&](uint32_t view, const std::vector<std::string>& keys) {
    size_t i = 0;
    std::vector<std::string> summaries;
    for (const std::string& key : keys) summaries.push_back("s" + key);
    return backend_->InsertEntries(view, [&](EntryRow* row) {
      if (i == keys.size()) return false;
      row->key = keys[i];
      row->summary = summaries[i];
      row->id = static_cast<uint32_t>(i + 1);
      row->refs = 1;
      ++i;
      return true;
    });
  };
  ASSERT_FALSE(backend_->BeginWrite());
  EXPECT_EQ(run(3, {"a", "b", "b", "c"}).code(), kDamaged);
  EXPECT_EQ(Keys(backend_.get(), 3), std::vector<std::string>{});
  ASSERT_FALSE(run(3, {"a", "c"}));
  ASSERT_FALSE(run(3, {"b"}));  // a second run goes into the index the first one made
  EXPECT_EQ(run(3, {"c"}).code(), kDamaged);
  backend_->Rollback();

  ASSERT_FALSE(backend_->BeginWrite());
  Insert(3, "x", 1);
  ASSERT_FALSE(run(4, {"p", "q"}));
  ASSERT_FALSE(backend_->Commit());
  EXPECT_EQ(Keys(backend_.get(), 3), std::vector<std::string>{"x"});
  EXPECT_EQ(Keys(backend_.get(), 4), (std::vector<std::string>{"p", "q"}));
}

// A first run's rows keep each its own count of references, whichever rows have more than one.
TEST_P(BackendTest, AFirstRunKeepsEachRowsReferences) {
  const std::vector<std::vector<uint32_t>> cases = {{1, 1, 4, 1, 2}, {3, 1, 1}, {1, 1}, {2}};
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  ASSERT_FALSE(backend_->BeginWrite());
  for (size_t c = 0; c < cases.size(); ++c) {
    const uint32_t view = static_cast<uint32_t>(10 + c);
    const std::vector<uint32_t>& refs = cases[c];
    size_t i = 0;
    ASSERT_FALSE(backend_->InsertEntries(view, [&](EntryRow* row) {
      if (i == refs.size()) return false;
      row->key = keys[i];
      row->summary = "s";
      row->id = static_cast<uint32_t>(i + 1);
      row->refs = refs[i];
      ++i;
      return true;
    }));
  }
  ASSERT_FALSE(backend_->Commit());
  for (size_t c = 0; c < cases.size(); ++c) {
    const uint32_t view = static_cast<uint32_t>(10 + c);
    for (size_t i = 0; i < cases[c].size(); ++i) {
      EntryRow row;
      bool found = false;
      ASSERT_FALSE(backend_->GetEntry(view, keys[i], &row, &found));
      ASSERT_TRUE(found) << "view " << view << " row " << i;
      EXPECT_EQ(row.refs, cases[c][i]) << "view " << view << " row " << i;
      EXPECT_EQ(row.id, i + 1);
    }
  }
}

TEST_P(BackendTest, ReadConnectionKeepsItsSnapshot) {
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutView(1, "record"));
  Insert(1, "a", 1);
  ASSERT_FALSE(backend_->AddViewEntryCount(1, 1));
  ASSERT_FALSE(backend_->Commit());

  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(backend_->OpenReadConnection(&reader));
  ASSERT_FALSE(reader->BeginRead());
  EXPECT_TRUE(reader->BeginWrite());  // a read connection never writes

  ASSERT_FALSE(backend_->BeginWrite());  // not held up by the reader
  Insert(1, "b", 2);
  ASSERT_FALSE(backend_->AddViewEntryCount(1, 1));
  ASSERT_FALSE(backend_->Commit());

  uint64_t count = 0;
  bool found = false;
  ASSERT_FALSE(reader->GetViewEntryCount(1, &count, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Keys(reader.get(), 1), (std::vector<std::string>{"a"}));
  reader->EndRead();
  ASSERT_FALSE(reader->BeginRead());
  EXPECT_EQ(Keys(reader.get(), 1), (std::vector<std::string>{"a", "b"}));
}

TEST_P(BackendTest, MetadataIsSetReplacedAndDeleted) {
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->SetMeta("m", "one"));
  ASSERT_FALSE(backend_->SetMeta("m", "two"));
  ASSERT_FALSE(backend_->SetMeta("n", "kept"));
  ASSERT_FALSE(backend_->DeleteMeta("m"));
  ASSERT_FALSE(backend_->DeleteMeta("never there"));
  ASSERT_FALSE(backend_->Commit());
  std::string value;
  bool found = true;
  ASSERT_FALSE(backend_->GetMeta("m", &value, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->GetMeta("n", &value, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, "kept");
}

TEST_P(BackendTest, RewritingAViewRecordKeepsItsEntryCount) {
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutView(3, "first"));
  ASSERT_FALSE(backend_->AddViewEntryCount(3, 40));
  ASSERT_FALSE(backend_->AddViewEntryCount(3, -2));
  ASSERT_FALSE(backend_->PutView(3, "second"));
  ASSERT_FALSE(backend_->PutView(1, "other"));
  ASSERT_FALSE(backend_->Commit());
  uint64_t count = 0;
  bool found = false;
  ASSERT_FALSE(backend_->GetViewEntryCount(3, &count, &found));
  EXPECT_EQ(count, 38u);
  ASSERT_FALSE(backend_->GetViewEntryCount(1, &count, &found));
  EXPECT_EQ(count, 0u);
  ASSERT_FALSE(backend_->GetViewEntryCount(2, &count, &found));
  EXPECT_FALSE(found);
  std::vector<StoredView> views;
  ASSERT_FALSE(backend_->ListViews(&views));
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, 1u);
  EXPECT_EQ(views[1].record, "second");
}

// Many documents in one call store as PutDocument would, one by one: new ones added, a number
// already there replaced, the bytes of each copied before the next is asked for.
TEST_P(BackendTest, DocumentsInOneCallStoreAsOneByOne) {
  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutDocument(2, "old"));
  const std::vector<uint32_t> ids = {1, 2, 7, 3};
  size_t next = 0;
  std::string reused;
  ASSERT_FALSE(backend_->PutDocuments([&](uint32_t* id, std::string_view* stored) {
    if (next == ids.size()) return false;
    *id = ids[next++];
    reused = "doc" + std::to_string(*id);
    *stored = reused;
    return true;
  }));
  ASSERT_FALSE(backend_->PutDocuments([](uint32_t*, std::string_view*) { return false; }));
  ASSERT_FALSE(backend_->Commit());
  for (uint32_t id : {1u, 2u, 3u, 7u}) {
    std::string stored;
    bool found = false;
    ASSERT_FALSE(backend_->GetDocument(id, &stored, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(stored, "doc" + std::to_string(id));
  }
  uint32_t max = 0;
  ASSERT_FALSE(backend_->MaxDocumentId(&max));
  EXPECT_EQ(max, 7u);
}

TEST_P(BackendTest, DocumentScanGoesInNumberOrderAndStopsOnError) {
  ASSERT_FALSE(backend_->BeginWrite());
  for (uint32_t id : {5u, 1u, 3u}) ASSERT_FALSE(backend_->PutDocument(id, std::to_string(id)));
  bool found = false;
  ASSERT_FALSE(backend_->DeleteDocument(4, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->Commit());
  std::vector<uint32_t> seen;
  Error e = backend_->ScanDocuments([&](uint32_t id, std::string_view stored) -> Error {
    EXPECT_EQ(stored, std::to_string(id));
    seen.push_back(id);
    return id == 3 ? Error(kInternal) : Error();
  });
  EXPECT_EQ(e.code(), kInternal);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
}

TEST_P(BackendTest, DeletingAllDocumentsOrAViewTouchesNothingElse) {
  ASSERT_FALSE(backend_->BeginWrite());
  for (uint32_t id : {1u, 2u, 9u}) ASSERT_FALSE(backend_->PutDocument(id, "d"));
  ASSERT_FALSE(backend_->PutView(1, "one"));
  ASSERT_FALSE(backend_->PutView(2, "two"));
  ASSERT_FALSE(backend_->AddViewEntryCount(2, 1));
  Insert(2, "k", 1);
  ASSERT_FALSE(backend_->SetMeta("m", "v"));
  ASSERT_FALSE(backend_->Commit());

  ASSERT_FALSE(backend_->BeginWrite());
  ASSERT_FALSE(backend_->PutDocument(20, "put in the same write"));
  uint64_t count = 0;
  ASSERT_FALSE(backend_->DeleteAllDocuments(&count));
  EXPECT_EQ(count, 4u);
  bool found = false;
  ASSERT_FALSE(backend_->DeleteView(1, &found));
  EXPECT_TRUE(found);
  ASSERT_FALSE(backend_->DeleteView(7, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->Commit());

  uint32_t max_id = 9;
  ASSERT_FALSE(backend_->MaxDocumentId(&max_id));
  EXPECT_EQ(max_id, 0u);
  std::vector<StoredView> views;
  ASSERT_FALSE(backend_->ListViews(&views));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, 2u);
  ASSERT_FALSE(backend_->GetViewEntryCount(1, &count, &found));
  EXPECT_FALSE(found);
  ASSERT_FALSE(backend_->GetViewEntryCount(2, &count, &found));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Keys(backend_.get(), 2), (std::vector<std::string>{"k"}));
  std::string value;
  ASSERT_FALSE(backend_->GetMeta("m", &value, &found));
  EXPECT_EQ(value, "v");
}

TEST_P(BackendTest, CompactGivesBackFreedSpaceAndKeepsContent) {
  // Bodies that do not compress, so that the storage cannot make them small on its own.
  constexpr uint32_t kDocuments = 2000;
  std::string body(4000, ' ');
  uint32_t seed = 1;
  for (char& c : body) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  ASSERT_FALSE(backend_->BeginWrite());
  for (uint32_t id = 1; id <= kDocuments; ++id) ASSERT_FALSE(backend_->PutDocument(id, body));
  ASSERT_FALSE(backend_->Commit());
  ASSERT_FALSE(backend_->BeginWrite());
  bool found = false;
  for (uint32_t id = 2; id <= kDocuments; ++id) ASSERT_FALSE(backend_->DeleteDocument(id, &found));
  ASSERT_FALSE(backend_->Commit());

  ASSERT_FALSE(backend_->BeginWrite());
  uint64_t before = 0, after = 0;
  EXPECT_EQ(backend_->Compact(&before, &after).code(), kBusy);  // not inside a transaction
  backend_->Rollback();
  ASSERT_FALSE(backend_->Compact(&before, &after));
  EXPECT_GT(before, kDocuments * 4000);
  // A server keeps deleted rows while any transaction on it, another test's among them, may
  // still see them; they are free, and compacting gives them back, once it has ended.
  const uint64_t first_before = before;
  for (int attempt = 0; attempt < 40 && after * 10 >= first_before; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(backend_->Compact(&before, &after));
  }
  EXPECT_LT(after * 10, first_before);
  std::string stored;
  ASSERT_FALSE(backend_->GetDocument(1, &stored, &found));
  EXPECT_EQ(stored, body);
}

INSTANTIATE_TEST_SUITE_P(Each, BackendTest, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace store

namespace store {
namespace {

// A read group's connections begin their reads on one snapshot, which later commits do not
// reach; with a writer at work there is no group, at once, rather than a wait for the writer.
TEST(SqliteBackendTest, ReadGroupSharesOneSnapshotAndIsNotHadBesideAWriter) {
  TempDir dir;
  const std::string path = dir.File("store.db");
  {
    std::unique_ptr<Backend> made;
    ASSERT_FALSE(CreateSqliteBackend(path, Options(), &made));
    ASSERT_FALSE(made->Publish());
  }
  std::unique_ptr<Backend> writer, reader;
  ASSERT_FALSE(OpenSqliteBackend(path, true, Options(), &writer));
  ASSERT_FALSE(OpenSqliteBackend(path, false, Options(), &reader));
  auto set = [&](const std::string& value) {
    ASSERT_FALSE(writer->BeginWrite());
    ASSERT_FALSE(writer->SetMeta("m", value));
    ASSERT_FALSE(writer->Commit());
  };
  auto value_of = [](Backend* backend) {
    std::string value;
    bool found = false;
    EXPECT_FALSE(backend->GetMeta("m", &value, &found));
    return found ? value : "(none)";
  };
  set("before");
  std::vector<std::unique_ptr<Backend>> group;
  ASSERT_FALSE(reader->OpenReadGroup(3, &group));
  ASSERT_EQ(group.size(), 3u);
  set("after");
  for (auto& connection : group) {
    EXPECT_EQ(value_of(connection.get()), "before");
    EXPECT_TRUE(connection->BeginWrite());  // a read connection never writes
  }
  group.clear();

  ASSERT_FALSE(writer->BeginWrite());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(reader->OpenReadGroup(3, &group));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(group.empty());
  writer->Rollback();
  ASSERT_FALSE(reader->OpenReadGroup(2, &group));
  EXPECT_EQ(group.size(), 2u);
  EXPECT_EQ(value_of(group[1].get()), "after");
}

// A writer's scan on read connections of their own (as an index build's is, in a write that has
// changed no document) visits what one connection would: every document in number order, across
// stripes and pieces, dense and sparse numbers alike, while the visitor writes through the
// writer; a visit's failure ends it at once. A write that changed documents, or a store not yet
// published, scans on its own connection, which sees those changes.
TEST(SqliteBackendTest, ScanOnReadConnectionsSeesWhatTheWriterSees) {
  TempDir dir;
  const std::string path = dir.File("store.db");
  auto body = [](uint32_t id) { return std::to_string(id) + std::string(id % 300, 'b'); };
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= 20000; ++id) {
    if (id % 7 != 3) ids.push_back(id);
  }
  for (uint32_t id : {100000u, 5000000u, 2000000000u}) ids.push_back(id);
  {
    std::unique_ptr<Backend> made;
    ASSERT_FALSE(CreateSqliteBackend(path, Options(), &made));
    ASSERT_FALSE(made->BeginWrite());
    size_t next = 0;
    std::string stored;
    ASSERT_FALSE(made->PutDocuments([&](uint32_t* id, std::string_view* out) {
      if (next == ids.size()) return false;
      *id = ids[next++];
      stored = body(*id);
      *out = stored;
      return true;
    }));
    // Not yet published: its one connection scans.
    size_t seen = 0;
    ASSERT_FALSE(made->ScanDocuments([&](uint32_t, std::string_view) -> Error {
      ++seen;
      return Error();
    }));
    EXPECT_EQ(seen, ids.size());
    ASSERT_FALSE(made->Commit());
    ASSERT_FALSE(made->Publish());
  }
  for (size_t lanes : {1u, 3u}) {
    SCOPED_TRACE(lanes);
    Options options;
    options.document_scan_lanes = lanes;
    std::unique_ptr<Backend> writer;
    ASSERT_FALSE(OpenSqliteBackend(path, true, options, &writer));
    ASSERT_FALSE(writer->BeginWrite());
    ASSERT_FALSE(writer->SetMeta("m", "the write's own"));
    std::vector<uint32_t> seen;
    bool bodies = true;
    ASSERT_FALSE(writer->ScanDocuments([&](uint32_t id, std::string_view stored) -> Error {
      bodies = bodies && stored == body(id);
      seen.push_back(id);
      return id % 1000 == 0 ? writer->SetMeta("seen", std::to_string(id)) : Error();
    }));
    EXPECT_TRUE(bodies);
    EXPECT_EQ(seen, ids);
    seen.clear();
    Error e = writer->ScanDocuments([&](uint32_t id, std::string_view) -> Error {
      seen.push_back(id);
      return id == 9000 ? Error(kInternal, "enough") : Error();
    });
    EXPECT_EQ(e.code(), kInternal);
    EXPECT_EQ(seen.back(), 9000u);
    EXPECT_EQ(seen.size(), static_cast<size_t>(std::count_if(
                               ids.begin(), ids.end(), [](uint32_t id) { return id <= 9000; })));
    // Documents changed in this write are seen by the scan.
    ASSERT_FALSE(writer->PutDocument(7, "replaced"));
    bool found = false;
    ASSERT_FALSE(writer->DeleteDocument(8, &found));
    std::string seventh;
    uint64_t count = 0;
    ASSERT_FALSE(writer->ScanDocuments([&](uint32_t id, std::string_view stored) -> Error {
      if (id == 7) seventh = stored;
      ++count;
      return Error();
    }));
    EXPECT_EQ(seventh, "replaced");
    EXPECT_EQ(count, ids.size() - 1);
    writer->Rollback();
  }
}

// A read connection opened while the server store reads takes that read's snapshot, so that
// several connections reading one listing see one state of it.
TEST(PostgresBackendTest, ReadConnectionOpenedDuringAReadSharesItsSnapshot) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  ASSERT_FALSE(writer->BeginWrite());
  ASSERT_FALSE(writer->SetMeta("m", "before"));
  ASSERT_FALSE(writer->Commit());

  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(writer->OpenReadConnection(&reader));
  ASSERT_FALSE(reader->BeginRead());
  ASSERT_FALSE(writer->BeginWrite());
  ASSERT_FALSE(writer->SetMeta("m", "after"));
  ASSERT_FALSE(writer->Commit());

  std::unique_ptr<Backend> second;
  ASSERT_FALSE(reader->OpenReadConnection(&second));
  ASSERT_FALSE(second->BeginRead());
  std::string value;
  bool found = false;
  ASSERT_FALSE(second->GetMeta("m", &value, &found));
  EXPECT_EQ(value, "before");
  second->EndRead();
  reader->EndRead();
  // Outside a read, a new connection reads what is committed.
  ASSERT_FALSE(reader->OpenReadConnection(&second));
  ASSERT_FALSE(second->BeginRead());
  ASSERT_FALSE(second->GetMeta("m", &value, &found));
  EXPECT_EQ(value, "after");
}

// A read group on a server: its first member reads on the store's own connection, and the
// others on connections of their own, all on one snapshot that later commits do not reach; a
// range's cursor stops at the range's last key, long keys merged in, and hands out the very rows
// of the single walk between its bounds.
TEST(PostgresBackendTest, ReadGroupSharesOneSnapshotAndRangesEndAtTheirLastKey) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.push_back("k" + std::to_string(10000 + i));
    if (i % 97 == 0) keys.push_back(keys.back() + std::string(2500, 'x'));  // a long key
  }
  auto insert = [&writer](const std::vector<std::string>& rows, const char* meta) {
    ASSERT_FALSE(writer->BeginWrite());
    size_t next = 0;
    std::string summary;  // the row handed out refers to it until the next is asked for
    ASSERT_FALSE(writer->InsertEntries(1, [&](EntryRow* row) {
      if (next == rows.size()) return false;
      *row = EntryRow();
      row->key = rows[next];
      summary = rows[next].substr(0, 6);
      row->summary = summary;
      row->id = static_cast<uint32_t>(next + 1);
      row->refs = 1;
      ++next;
      return true;
    }));
    ASSERT_FALSE(writer->SetMeta("m", meta));
    ASSERT_FALSE(writer->Commit());
  };
  insert(keys, "before");

  Options options;
  options.read_group_wait = std::chrono::seconds(60);  // whatever the load, the group is had
  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(OpenPostgresBackend(db.uri(), false, options, &reader));
  std::vector<std::unique_ptr<Backend>> group;
  ASSERT_FALSE(reader->OpenReadGroup(3, &group));
  ASSERT_EQ(group.size(), 3u);
  insert({"k0", "k10500a", "k2"}, "after");

  const std::string long_key = "k10097" + std::string(2500, 'x');
  const struct {
    const char* after;  // null: from the first row
    std::string last;
  } kRanges[] = {{nullptr, "k10100"},  {"k10100", long_key}, {"k10097", "k10500"},
                 {"k10500", "k10999"}, {"k10999", "k3"},     {"k", "k0"}};
  for (size_t member = 0; member < group.size(); ++member) {
    SCOPED_TRACE("member " + std::to_string(member));
    std::string value;
    bool found = false;
    ASSERT_FALSE(group[member]->GetMeta("m", &value, &found));
    EXPECT_EQ(value, "before");
    for (const auto& range : kRanges) {
      SCOPED_TRACE(std::string(range.after != nullptr ? range.after : "(first)") + " to " +
                   range.last.substr(0, 10));
      const std::string after = range.after != nullptr ? range.after : "";
      std::vector<std::string> expected;
      for (const std::string& key : keys) {
        if ((range.after == nullptr || key > after) && key <= range.last) expected.push_back(key);
      }
      std::unique_ptr<EntryCursor> cursor;
      bool bounded = false;
      ASSERT_FALSE(group[member]->OpenRangeCursor(1, range.after != nullptr ? &after : nullptr,
                                                  range.last, &bounded, &cursor));
      EXPECT_TRUE(bounded);
      struct Collect final : EntrySink {
        std::vector<std::string> keys;
        bool Take(const EntryRow& row) override {
          keys.emplace_back(row.key);
          return true;
        }
      } sink;
      bool exhausted = false;
      ASSERT_FALSE(cursor->Feed(&sink, &exhausted));
      EXPECT_TRUE(exhausted);
      EXPECT_TRUE(sink.keys == expected) << sink.keys.size() << " rows, " << expected.size();
    }
  }
  group.clear();
  // Outside the group the store's own connection reads what is committed.
  ASSERT_FALSE(reader->BeginRead());
  std::string value;
  bool found = false;
  ASSERT_FALSE(reader->GetMeta("m", &value, &found));
  EXPECT_EQ(value, "after");
  reader->EndRead();
}

// One server answers a read group: once it stops answering one member (its process frozen), the
// others' statements fail at once with the same reason rather than each waiting out the bound.
TEST(PostgresBackendTest, ReadGroupMembersGiveUpWithTheOneWhoseServerStoppedAnswering) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  writer.reset();
  Options options;
  options.read_group_wait = std::chrono::seconds(60);
  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(OpenPostgresBackend(db.uri() + "&options=-c%20viewlist.answer_timeout%3D2", false,
                                   options, &reader));
  std::vector<std::unique_ptr<Backend>> group;
  ASSERT_FALSE(reader->OpenReadGroup(3, &group));
  ASSERT_EQ(group.size(), 3u);
  // Each member's server process, the first's first: frozen, it holds the others back.
  std::istringstream pids(testing_support::PsqlValue(
      db.uri(),
      "SELECT string_agg(pid::text, ' ' ORDER BY backend_start) FROM pg_stat_activity WHERE "
      "datname = current_database() AND application_name = 'viewlist'"));
  struct Frozen {
    int pid = 0;
    ~Frozen() {
      if (pid > 0) kill(pid, SIGCONT);
    }
  } frozen;
  ASSERT_TRUE(pids >> frozen.pid);
  ASSERT_EQ(kill(frozen.pid, SIGSTOP), 0);
  for (size_t member = 0; member < group.size(); ++member) {
    SCOPED_TRACE("member " + std::to_string(member));
    std::string value;
    bool found = false;
    Error e = group[member]->GetMeta("format", &value, &found);
    EXPECT_EQ(e.code(), kConnectionLost);
    EXPECT_NE(e.Message().find("the server stopped answering: nothing came for 2 s"),
              std::string::npos)
        << e.Message();
  }
}

// Behind a pooler with one server connection, which the group's first member holds, the others
// would wait for it as long as the read lasts: the group is given up once its wait is over, and the
// store reads on its one connection as before, in either pool mode.
TEST(PostgresBackendTest, ReadGroupBehindAPoolOfOneIsGivenUp) {
  if (std::string missing = testing_support::PgPooler::Missing(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  ASSERT_FALSE(writer->BeginWrite());
  ASSERT_FALSE(writer->SetMeta("m", "set"));
  ASSERT_FALSE(writer->Commit());
  writer.reset();
  for (const char* mode : {"transaction", "session"}) {
    SCOPED_TRACE(mode);
    auto pooler = testing_support::PgPooler::Start(db.uri(), mode, 1);
    Options options;
    options.read_group_wait = std::chrono::milliseconds(200);
    std::unique_ptr<Backend> reader;
    ASSERT_FALSE(OpenPostgresBackend(pooler->Uri(db.name()), false, options, &reader));
    std::vector<std::unique_ptr<Backend>> group;
    ASSERT_FALSE(reader->OpenReadGroup(3, &group));
    EXPECT_TRUE(group.empty());
    ASSERT_FALSE(reader->BeginRead());
    std::string value;
    bool found = false;
    ASSERT_FALSE(reader->GetMeta("m", &value, &found));
    EXPECT_EQ(value, "set");
    reader->EndRead();
  }
}

// A listing's reader borrows the server store's idle connection instead of opening a second:
// it reads on its own snapshot there; the lender, used meanwhile, goes on over a new connection
// of its own; and a reader dropped inside its read gives the connection back out of it.
TEST(PostgresBackendTest, ReaderBorrowsTheIdleConnection) {
  testing_support::PgDatabase db;
  // A closed connection's server process leaves the count a moment after the close: a count
  // that goes down is waited for, within a bound.
  auto sessions = [&db](const char* awaited = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::string count = testing_support::PsqlValue(
          db.uri(),
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
          "pg_backend_pid() AND backend_type = 'client backend'");
      if (awaited == nullptr || count == awaited || std::chrono::steady_clock::now() > give_up) {
        return count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  auto set = [&writer](const char* value) {
    ASSERT_FALSE(writer->BeginWrite());
    ASSERT_FALSE(writer->SetMeta("m", value));
    ASSERT_FALSE(writer->Commit());
  };
  auto value_of = [](Backend* backend) {
    std::string value;
    bool found = false;
    EXPECT_FALSE(backend->GetMeta("m", &value, &found));
    return value;
  };
  set("before");
  ASSERT_EQ(sessions(), "1");

  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(writer->BorrowReadConnection(&reader));
  ASSERT_FALSE(reader->BeginRead());
  EXPECT_EQ(value_of(reader.get()), "before");
  EXPECT_EQ(sessions(), "1");
  EXPECT_TRUE(reader->BeginWrite());  // a reader never writes
  // While the reader has the connection, another reader gets a connection of its own.
  std::unique_ptr<Backend> other;
  ASSERT_FALSE(writer->BorrowReadConnection(&other));
  ASSERT_FALSE(other->BeginRead());
  EXPECT_EQ(value_of(other.get()), "before");
  EXPECT_EQ(sessions(), "2");
  other.reset();
  ASSERT_EQ(sessions("1"), "1");
  set("after");  // over a new connection: the reader's stays in its read
  EXPECT_EQ(sessions(), "2");
  EXPECT_EQ(value_of(reader.get()), "before");
  reader->EndRead();
  reader.reset();
  EXPECT_EQ(sessions("1"), "1");  // the borrowed one went with the reader, which alone had it

  // Dropped inside its read, a reader leaves the lender its connection as it lent it.
  ASSERT_FALSE(writer->BorrowReadConnection(&reader));
  ASSERT_FALSE(reader->BeginRead());
  EXPECT_EQ(value_of(reader.get()), "after");
  reader.reset();
  set("again");
  EXPECT_EQ(sessions("1"), "1");
  ASSERT_FALSE(writer->BeginRead());
  EXPECT_EQ(value_of(writer.get()), "again");
  writer->EndRead();
}

// Until Publish the new store, and all that is written to it, is seen by no other connection;
// one dropped unpublished leaves the database as it was, free for the next try.
TEST(PostgresBackendTest, NewStoreShowsOnlyWhenPublished) {
  testing_support::PgDatabase db;
  for (bool publish : {false, true}) {
    std::unique_ptr<Backend> made;
    ASSERT_FALSE(CreatePostgresBackend(db.uri(), Options(), &made));
    ASSERT_FALSE(made->BeginWrite());
    ASSERT_FALSE(made->PutDocument(1, "one"));
    ASSERT_FALSE(made->Commit());
    ASSERT_FALSE(made->BeginWrite());
    ASSERT_FALSE(made->PutDocument(2, "two"));
    made->Rollback();
    std::unique_ptr<Backend> other;
    EXPECT_EQ(OpenPostgresBackend(db.uri(), false, Options(), &other).code(), kDatabaseNotFound);
    if (!publish) {
      std::unique_ptr<Backend> rival;
      EXPECT_EQ(CreatePostgresBackend(db.uri(), Options(), &rival).code(),
                kBusy);  // one maker at a time
    }
    if (publish) {
      ASSERT_FALSE(made->Publish());
    }
    made.reset();
    Error opened = OpenPostgresBackend(db.uri(), false, Options(), &other);
    EXPECT_EQ(opened.code(), publish ? kOk : kDatabaseNotFound) << opened.Message();
  }
  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(OpenPostgresBackend(db.uri(), false, Options(), &reader));
  uint32_t max_id = 0;
  ASSERT_FALSE(reader->MaxDocumentId(&max_id));
  EXPECT_EQ(max_id, 1u);
  std::unique_ptr<Backend> again;
  EXPECT_EQ(CreatePostgresBackend(db.uri(), Options(), &again).code(), kDatabaseExists);
}

// A new store's documents go in with no key, which is made when a document is first looked up or
// replaced, again after a write that made it rolls back, and at the latest by Publish; the rows
// come through COPYs of many pieces.
TEST(PostgresBackendTest, NewStoreDocumentsGetTheirKeyWhenFirstNeeded) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> made;
  ASSERT_FALSE(CreatePostgresBackend(db.uri(), Options(), &made));
  const std::string filler(1000, 'x');
  auto body = [&](uint32_t id) { return std::to_string(id) + filler; };
  constexpr uint32_t kFirst = 3000;  // some megabytes: many pieces of COPY data
  ASSERT_FALSE(made->BeginWrite());
  uint32_t max_id = 0;
  ASSERT_FALSE(made->MaxDocumentId(&max_id));
  for (uint32_t id = 1; id <= kFirst; ++id) ASSERT_FALSE(made->PutDocument(id, body(id)));
  ASSERT_FALSE(made->Commit());

  ASSERT_FALSE(made->BeginWrite());
  std::string stored;
  bool found = false;
  ASSERT_FALSE(made->GetDocument(2, &stored, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(stored, body(2));
  made->Rollback();  // and the key made for that lookup with it

  ASSERT_FALSE(made->BeginWrite());
  ASSERT_FALSE(made->MaxDocumentId(&max_id));
  EXPECT_EQ(max_id, kFirst);
  ASSERT_FALSE(made->PutDocument(kFirst + 1, body(kFirst + 1)));
  ASSERT_FALSE(made->PutDocument(5, "five again"));  // a replacement needs the key
  ASSERT_FALSE(made->PutDocument(kFirst + 2, body(kFirst + 2)));
  ASSERT_FALSE(made->Commit());
  ASSERT_FALSE(made->Publish());
  made.reset();
  EXPECT_EQ(testing_support::PsqlValue(db.uri(),
                                       "SELECT count(*) FROM pg_catalog.pg_indexes"
                                       " WHERE schemaname = 'viewlist'"
                                       " AND indexname = 'documents_pkey'"),
            "1");

  // The scan reads ahead of its visitor, which may write through the same connection meanwhile.
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(OpenPostgresBackend(db.uri(), true, Options(), &writer));
  ASSERT_FALSE(writer->BeginWrite());
  uint32_t expected = 1;
  ASSERT_FALSE(writer->ScanDocuments([&](uint32_t id, std::string_view got) -> Error {
    EXPECT_EQ(id, expected);
    EXPECT_EQ(got, id == 5 ? "five again" : body(id));
    ++expected;
    return id % 700 == 0 ? writer->SetMeta("seen", std::to_string(id)) : Error();
  }));
  EXPECT_EQ(expected, kFirst + 3);
  ASSERT_FALSE(writer->Commit());
  std::string seen;
  ASSERT_FALSE(writer->GetMeta("seen", &seen, &found));
  EXPECT_EQ(seen, "2800");
}

// Runs of rows too large for one piece of COPY data: a new view's whole index, and a run into it
// that repeats a key, which the server finds in the middle of the COPY and which is undone alone.
TEST(PostgresBackendTest, LargeRunsGoInWholeOrNotAtAll) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> backend;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &backend));
  const std::string summary(200, 's');
  auto key = [](size_t i) {
    std::string k = std::to_string(1000000 + i);
    return k + std::string(100, 'k');
  };
  auto run = [&](size_t from, size_t to, size_t step) {
    size_t i = from;
    std::string k;
    return backend->InsertEntries(7, [&](EntryRow* row) {
      if (i >= to) return false;
      k = key(i);
      row->key = k;
      row->summary = summary;
      row->id = static_cast<uint32_t>(i + 1);
      row->refs = 1;
      i += step;
      return true;
    });
  };
  auto count = [&] {
    return testing_support::PsqlValue(db.uri(), "SELECT count(*) FROM viewlist.entries");
  };
  ASSERT_FALSE(backend->BeginWrite());
  ASSERT_FALSE(run(0, 40000, 2));  // the even ones: some megabytes
  EXPECT_EQ(run(1, 40001, 2).code(), kOk);
  EXPECT_EQ(run(39000, 60000, 1).code(), kDamaged);  // begins with keys stored
  ASSERT_FALSE(backend->Commit());
  EXPECT_EQ(count(), "40000");
}

// A view's first run is loaded into a table of its own, which the server has no statistics of
// until autovacuum comes by, if it is on; the planner then guesses a view's rows to be a few of its
// partition's, and reads an import's batch of keys by scanning all of them. The run gives it
// statistics that say the view is the partition's only one and no key is there twice.
TEST(PostgresBackendTest, AViewsFirstRunGivesTheServerItsStatistics) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> backend;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &backend));
  ASSERT_FALSE(backend->BeginWrite());
  size_t i = 0;
  std::string k;
  ASSERT_FALSE(backend->InsertEntries(7, [&](EntryRow* row) {
    if (i == 5000) return false;
    k = std::to_string(1000000 + i) + "k";
    row->key = k;
    row->summary = "s";
    row->id = static_cast<uint32_t>(++i);
    row->refs = 1;
    return true;
  }));
  ASSERT_FALSE(backend->Commit());
  EXPECT_EQ(
      testing_support::PsqlValue(db.uri(),
                                 "SELECT pg_catalog.string_agg(attname || ' ' || n_distinct, ', '"
                                 " ORDER BY attname) FROM pg_catalog.pg_stats"
                                 " WHERE schemaname = 'viewlist' AND tablename = 'entries_7'"),
      "key -1, view_id 1");
}

// A partition that a write puts rows into and that the server has no statistics of gets them
// before the write commits, whichever way the rows go in: one made empty, one made by the rows of
// a batch of changes, one whose statistics are gone (as in a store restored from a dump, or one
// an earlier version loaded), here rebuilt as reindex does. A writer that does not own the
// partition, which the server would not let analyze it, writes it as before.
TEST(PostgresBackendTest, RowsIntoAPartitionWithoutStatisticsGiveItThem) {
  const std::string role = "viewlist_writer_" + std::to_string(::getpid());
  struct DroppedRole {
    const std::string& name;
    ~DroppedRole() {
      testing_support::Psql(testing_support::SharedServerUri(), "DROP ROLE IF EXISTS " + name);
    }
  } dropped{role};
  testing_support::PsqlValue(testing_support::SharedServerUri(),
                             "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN");
  PgDatabase db;  // dropped before the role, which holds rights in it
  std::unique_ptr<Backend> owner;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &owner));
  std::vector<std::string> keys;
  for (size_t i = 0; i < 5000; ++i) keys.push_back(std::to_string(1000000 + i) + "k");
  auto rows = [&](size_t count) {
    return [&keys, count, i = size_t{0}](EntryRow* row) mutable {
      if (i == count) return false;
      row->key = keys[i];
      row->summary = "s";
      row->id = static_cast<uint32_t>(++i);
      row->refs = 1;
      return true;
    };
  };
  EntryChanges changes;
  for (size_t i = 0; i < keys.size(); ++i) {
    EntryRow row;
    row.key = keys[i];
    row.summary = "s";
    row.id = static_cast<uint32_t>(i + 1);
    row.refs = 1;
    changes.inserted.push_back(row);
  }
  auto statistics = [&](uint32_t view) {
    return testing_support::PsqlValue(
        db.uri(),
        "SELECT pg_catalog.string_agg(attname || ' ' || n_distinct, ', ' ORDER BY attname) FROM"
        " pg_catalog.pg_stats WHERE schemaname = 'viewlist' AND tablename = 'entries_" +
            std::to_string(view) + "'");
  };
  auto forget = [&](uint32_t view) {
    testing_support::PsqlValue(db.uri(),
                               "DELETE FROM pg_catalog.pg_statistic WHERE starelid ="
                               " 'viewlist.entries_" +
                                   std::to_string(view) + "'::pg_catalog.regclass");
  };
  ASSERT_FALSE(owner->BeginWrite());
  ASSERT_FALSE(owner->InsertEntries(7, rows(0)));
  ASSERT_FALSE(owner->Commit());
  ASSERT_EQ(statistics(7), "");

  const std::string all = "key -1, view_id 1";
  struct Case {
    const char* what;
    uint32_t view;
    std::function<Error(Backend*)> write;
  };
  const Case cases[] = {
      {"a run into a partition made empty", 7,
       [&](Backend* b) { return b->InsertEntries(7, rows(keys.size())); }},
      {"changes that make the partition", 8,
       [&](Backend* b) { return b->ApplyEntryChanges(8, changes); }},
      {"a view rebuilt whose statistics are gone", 7,
       [&](Backend* b) {
         forget(7);
         if (Error e = b->DeleteViewEntries(7)) return e;
         return b->InsertEntries(7, rows(keys.size()));
       }},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(owner->BeginWrite()) << c.what;
    ASSERT_FALSE(c.write(owner.get())) << c.what;
    ASSERT_FALSE(owner->Commit()) << c.what;
    EXPECT_EQ(statistics(c.view), all) << c.what;
  }
  owner.reset();

  testing_support::PsqlValue(db.uri(), "GRANT USAGE ON SCHEMA viewlist TO " + role +
                                           "; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES"
                                           " IN SCHEMA viewlist TO " +
                                           role);
  forget(8);
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(OpenPostgresBackend(testing_support::UriWithCredentials(db.uri(), role, ""), true,
                                   Options(), &writer));
  ASSERT_FALSE(writer->BeginWrite());
  changes.deleted.assign(keys.begin(), keys.end());
  ASSERT_FALSE(writer->ApplyEntryChanges(8, changes));
  ASSERT_FALSE(writer->Commit());
  EXPECT_EQ(statistics(8), "");
  writer.reset();
}

// A run of rows undone alone undoes the table of long keys or the format mark it made, and the
// next long key in the same write makes them again: a store made here, and one made before
// that table was.
TEST(PostgresBackendTest, LongKeysOfARunUndoneAloneGoInAfterwards) {
  for (bool made_earlier : {false, true}) {
    SCOPED_TRACE(made_earlier);
    testing_support::PgDatabase db;
    std::unique_ptr<Backend> backend;
    ASSERT_FALSE(MadePostgresStore(db.uri(), &backend));
    backend.reset();
    if (made_earlier) testing_support::Psql(db.uri(), "DROP TABLE viewlist.long_entries");
    ASSERT_FALSE(OpenPostgresBackend(db.uri(), true, Options(), &backend));
    const std::string long_key(3000, 'k');
    const std::string other_key(3000, 'l');
    EntryRow row;
    row.summary = "s";
    row.refs = 1;
    size_t i = 0;
    // The view's partition exists, so that only the server's index finds the key twice.
    ASSERT_FALSE(backend->BeginWrite());
    row.key = "a";
    ASSERT_FALSE(backend->InsertEntry(1, row));
    ASSERT_FALSE(backend->Commit());
    ASSERT_FALSE(backend->BeginWrite());
    EXPECT_EQ(backend
                  ->InsertEntries(1,
                                  [&](EntryRow* next) {
                                    if (i++ == 2) return false;
                                    *next = row;
                                    next->key = long_key;
                                    return true;
                                  })
                  .code(),
              kDamaged);
    row.key = other_key;
    ASSERT_FALSE(backend->InsertEntry(1, row));
    ASSERT_FALSE(backend->Commit());
    EXPECT_EQ(testing_support::PsqlValue(db.uri(),
                                         "SELECT convert_from(value, 'UTF8') FROM viewlist.meta"
                                         " WHERE name = 'format'"),
              "4");
    EXPECT_EQ(testing_support::PsqlValue(
                  db.uri(),
                  "SELECT length(key) || ' ' || count(*) FROM viewlist.long_entries"
                  " GROUP BY key"),
              "3000 1");
  }
}

// Rows that grow from one fetch to the next: the fetch sized by 64 short rows asks for thousands
// and brings hundreds of rows near the longest an entry is, while other statements between the
// rows make the cursor take in what that fetch still has on its way. Every row comes once, whole
// and in key order; a row longer than any entry is damage, told without the row being read.
// A listing's rows come in pieces, each after the last row that came; another statement in the
// middle of one takes in what is left of it, keeping a little and reading the rest again later.
// Wherever the walk is interrupted (at a piece's first or last row, with more than can be kept
// still to come) and with long keys merged in from their own table, every row comes once, in key
// order.
TEST(PostgresBackendTest, ListedRowsComeOnceInOrderWhereverAnotherStatementCutsIn) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) {
    keys.push_back("k" + std::to_string(100000 + i));
    if (i % 997 == 0) keys.push_back(keys.back() + std::string(2500, 'x'));  // a long key
  }
  // Every tenth summary is large, so that what an interrupted piece still brings may be more
  // than is kept of it.
  auto summary = [](size_t i) { return std::string(i % 10 == 0 ? 6000 : 20, 'a' + i % 26); };
  ASSERT_FALSE(writer->BeginWrite());
  size_t next = 0;
  std::string held;
  ASSERT_FALSE(writer->InsertEntries(1, [&](EntryRow* row) {
    if (next == keys.size()) return false;
    held = summary(next);
    *row = EntryRow();
    row->key = keys[next];
    row->summary = held;
    row->id = static_cast<uint32_t>(next + 1);
    row->refs = 1;
    ++next;
    return true;
  }));
  ASSERT_FALSE(writer->Commit());

  struct Walk final : EntrySink {
    std::vector<std::string> keys;
    std::vector<bool> summaries_right;
    std::vector<size_t> stops;  // counts of rows taken at which the walk stops once
    std::function<std::string(size_t)> summary;
    bool Take(const EntryRow& row) override {
      if (!stops.empty() && keys.size() == stops.front()) {
        stops.erase(stops.begin());
        return false;
      }
      summaries_right.push_back(row.summary == summary(keys.size()) && row.id == keys.size() + 1);
      keys.emplace_back(row.key);
      return true;
    }
  };
  const std::vector<std::vector<size_t>> kStops = {
      {}, {1, 63, 64, 65, 66, 1000, 5000, 12345, 20000, 30000}, {2, 3, 4, 5, 6, 7, 8, 9, 10}};
  for (const auto& stops : kStops) {
    SCOPED_TRACE(stops.size());
    std::unique_ptr<Backend> reader;
    ASSERT_FALSE(OpenPostgresBackend(db.uri(), false, Options(), &reader));
    ASSERT_FALSE(reader->BeginRead());
    std::unique_ptr<EntryCursor> cursor;
    ASSERT_FALSE(reader->OpenEntryCursor(1, nullptr, &cursor));
    Walk walk;
    walk.stops = stops;
    walk.summary = summary;
    for (bool exhausted = false; !exhausted && walk.keys.size() <= keys.size();) {
      Error e = cursor->Feed(&walk, &exhausted);
      ASSERT_FALSE(e) << e.Message();
      std::string value;
      bool found = false;
      ASSERT_FALSE(reader->GetMeta("none", &value, &found));
    }
    cursor.reset();
    reader->EndRead();
    EXPECT_TRUE(walk.keys == keys) << walk.keys.size() << " rows";
    EXPECT_EQ(std::count(walk.summaries_right.begin(), walk.summaries_right.end(), false), 0);
  }
}

TEST(PostgresBackendTest, EntryRowsThatGrowComeWholeInOrderAndTooLongOnesAreDamage) {
  testing_support::PgDatabase db;
  std::unique_ptr<Backend> writer;
  ASSERT_FALSE(MadePostgresStore(db.uri(), &writer));
  auto key = [](int i) {
    std::string k = std::to_string(10000 + i);
    return k;
  };
  auto summary = [&](int i) { return key(i) + std::string(i < 64 ? 0 : 60000, 'x'); };
  const struct {
    uint32_t view;
    int rows;
    int too_long;  // the row whose summary is longer than any entry's; -1 for none
  } kViews[] = {{1, 364, -1}, {2, 10, 3}};
  ASSERT_FALSE(writer->BeginWrite());
  for (const auto& v : kViews) {
    for (int i = 0; i < v.rows; ++i) {
      const std::string k = key(i);
      const std::string s = i == v.too_long ? std::string(70000, 'y') : summary(i);
      EntryRow row;
      row.key = k;
      row.summary = s;
      row.id = static_cast<uint32_t>(i + 1);
      row.refs = 1;
      ASSERT_FALSE(writer->InsertEntry(v.view, row));
    }
  }
  ASSERT_FALSE(writer->Commit());

  std::unique_ptr<Backend> reader;
  ASSERT_FALSE(OpenPostgresBackend(db.uri(), false, Options(), &reader));
  ASSERT_FALSE(reader->BeginRead());
  struct OneAtATime final : EntrySink {
    std::vector<std::string> keys;
    std::vector<std::string> summaries;
    bool room = false;
    bool Take(const EntryRow& row) override {
      if (!room) return false;
      room = false;
      keys.emplace_back(row.key);
      summaries.emplace_back(row.summary);
      return true;
    }
  };
  for (const auto& v : kViews) {
    SCOPED_TRACE(v.view);
    std::unique_ptr<EntryCursor> cursor;
    ASSERT_FALSE(reader->OpenEntryCursor(v.view, nullptr, &cursor));
    OneAtATime sink;
    Error e;
    for (bool exhausted = false; !e && !exhausted && sink.keys.size() <= 400;) {
      sink.room = true;
      e = cursor->Feed(&sink, &exhausted);
      std::string value;
      bool found = false;
      EXPECT_FALSE(reader->GetMeta("none", &value, &found));
    }
    const int whole = v.too_long < 0 ? v.rows : v.too_long;
    ASSERT_EQ(sink.keys.size(), static_cast<size_t>(whole));
    for (int i = 0; i < whole; ++i) {
      EXPECT_EQ(sink.keys[i], key(i));
      EXPECT_EQ(sink.summaries[i], summary(i)) << i;
    }
    if (v.too_long < 0) {
      EXPECT_FALSE(e) << e.Message();
    } else {
      EXPECT_EQ(e.code(), kDamaged);
      EXPECT_NE(e.Message().find("an index row of 70013 bytes, longer than any entry"),
                std::string::npos)
          << e.Message();
    }
  }
  reader->EndRead();
}

// A store of an earlier layout or a newer one is refused, and left as it was.
TEST(PostgresBackendTest, StoresOfOtherFormatsAreRefusedUnchanged) {
  const struct {
    const char* format;
    Code code;
    const char* says;
  } cases[] = {{"1", kNotOurDatabase, "earlier format"}, {"99", kNewerFormat, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    testing_support::PgDatabase db;
    std::unique_ptr<Backend> made;
    ASSERT_FALSE(CreatePostgresBackend(db.uri(), Options(), &made));
    ASSERT_FALSE(made->Publish());
    made.reset();
    testing_support::Psql(db.uri(), std::string("UPDATE viewlist.meta SET value = '") + c.format +
                                        "'::bytea WHERE name = 'format'");
    std::unique_ptr<Backend> opened;
    for (bool writable : {false, true}) {
      Error e = OpenPostgresBackend(db.uri(), writable, Options(), &opened);
      EXPECT_EQ(e.code(), c.code) << e.Message();
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << e.Message();
    }
    EXPECT_EQ(testing_support::PsqlValue(db.uri(),
                                         "SELECT convert_from(value, 'UTF8') FROM viewlist.meta"
                                         " WHERE name = 'format'"),
              c.format);
  }
}

}  // namespace
}  // namespace store
