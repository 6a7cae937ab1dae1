// Canonically equivalent spellings of a text (support/spellings.h) are one text to every part of
// the store: one category, neighbours in a sorted column, picked alike by a selection, one view
// name. Look-alikes that are not equivalent stay apart. Every listing prints each value's bytes
// as its document stored them. On a database file and on the server alike.
#include "support/spellings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::ProcessResult;
using testing_support::RunProcess;

const char kCompleted[] = "Program completed successfully.";

// The lines of a listing without its empty batch lines and completion line, each without the
// four spaces that end it, its values split at the four spaces between them.
std::vector<std::vector<std::string>> Rows(const ProcessResult& run) {
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::vector<std::string>> rows;
  for (size_t start = 0; start < run.out.size();) {
    size_t end = run.out.find("\r\n", start);
    if (end == std::string::npos) end = run.out.size();
    std::string line = run.out.substr(start, end - start);
    start = end + 2;
    if (line.empty() || line == kCompleted) continue;
    EXPECT_TRUE(line.ends_with("    ")) << line;
    line.resize(line.size() - 4);
    std::vector<std::string> values;
    for (size_t at = 0;;) {
      const size_t gap = line.find("    ", at);
      values.push_back(line.substr(at, gap - at));
      if (gap == std::string::npos) break;
      at = gap + 4;
    }
    rows.push_back(values);
  }
  return rows;
}

// The texts of the test, each a document of its own numbered from 1, in classes of texts that
// must act as one: a row of equivalent spellings, or a look-alike that is none of them.
struct Texts {
  std::vector<std::string> text;            // by document number - 1
  std::vector<int> class_of;                // likewise
  std::vector<std::vector<int>> documents;  // by class: its documents' numbers, rising

  Texts() {
    std::map<std::string, int> known;
    auto add = [&](const std::string& t, int cls) {
      if (cls < 0) {
        auto found = known.find(t);
        cls = found != known.end() ? found->second : static_cast<int>(documents.size());
      }
      if (cls == static_cast<int>(documents.size())) documents.emplace_back();
      known.emplace(t, cls);
      text.push_back(t);
      class_of.push_back(cls);
      documents[cls].push_back(static_cast<int>(text.size()));
    };
    for (const auto& row : testing_support::EquivalentSpellings()) {
      const int cls = static_cast<int>(documents.size());
      for (const std::string& spelling : row.spellings) add(spelling, cls);
    }
    for (const auto& row : testing_support::DistinctLookAlikes()) {
      for (const std::string& look_alike : row.spellings) add(look_alike, -1);
    }
  }

  std::string Jsonl(size_t from, size_t to) const {
    std::string jsonl;
    for (size_t i = from; i < to; ++i) {
      jsonl += "{\"$id\": " + std::to_string(i + 1) + ", \"Word\": \"" + text[i] +
               "\", \"N\": " + std::to_string(i + 1) + "}\n";
    }
    return jsonl;
  }
};

class SpellingsTest : public ::testing::TestWithParam<Backing> {
 protected:
  void Docdb(const std::vector<std::string>& args, const std::string& input = {}) {
    const ProcessResult run = RunProcess(DOCDB_BIN, args, input);
    ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
  }
  std::vector<std::vector<std::string>> List(const std::string& view) {
    return Rows(RunProcess(VIEWLIST_BIN, {db_, view}));
  }

  // A view categorized by the word has one category per class, shown in one of its spellings,
  // and under it exactly the class's documents; a view sorted by the word has each class's
  // documents side by side, each line its own document's spelling.
  void ExpectOneTextPerClass(const Texts& texts, const std::set<int>& deleted) {
    std::vector<std::vector<int>> expected = texts.documents;
    for (auto& documents : expected) {
      std::erase_if(documents, [&](int n) { return deleted.contains(n); });
    }
    std::erase_if(expected, [](const std::vector<int>& documents) { return documents.empty(); });

    std::vector<std::vector<int>> seen;  // each category's documents
    std::vector<std::string> shown;      // and its text
    for (const auto& row : List("Words")) {
      if (row[0].starts_with("CATEGORY: ")) {
        seen.emplace_back();
        shown.push_back(row[0].substr(10));
        continue;
      }
      ASSERT_FALSE(seen.empty()) << row[0];
      seen.back().push_back(std::stoi(row[0]));
    }
    // A category shows its text as the document that made it spelled it: the lowest numbered
    // of its class, here, which stays though deleted while other spellings are left.
    for (size_t i = 0; i < seen.size(); ++i) {
      ASSERT_FALSE(seen[i].empty()) << shown[i];
      const int first = texts.documents[texts.class_of[seen[i][0] - 1]].front();
      EXPECT_EQ(shown[i], texts.text[first - 1]);
    }
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);  // each class a category of its own, whole

    const auto sorted = List("Sorted");
    std::vector<std::vector<int>> runs;
    int last_class = -1;
    for (const auto& row : sorted) {
      ASSERT_EQ(row.size(), 2u);
      const int n = std::stoi(row[1]);
      EXPECT_EQ(row[0], texts.text[n - 1]) << n;  // the bytes as stored
      if (texts.class_of[n - 1] != last_class) runs.emplace_back();
      last_class = texts.class_of[n - 1];
      runs.back().push_back(n);
    }
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, expected);  // each class in one run, in the order of its numbers
  }

  testing_support::Locations where_{GetParam()};
  std::string db_ = where_.Make("spellings.db");
};

TEST_P(SpellingsTest, CategoriesOrderAndSelectionTakeEquivalentSpellingsAsOne) {
  const Texts texts;
  const size_t half = texts.text.size() / 2;
  Docdb({"import", db_, "-"}, texts.Jsonl(0, half));
  Docdb({"view", db_, "Words", "--column", "Word:category", "--column", "N"});
  Docdb({"view", db_, "Sorted", "--column", "Word", "--column", "N"});
  // The rest go in with the views in place, entry by entry instead of by a whole build.
  Docdb({"import", db_, "-"}, texts.Jsonl(half, texts.text.size()));
  ExpectOneTextPerClass(texts, {});
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"check", db_}).exit_code, 0);

  // A selection in any spelling picks the documents of its class, and only those.
  for (size_t i = 0; i < texts.text.size(); ++i) {
    Docdb({"view", db_, "Pick", "--select", "Word=" + texts.text[i], "--column", "N"});
    std::vector<int> picked;
    for (const auto& row : List("Pick")) picked.push_back(std::stoi(row[0]));
    EXPECT_EQ(picked, texts.documents[texts.class_of[i]]) << texts.text[i];
  }

  // A category stays while any spelling of it is left, whichever document made it.
  std::set<int> deleted;
  for (const auto& documents : texts.documents) {
    if (documents.size() > 1) deleted.insert(documents.front());
  }
  std::vector<std::string> args = {"delete", db_};
  for (int n : deleted) args.push_back(std::to_string(n));
  Docdb(args);
  ExpectOneTextPerClass(texts, deleted);
  // Such a category, showing a spelling that only a deleted document held, is sound.
  const ProcessResult check = RunProcess(DOCDB_BIN, {"check", db_});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST_P(SpellingsTest, AViewAnswersToEverySpellingOfItsNames) {
  Docdb({"import", db_, "-"}, "{\"N\": 1}\n");
  const auto& rows = testing_support::EquivalentSpellings();
  for (size_t r = 0; r < rows.size(); ++r) {
    // The name in one spelling, an alias in another.
    Docdb({"view", db_, rows[r].spellings[0] + " " + std::to_string(r) + "|" + rows[r].spellings[1],
           "--column", "N"});
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(rows[r].what);
    for (const std::string& spelling : rows[r].spellings) {
      EXPECT_EQ(List(spelling + " " + std::to_string(r)),
                (std::vector<std::vector<std::string>>{{"1"}}))
          << spelling;
      EXPECT_EQ(List(spelling), (std::vector<std::vector<std::string>>{{"1"}})) << spelling;
      // Another view may not take a name that already answers to this one, in any spelling.
      const ProcessResult taken =
          RunProcess(DOCDB_BIN, {"view", db_, "Other|" + spelling, "--column", "N"});
      EXPECT_NE(taken.exit_code, 0) << spelling;
      EXPECT_NE(taken.err.find("already answers to the view"), std::string::npos) << taken.err;
    }
    // The name in another spelling redefines the view instead of making a second one.
    const ProcessResult redefined = RunProcess(
        DOCDB_BIN, {"view", db_,
                    rows[r].spellings.back() + " " + std::to_string(r) + "|" + rows[r].spellings[1],
                    "--column", "N", "--column", "N"});
    EXPECT_EQ(redefined.exit_code, 0) << redefined.err;
    EXPECT_TRUE(redefined.err.starts_with("redefined ")) << redefined.err;
    EXPECT_EQ(List(rows[r].spellings[0]), (std::vector<std::vector<std::string>>{{"1", "1"}}));
  }
  const std::string views = RunProcess(DOCDB_BIN, {"views", db_}).out;
  size_t described = 0;
  for (size_t at = views.find("  columns: "); at != std::string::npos;
       at = views.find("  columns: ", at + 1)) {
    ++described;
  }
  EXPECT_EQ(described, rows.size()) << views;
  // Deleted by a spelling it was not defined with, it is gone in every spelling.
  Docdb({"view", db_, rows[0].spellings[1], "--delete"});
  EXPECT_NE(RunProcess(VIEWLIST_BIN, {db_, rows[0].spellings[0]}).out.find("View not found"),
            std::string::npos);

  // Look-alikes that are not equivalent are names of their own, each finding its own view.
  for (const auto& [what, pair] : testing_support::DistinctLookAlikes()) {
    if (pair[0] == std::string("\xEF\xAC\x81n")) continue;  // full case folding makes ﬁ fi
    SCOPED_TRACE(what);
    Docdb({"view", db_, "look " + pair[0], "--column", "N"});
    Docdb({"view", db_, "look " + pair[1], "--column", "N", "--column", "N"});
    EXPECT_EQ(List("look " + pair[0]), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(List("look " + pair[1]), (std::vector<std::vector<std::string>>{{"1", "1"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Each, SpellingsTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

}  // namespace
