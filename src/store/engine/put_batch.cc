#include "store/engine/put_batch.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace store {
namespace {

// Puts held back at most: as many as a transaction holds back new documents.
constexpr size_t kBatchDocuments = 4096;
constexpr size_t kBatchBytes = size_t{4} << 20;

// A category entry of one view through the batch: as the store held it when the batch began, and
// as the puts so far have left it.
struct Slot {
  bool stored = false;
  uint32_t stored_id = 0;
  uint32_t stored_refs = 0;
  bool present = false;
  uint32_t id = 0;
  uint32_t refs = 0;
  std::string summary;
};

struct DocumentRow {
  std::string key;
  uint32_t id = 0;
  std::string summary;
};

// One view's changes as the batch works them out.
struct ViewWork {
  std::unordered_map<std::string, Slot> categories;  // every category key the batch touches
  std::vector<std::string> deleted;                  // document entries' keys
  std::vector<DocumentRow> inserted;
};

Error Damaged(const ViewInfo& view) {
  return Error(kDamaged, "the index of view " + view.definition.name);
}

// A run of new documents, as IndexBuilder writes its categories: in key order, a key the index
// holds counts them, and a new one takes the next number and shows the run's tally.
Error CloseRun(const ViewInfo& view, std::unordered_map<std::string, CategoryTally>* run,
               ViewWork* work, const PutBatch::Target& t) {
  std::vector<std::pair<const std::string*, CategoryTally*>> sorted;
  sorted.reserve(run->size());
  for (auto& [key, tally] : *run) sorted.push_back({&key, &tally});
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  int64_t fresh = 0;
  for (const auto& [key, tally] : sorted) {
    Slot& slot = work->categories[*key];
    if (slot.present) {
      slot.refs += tally->documents;
      continue;
    }
    if (Error e = t.categories->Take(&slot.id)) return e;
    slot.present = true;
    slot.refs = tally->documents;
    slot.summary = std::move(tally->summary);
    ++fresh;
  }
  (*t.counts)[view.id] += fresh;
  run->clear();
  return Error();
}

// A replacement, as ReplaceEntries makes it row by row: the rows removed, then those added.
Error Replace(const ViewInfo& view, uint32_t id, const std::vector<ViewEntry>& removed,
              std::vector<ViewEntry>* added, ViewWork* work, const PutBatch::Target& t) {
  int64_t& count = (*t.counts)[view.id];
  for (const ViewEntry& entry : removed) {
    if (entry.level == 0) {
      work->deleted.push_back(entry.key);
      --count;
      continue;
    }
    Slot& slot = work->categories[entry.key];
    if (!slot.present || slot.refs == 0) return Damaged(view);
    if (slot.refs > 1) {
      --slot.refs;
      continue;
    }
    slot.present = false;
    --count;
  }
  for (ViewEntry& entry : *added) {
    if (entry.level == 0) {
      work->inserted.push_back({std::move(entry.key), id, std::move(entry.summary)});
      ++count;
      continue;
    }
    Slot& slot = work->categories[entry.key];
    if (slot.present) {
      ++slot.refs;
      continue;
    }
    if (Error e = t.categories->Take(&slot.id)) return e;
    slot.present = true;
    slot.refs = 1;
    slot.summary = std::move(entry.summary);
    ++count;
  }
  return Error();
}

// The difference between what the view's index held and what the batch left, as one call.
Error Apply(const ViewInfo& view, const ViewWork& work, Backend* backend) {
  EntryChanges changes;
  for (const std::string& key : work.deleted) changes.deleted.push_back(key);
  for (const DocumentRow& row : work.inserted) {
    changes.inserted.push_back(MakeEntryRow(row.id, row.key, row.summary, 1));
  }
  for (const auto& [key, slot] : work.categories) {
    const bool renumbered = slot.stored && slot.present && slot.id != slot.stored_id;
    if (slot.stored && (!slot.present || renumbered)) changes.deleted.push_back(key);
    if (slot.present && (!slot.stored || renumbered)) {
      changes.inserted.push_back(MakeEntryRow(slot.id, key, slot.summary, slot.refs));
    } else if (slot.present && slot.refs != slot.stored_refs) {
      changes.refs.push_back({key, slot.refs});
    }
  }
  if (changes.deleted.empty() && changes.inserted.empty() && changes.refs.empty()) return Error();
  std::sort(changes.deleted.begin(), changes.deleted.end());
  std::sort(changes.inserted.begin(), changes.inserted.end(),
            [](const EntryRow& a, const EntryRow& b) { return a.key < b.key; });
  std::sort(changes.refs.begin(), changes.refs.end());
  return backend->ApplyEntryChanges(view.id, changes);
}

}  // namespace

bool PutBatch::Full() const {
  return puts_.size() >= kBatchDocuments || bodies_.size() >= kBatchBytes;
}

void PutBatch::Add(const Document& doc, std::string_view stored, bool maybe_stored,
                   const Target& target) {
  Put put{doc.id, bodies_.size(), stored.size(), maybe_stored, {}};
  put.entries.reserve(target.views->size());
  for (const ViewInfo& view : *target.views) {
    put.entries.push_back(ViewEntriesFor(view.definition, doc, *target.collator));
  }
  bodies_.append(stored);
  ids_.insert(doc.id);
  puts_.push_back(std::move(put));
}

void PutBatch::Clear() {
  puts_.clear();
  bodies_.clear();
  ids_.clear();
}

Error PutBatch::Resolve(const Target& t, CategoryTallies* open_run, bool last,
                        const std::function<void(uint32_t id, bool replaced)>& put) {
  struct Cleared {
    PutBatch* batch;
    ~Cleared() { batch->Clear(); }
  } cleared{this};
  const std::vector<ViewInfo>& views = *t.views;

  std::vector<uint32_t> maybe;
  for (const Put& p : puts_) {
    if (p.maybe_stored) maybe.push_back(p.id);
  }
  std::unordered_map<uint32_t, std::string> old_bodies;
  if (!maybe.empty()) {
    const Error e = t.backend->GetDocuments(
        maybe, [&](uint32_t id, std::string_view stored) { old_bodies[id].assign(stored); });
    if (e) return e;
  }
  size_t next = 0;
  Error written = t.backend->PutDocuments([&](uint32_t* id, std::string_view* stored) {
    if (next == puts_.size()) return false;
    *id = puts_[next].id;
    *stored = std::string_view(bodies_).substr(puts_[next].offset, puts_[next].size);
    ++next;
    return true;
  });
  if (written) return written;
  for (const Put& p : puts_) put(p.id, old_bodies.count(p.id) != 0);
  if (views.empty()) {
    open_run->clear();
    return Error();
  }
  open_run->resize(views.size());

  // The entries each replaced document had; the rows the same before and after are left alone.
  std::vector<std::vector<std::vector<ViewEntry>>> removed(puts_.size());
  for (size_t i = 0; i < puts_.size(); ++i) {
    auto old = old_bodies.find(puts_[i].id);
    if (old == old_bodies.end()) continue;
    Document old_doc;
    if (Error e = DecodeStored(puts_[i].id, old->second, t.texts, &old_doc)) return e;
    removed[i].resize(views.size());
    for (size_t v = 0; v < views.size(); ++v) {
      removed[i][v] = ViewEntriesFor(views[v].definition, old_doc, *t.collator);
      KeepChangedEntries(&removed[i][v], &puts_[i].entries[v]);
    }
  }

  // The category entries the batch touches, as the index holds them now.
  std::vector<ViewWork> work(views.size());
  for (size_t v = 0; v < views.size(); ++v) {
    auto& categories = work[v].categories;
    for (const auto& [key, tally] : (*open_run)[v]) categories.try_emplace(key);
    for (size_t i = 0; i < puts_.size(); ++i) {
      for (const ViewEntry& entry : puts_[i].entries[v]) {
        if (entry.level > 0) categories.try_emplace(entry.key);
      }
      if (removed[i].empty()) continue;
      for (const ViewEntry& entry : removed[i][v]) {
        if (entry.level > 0) categories.try_emplace(entry.key);
      }
    }
    if (categories.empty()) continue;
    std::vector<std::string_view> keys;
    keys.reserve(categories.size());
    for (const auto& [key, slot] : categories) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    Error e =
        t.backend->GetEntries(views[v].id, keys, [&](std::string_view key, const EntryRow& row) {
          auto found = categories.find(std::string(key));
          if (found == categories.end()) return;
          Slot& slot = found->second;
          slot.stored = slot.present = true;
          slot.stored_id = slot.id = row.id;
          slot.stored_refs = slot.refs = row.refs;
          slot.summary.assign(row.summary);
        });
    if (e) return e;
  }

  // The puts in order: runs of new documents as IndexBuilder writes them, each replacement as
  // ReplaceEntries makes it, view by view.
  CategoryTallies& run = *open_run;
  auto close_run = [&]() -> Error {
    for (size_t v = 0; v < views.size(); ++v) {
      if (Error e = CloseRun(views[v], &run[v], &work[v], t)) return e;
    }
    return Error();
  };
  for (size_t i = 0; i < puts_.size(); ++i) {
    Put& p = puts_[i];
    if (old_bodies.count(p.id) == 0) {
      for (size_t v = 0; v < views.size(); ++v) {
        for (ViewEntry& entry : p.entries[v]) {
          if (entry.level == 0) {
            work[v].inserted.push_back({std::move(entry.key), p.id, std::move(entry.summary)});
            ++(*t.counts)[views[v].id];
            continue;
          }
          CategoryTally& tally = run[v][entry.key];
          if (tally.documents++ == 0 || p.id < tally.shown_document) {
            tally.summary = std::move(entry.summary);
            tally.shown_document = p.id;
          }
        }
      }
      continue;
    }
    if (Error e = close_run()) return e;
    for (size_t v = 0; v < views.size(); ++v) {
      if (Error e = Replace(views[v], p.id, removed[i][v], &p.entries[v], &work[v], t)) return e;
    }
  }
  if (last) {
    if (Error e = close_run()) return e;
  }

  for (size_t v = 0; v < views.size(); ++v) {
    if (Error e = Apply(views[v], work[v], t.backend)) return e;
  }
  return Error();
}

}  // namespace store
