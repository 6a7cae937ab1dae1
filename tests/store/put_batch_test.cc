// Puts held back and written together leave exactly the rows that puts written one at a time
// leave (each asked whether it replaced a document, which writes it at once): the same keys,
// summaries, references and category numbers, whatever mix of new documents, replacements,
// numbers put twice and categories emptied and made again a transaction holds, across the
// batches a long import is cut into; the rows a fresh build of the views makes from the same
// documents; and the count of documents replaced. On each backend.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/database.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace store {
namespace {

using testing_support::PgDatabase;
using testing_support::TempDir;

struct Put {
  uint32_t id;  // 0: numbered by the store
  std::string region;
  std::vector<std::string> tags;
  double amount;
};

struct Case {
  const char* name;
  std::vector<Put> puts;
  uint64_t replaced;  // documents of the first six (5 deleted) put again
};

// Six documents, the fifth deleted, so that number 5 is below the last and not stored.
const std::vector<Put> kBase = {{1, "East", {"a", "b"}, 1}, {2, "West", {"b"}, 2},
                                {3, "East", {}, 3},         {4, "Lone", {"c"}, 4},
                                {5, "West", {"a"}, 5},      {6, "North", {"a", "c"}, 6}};

const char kCafe[] = "Caf\xC3\xA9";        // é as one character
const char kCafeSplit[] = "Cafe\xCC\x81";  // e and a combining accent: the same category

std::vector<Put> Long() {
  std::vector<Put> puts;
  const char* regions[] = {"East", "West", "North", "South", "Lone"};
  for (uint32_t i = 0; i < 4500; ++i) {
    puts.push_back(
        {i % 100 == 0 ? 1 + (i / 100) % 6 : 0, regions[i % 5], {i % 2 ? "a" : "z"}, double(i)});
  }
  return puts;
}

const Case kCases[] = {
    {"replacements_move_and_keep_entries",
     {{1, "West", {"a", "b"}, 1}, {2, "West", {"b"}, 2}, {3, "South", {"d"}, 30}},
     3},
    {"category_emptied_and_made_again",
     {{4, "East", {"a"}, 4}, {0, "Lone", {"c"}, 7}, {6, "Lone", {}, 6}, {4, "Lone", {"c"}, 8}},
     2},
    {"one_number_put_again_and_again",
     {{2, "South", {}, 1},
      {0, "South", {"b"}, 2},
      {2, "East", {"q"}, 3},
      {0, "West", {}, 4},
      {2, "North", {"b"}, 5},
      {9, "West", {"x"}, 6},
      {9, "East", {"y"}, 7}},
     1},
    {"new_runs_around_replacements",
     {{0, "East", {"n"}, 1},
      {0, "Far", {"n"}, 2},
      {3, "Far", {"n"}, 3},
      {20, "Near", {"m"}, 4},
      {12, "Near", {"m"}, 5},
      {15, "Near", {}, 6},
      {1, "Near", {}, 7}},
     2},
    {"spellings_of_one_category",
     {{0, kCafeSplit, {kCafe}, 1},
      {2, kCafe, {kCafeSplit}, 2},
      {0, kCafe, {}, 3},
      {4, kCafeSplit, {}, 4},
      {30, kCafe, {}, 5},
      {25, kCafeSplit, {}, 6}},
     2},
    {"a_number_below_the_last_not_stored", {{5, "West", {"a"}, 5}, {5, "East", {}, 9}}, 0},
    {"many_batches", Long(), 5},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Document Make(const Put& put) {
  Document doc;
  doc.id = put.id;
  doc.items.push_back({"Region", Value::Text(put.region)});
  if (!put.tags.empty()) doc.items.push_back({"Tags", Value::TextList(put.tags)});
  doc.items.push_back({"Amount", Value::Number(put.amount)});
  return doc;
}

ViewDefinition View(const std::string& title, std::vector<Column> columns) {
  ViewDefinition view = ViewDefinition::WithTitle(title);
  view.columns = std::move(columns);
  return view;
}

const std::vector<ViewDefinition> kViews = {
    View("Places", {{"Region", true, false}, {"Tags", true, false}, {"Amount", false, false}}),
    View("Tags", {{"Tags", true, false}, {"Amount", false, true}})};

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class PutBatch : public ::testing::TestWithParam<Case> {
 protected:
  virtual bool server() const = 0;
  void TogetherAsOneAtATime();

  // A store holding kBase under kViews, published.
  std::string Made(const std::string& file) {
    std::string location = dir_.File(file);
    if (server()) {
      servers_.push_back(std::make_unique<PgDatabase>());
      location = servers_.back()->uri();
    }
    std::unique_ptr<Database> db;
    Error e = Database::Create(location, Options(), &db);
    if (!e) e = Database::Publish(std::move(db));
    EXPECT_FALSE(e) << e.Message();
    Write(location, kBase, 0, false);
    auto opened = Open(location);
    std::unique_ptr<WriteTransaction> txn;  // dropped before its database
    e = opened->BeginWrite(&txn);
    if (!e) e = txn->DeleteDocument(5);
    for (const ViewDefinition& view : kViews) {
      if (!e) e = txn->DefineView(view, nullptr);
    }
    if (!e) e = txn->Commit();
    EXPECT_FALSE(e) << e.Message();
    return location;
  }
  std::unique_ptr<Database> Open(const std::string& location) {
    std::unique_ptr<Database> db;
    Error e = Database::Open(location, Database::Mode::kReadWrite, Options(), &db);
    EXPECT_FALSE(e) << e.Message();
    return db;
  }
  // Puts `puts` in one transaction, with `each` asking each put whether it replaced a document.
  // Returns the count of replaced documents: the transaction's, or with `each` the puts'.
  uint64_t Write(const std::string& location, const std::vector<Put>& puts, uint64_t replaced,
                 bool each) {
    auto db = Open(location);
    std::unique_ptr<WriteTransaction> txn;
    uint64_t counted = 0;
    std::set<uint32_t> first;
    EXPECT_FALSE(db->BeginWrite(&txn));
    for (size_t i = 0; i < puts.size(); ++i) {
      Document doc = Make(puts[i]);
      bool was = false;
      Error e = each ? txn->PutDocument(&doc, &was) : txn->PutDocument(&doc);
      EXPECT_FALSE(e) << e.Message();
      // Only a number's first put tells whether the store held it before.
      if (each && puts[i].id != 0 && puts[i].id <= 6 && first.insert(puts[i].id).second && was) {
        ++counted;
      }
    }
    uint64_t replaced_before = 0;
    EXPECT_FALSE(txn->CountReplaced(&replaced_before));
    EXPECT_EQ(replaced_before, replaced);
    EXPECT_FALSE(txn->Commit());
    return each ? counted : replaced_before;
  }
  // Every index row of every view, with its references: "view key id summary refs", and with
  // `numbered` false a category entry's number left out.
  std::vector<std::string> Rows(const std::string& location, bool numbered) {
    std::unique_ptr<Backend> backend;
    Error e = OpenBackend(location, false, Options(), &backend);
    EXPECT_FALSE(e) << e.Message();
    std::vector<std::string> rows;
    if (e || (e = backend->BeginRead())) return rows;
    std::vector<StoredView> views;
    EXPECT_FALSE(backend->ListViews(&views));
    for (const StoredView& view : views) {
      struct Collect final : EntrySink {
        std::vector<std::pair<std::string, std::string>> rows;  // key, the rest
        bool numbered = true;
        bool Take(const EntryRow& row) override {
          const bool category = (row.id & 0x80000000u) != 0;
          rows.push_back(
              {std::string(row.key),
               (category && !numbered ? "C" : std::to_string(row.id)) + " " + Hex(row.summary)});
          return true;
        }
      } sink;
      sink.numbered = numbered;
      std::unique_ptr<EntryCursor> cursor;
      bool exhausted = false;
      EXPECT_FALSE(backend->OpenEntryCursor(view.id, nullptr, &cursor));
      EXPECT_FALSE(cursor->Feed(&sink, &exhausted));
      EXPECT_TRUE(exhausted);
      cursor.reset();
      uint64_t count = 0;
      bool found = false;
      EXPECT_FALSE(backend->GetViewEntryCount(view.id, &count, &found));
      EXPECT_EQ(count, sink.rows.size());
      std::vector<std::string_view> keys;
      for (const auto& [key, rest] : sink.rows) keys.push_back(key);
      std::map<std::string, uint32_t> refs;
      EXPECT_FALSE(backend->GetEntries(
          view.id, keys,
          [&](std::string_view key, const EntryRow& row) { refs[std::string(key)] = row.refs; }));
      EXPECT_EQ(refs.size(), keys.size());
      for (const auto& [key, rest] : sink.rows) {
        rows.push_back(std::to_string(view.id) + " " + Hex(key) + " " + rest + " " +
                       std::to_string(refs[key]));
      }
    }
    backend->EndRead();
    return rows;
  }

  TempDir dir_;
  std::vector<std::unique_ptr<PgDatabase>> servers_;
};

class PutBatchTest : public PutBatch {
  bool server() const override { return false; }
};
class PutBatchPostgresTest : public PutBatch {
  bool server() const override { return true; }
};

void PutBatch::TogetherAsOneAtATime() {
  const Case& c = GetParam();
  const std::string together = Made("together.db"), each = Made("each.db");
  Write(together, c.puts, c.replaced, false);
  EXPECT_EQ(Write(each, c.puts, c.replaced, true), c.replaced);
  const std::vector<std::string> rows = Rows(together, true);
  EXPECT_EQ(rows, Rows(each, true));

  // A fresh build of the same documents makes the same rows, each category entry with a number
  // of its own; and, where no category has two spellings, the same summaries.
  std::vector<std::string> unnumbered = Rows(together, false);
  auto db = Open(together);
  std::unique_ptr<WriteTransaction> txn;
  ASSERT_FALSE(db->BeginWrite(&txn));
  ASSERT_FALSE(txn->RebuildViews({}));
  ASSERT_FALSE(txn->Commit());
  std::vector<std::string> rebuilt = Rows(together, false);
  if (std::string(c.name) == "spellings_of_one_category") {
    ASSERT_EQ(rebuilt.size(), unnumbered.size());
    for (size_t i = 0; i < rebuilt.size(); ++i) {
      EXPECT_EQ(rebuilt[i].substr(0, rebuilt[i].find(' ', rebuilt[i].find(' ') + 1)),
                unnumbered[i].substr(0, unnumbered[i].find(' ', unnumbered[i].find(' ') + 1)));
    }
  } else {
    EXPECT_EQ(rebuilt, unnumbered);
  }
}

TEST_P(PutBatchTest, TogetherAsOneAtATime) { TogetherAsOneAtATime(); }
TEST_P(PutBatchPostgresTest, TogetherAsOneAtATime) { TogetherAsOneAtATime(); }

INSTANTIATE_TEST_SUITE_P(Each, PutBatchTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Each, PutBatchPostgresTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace store
