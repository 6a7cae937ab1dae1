// Database::Check: the whole database read in one snapshot and held against itself. Each view's
// index is walked row by row beside the entries that its documents give (ViewEntriesFor, the
// rule every write follows), so a row missing, one too many, one out of order or one whose
// summary is not the document's is found and named, and a walk that fails part way is reported
// with the view instead of ending the check.
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "store/backend/backend.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/database_internal.h"
#include "store/engine/index_rows.h"
#include "store/engine/sort_key.h"
#include "store/engine/view_entries.h"
#include "store/engine/view_record.h"
#include "store/listed_entry.h"
#include "util/coding.h"

namespace store {
namespace {

// Problems of one kind named one by one in a view before the rest are only counted.
constexpr uint64_t kNamedProblems = 5;

// What the documents say one index row should be.
struct Expected {
  int level = 0;
  uint32_t id = 0;                     // a document entry's number
  std::vector<std::string> summaries;  // a category entry's may come from any of its documents
  uint32_t documents = 0;              // documents that give the entry
  bool seen = false;
};

struct ViewState {
  ViewInfo info;
  std::map<std::string, Expected> expected;
  ViewCheck* check = nullptr;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Names the first few problems of a kind in a view, and counts all of them.
void Note(CheckReport* report, uint64_t* count, const std::string& view, const std::string& what) {
  if (++*count <= kNamedProblems) report->problems.push_back("view " + Quoted(view) + ": " + what);
}

std::string DescribeRow(uint32_t id, int level) {
  return (id & kCategoryBit) != 0
             ? "the category entry number " + std::to_string(id & ~kCategoryBit) +
                   (level > 0 ? " at level " + std::to_string(level) : "")
             : "the entry of document " + std::to_string(id);
}

// A category entry shows its value as the document that made it gave it, and keeps it while any
// of its documents is left, so it may show a form none of them gives now: a canonically
// equivalent spelling of their text, their instant in another zone. True when the category
// summaries `a` and `b` hold values of one key.
bool SameCategoryValue(std::string_view a, std::string_view b, const Collator& collator) {
  std::vector<ListedEntry> entries[2];
  for (int i = 0; i < 2; ++i) {
    std::string batch;
    util::PutFixed32(&batch, kCategoryBit);
    batch.append(i == 0 ? a : b);
    if (DecodeEntries(batch, 1, &entries[i])) return false;
  }
  const auto& va = entries[0][0].values;
  const auto& vb = entries[1][0].values;
  if (va.size() != vb.size() || va.empty()) return false;
  for (size_t i = 0; i + 1 < va.size(); ++i) {
    if (va[i] || vb[i]) return false;  // the outer levels' values are absent
  }
  std::string ka, kb;
  AppendValueKey(va.back() ? &*va.back() : nullptr, false, collator, &ka);
  AppendValueKey(vb.back() ? &*vb.back() : nullptr, false, collator, &kb);
  return ka == kb;
}

// The rows of one view, in the order the index gives them.
struct RowWalk final : EntrySink {
  ViewState* view = nullptr;
  CheckReport* report = nullptr;
  const Collator* collator = nullptr;
  std::string previous;
  bool started = false;
  std::vector<std::pair<std::string, uint32_t>> categories;  // key, number: refs read after
  bool Take(const EntryRow& row) override {
    ViewCheck& check = *view->check;
    const std::string& name = view->info.definition.name;
    ++check.entries;
    if (EntryChecksum(row.id, row.key, row.summary) != row.checksum) {
      Note(report, &check.bad_checksum, name, DescribeRow(row.id, 0) + " fails its checksum");
    }
    if (started && row.key <= previous) {
      Note(report, &check.out_of_order, name, DescribeRow(row.id, 0) + " is out of order");
    }
    started = true;
    previous.assign(row.key);
    auto found = view->expected.find(previous);
    if (found == view->expected.end() || found->second.seen) {
      Note(report, &check.extra, name,
           DescribeRow(row.id, 0) + " is there, but no document gives it");
      return true;
    }
    Expected& want = found->second;
    want.seen = true;
    const bool category = (row.id & kCategoryBit) != 0;
    if (category != (want.level > 0) || (!category && row.id != want.id)) {
      Note(report, &check.differing, name,
           DescribeRow(row.id, 0) + " stands where the documents give " +
               (want.level > 0 ? std::string("a category entry")
                               : "the entry of document " + std::to_string(want.id)));
      return true;
    }
    if (std::find(want.summaries.begin(), want.summaries.end(), row.summary) ==
            want.summaries.end() &&
        !(category && SameCategoryValue(row.summary, want.summaries.front(), *collator))) {
      Note(report, &check.differing, name,
           DescribeRow(row.id, want.level) + " holds other values than " +
               (category ? "its documents give" : "the document gives"));
    }
    if (category) categories.emplace_back(previous, row.id);
    return true;
  }
};

}  // namespace

Error Database::Check(const std::vector<std::string>& names,
                      const std::function<void(uint64_t)>& progress, CheckReport* report) {
  *report = CheckReport();
  const Collator* collator = nullptr;
  if (Error e = UseCollator(&collator)) return e;
  Backend* b = backend_.get();
  if (Error e = b->BeginRead()) return e;
  struct EndRead {
    Backend* b;
    ~EndRead() { b->EndRead(); }
  } end_read{b};

  // The views, each decoded apart so that one damaged definition leaves the others checked.
  std::vector<StoredView> stored;
  if (Error e = b->ListViews(&stored)) return e;
  std::vector<ViewState> views;
  uint32_t max_view = 0;
  for (const StoredView& s : stored) {
    max_view = std::max(max_view, s.id);
    ViewState view;
    view.info.id = s.id;
    if (DecodeViewRecord(s.record, &view.info.definition)) {
      report->problems.push_back("the definition of view number " + std::to_string(s.id) +
                                 " is damaged");
      continue;
    }
    bool named = names.empty();
    for (size_t i = 0; i < names.size() && !named; ++i) {
      if (Error e = view.info.definition.Answers(names[i], &named)) return e;
    }
    if (named) views.push_back(std::move(view));
  }
  for (const std::string& name : names) {
    bool named = false;
    for (size_t i = 0; i < views.size() && !named; ++i) {
      if (Error e = views[i].info.definition.Answers(name, &named)) return e;
    }
    if (!named) return Error(kViewNotFound, name);
  }
  report->views.resize(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    views[i].check = &report->views[i];
    views[i].check->name = views[i].info.definition.name;
  }

  // Rows made under other rules sort otherwise than this version would put them; the next
  // writer rebuilds them, and until then they cannot be held against the documents.
  std::string rules;
  bool have_rules = false;
  if (Error e = b->GetMeta(kMetaCollation, &rules, &have_rules)) return e;
  const bool same_rules = have_rules && rules == IndexRulesVersion(*collator);
  if (!same_rules) {
    report->problems.push_back("the indexes were made under other collation rules (" +
                               (have_rules ? rules : std::string("none recorded")) +
                               ") than this version's; docdb reindex rebuilds them");
  }

  // The texts the documents share: a damaged part leaves the texts before it, and the documents
  // that refer past them are reported as damaged.
  TextTable texts;
  if (b->SharesTexts()) {
    if (Error e = texts.Load(b)) {
      if (e.code() != kDamaged) return e;
      report->problems.push_back(e.detail() + " is damaged");
    }
  }

  // Every document, and the entries it gives each view.
  uint32_t max_document = 0;
  uint64_t read = 0;
  Error scanned = b->ScanDocuments([&](uint32_t id, std::string_view body) -> Error {
    if (progress) progress(++read);
    ++report->documents;
    max_document = std::max(max_document, id);
    Document doc;
    if (DecodeStored(id, body, b->SharesTexts() ? &texts : nullptr, &doc)) {
      if (++report->damaged_documents <= kNamedProblems) {
        report->problems.push_back("document " + std::to_string(id) + " is damaged");
      }
      return Error();
    }
    if (!same_rules) return Error();
    for (ViewState& view : views) {
      if (CategoryCombinations(view.info.definition, doc) > kMaxCategoryCombinations) continue;
      for (ViewEntry& entry : ViewEntriesFor(view.info.definition, doc, *collator)) {
        Expected& want = view.expected[entry.key];
        want.level = entry.level;
        want.id = entry.level > 0 ? 0 : id;
        ++want.documents;
        if (std::find(want.summaries.begin(), want.summaries.end(), entry.summary) ==
            want.summaries.end()) {
          want.summaries.push_back(std::move(entry.summary));
        }
      }
    }
    return Error();
  });
  if (scanned) {
    report->problems.push_back("the documents cannot be read past number " +
                               std::to_string(max_document) + ": " + scanned.Message());
  }
  if (report->damaged_documents > kNamedProblems) {
    report->problems.push_back(std::to_string(report->damaged_documents) +
                               " documents are damaged in all");
  }

  // The counters that hand out numbers must be past every number handed out.
  uint32_t counter = 0;
  bool found = false;
  if (GetCounter(b, kMetaNextDocument, &counter, &found)) {
    report->problems.push_back("the stored next document number is damaged");
  } else if (found && counter <= max_document) {
    report->problems.push_back("the next document number (" + std::to_string(counter) +
                               ") is not past document " + std::to_string(max_document));
  }
  uint32_t next_category = 1;
  bool have_next_category = false;
  if (GetCounter(b, kMetaNextCategory, &next_category, &have_next_category)) {
    report->problems.push_back("the stored next category number is damaged");
    have_next_category = false;
  }
  if (GetCounter(b, kMetaNextView, &counter, &found)) {
    report->problems.push_back("the stored next view number is damaged");
  } else if (found && counter <= max_view) {
    report->problems.push_back("the next view number (" + std::to_string(counter) +
                               ") is not past view " + std::to_string(max_view));
  }

  // Each view's rows beside what its documents give.
  for (ViewState& view : views) {
    ViewCheck& check = *view.check;
    const std::string& name = view.info.definition.name;
    RowWalk walk;
    walk.view = &view;
    walk.report = report;
    walk.collator = collator;
    std::unique_ptr<EntryCursor> cursor;
    Error walked = b->OpenEntryCursor(view.info.id, nullptr, &cursor);
    bool exhausted = false;
    while (!walked && !exhausted) walked = cursor->Feed(&walk, &exhausted);
    cursor.reset();
    if (walked) {
      check.unreadable = true;
      report->problems.push_back("view " + Quoted(name) + ": its index cannot be read past " +
                                 std::to_string(check.entries) + " entries: " + walked.Message());
    }
    uint64_t counted = 0;
    bool have_count = false;
    if (Error e = b->GetViewEntryCount(view.info.id, &counted, &have_count)) return e;
    if (!have_count || counted != check.entries) {
      check.wrong_count = !walked;
      if (!walked) {
        report->problems.push_back("view " + Quoted(name) + ": the store counts " +
                                   (have_count ? std::to_string(counted) : std::string("no")) +
                                   " entries, not " + std::to_string(check.entries));
      }
    }
    // A category entry's count of documents says when the last of them takes it away. The
    // counts are read a batch of keys at a time: on a server each key alone was a round trip.
    std::unordered_map<std::string_view, uint32_t> refs;
    for (size_t from = 0; from < walk.categories.size(); from += kCategoryKeysPerCall) {
      const size_t to = std::min(walk.categories.size(), from + kCategoryKeysPerCall);
      std::vector<std::string_view> keys;
      keys.reserve(to - from);
      for (size_t i = from; i < to; ++i) {
        // A damaged index may give a key twice, which is looked up once.
        if (refs.count(walk.categories[i].first) == 0) keys.push_back(walk.categories[i].first);
      }
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      if (Error e =
              b->GetEntries(view.info.id, keys, [&](std::string_view key, const EntryRow& row) {
                const auto at = std::lower_bound(keys.begin(), keys.end(), key);
                if (at != keys.end() && *at == key) refs[*at] = row.refs;
              })) {
        return e;
      }
    }
    std::map<uint32_t, int> numbers;
    for (const auto& [key, id] : walk.categories) {
      const auto stored = refs.find(key);
      const bool there = stored != refs.end();
      const Expected& want = view.expected[key];
      if (there && stored->second != want.documents) {
        Note(report, &check.differing, name,
             DescribeRow(id, want.level) + " counts " + std::to_string(stored->second) +
                 " documents, not " + std::to_string(want.documents));
      }
      if (++numbers[id] == 2) {
        Note(report, &check.differing, name, DescribeRow(id, 0) + " is numbered twice");
      }
      if (have_next_category && (id & ~kCategoryBit) >= next_category) {
        report->problems.push_back("view " + Quoted(name) + ": " + DescribeRow(id, 0) +
                                   " is not below the next category number");
      }
    }
    if (!walked && same_rules) {
      for (const auto& [key, want] : view.expected) {
        if (want.seen) continue;
        Note(report, &check.missing, name,
             (want.level > 0 ? "a category entry at level " + std::to_string(want.level)
                             : "the entry of document " + std::to_string(want.id)) +
                 " is missing");
      }
    }
    for (auto [count, what] : {std::pair{check.missing, "entries missing"},
                               {check.extra, "entries too many"},
                               {check.out_of_order, "entries out of order"},
                               {check.differing, "entries other than their documents give"},
                               {check.bad_checksum, "entries failing their checksum"}}) {
      if (count > kNamedProblems) {
        report->problems.push_back("view " + Quoted(name) + ": " + std::to_string(count) + " " +
                                   what + " in all");
      }
    }
    // Readers cut their walk at the split keys; ones that do not decode are ignored by them, but
    // they are the store's own and should not be there.
    std::string splits;
    bool have_splits = false;
    if (Error e = b->GetMeta(SplitKeysName(view.info.id), &splits, &have_splits)) return e;
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    if (have_splits && !DecodeSplitKeys(splits, &keys)) {
      report->problems.push_back("view " + Quoted(name) + ": its stored split keys are damaged");
    }
  }
  return Error();
}

}  // namespace store
