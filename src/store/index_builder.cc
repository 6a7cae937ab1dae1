/*
 * Turns stored documents into the index rows of several views and hands them to the backend in
 * bulk. Add collects documents into chunks; a full chunk is decoded and computed by workers, each
 * filling its own slot of gathered_ with document rows and category counts. Finish takes the last,
 * partial chunk, then writes the categories, then the rows. Rows wait in memory until they pass
 * the sort budget, after which they go to the backend's bulk load. Categories stay in memory to
 * the end, since their document counts are complete only then.
 */
#include "store/index_builder.h"

#include <algorithm>
#include <iterator>

#include "store/engine_tuning.h"
#include "store/parallel.h"

namespace store {
namespace {

constexpr size_t kChunkDocuments = 4096;
// Below this many documents a chunk is computed on the calling thread alone.
constexpr size_t kParallelDocuments = 256;

}  // namespace

IndexBuilder::IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
                           CategoryNumbers* numbers, EntryCountChanges* counts)
    : backend_(backend),
      views_(std::move(views)),
      numbers_(numbers),
      counts_(counts),
      collators_{collator},
      gathered_(BulkWorkers()) {
  chunk_.reserve(kChunkDocuments);
  // Maps are found by a view's position in views_, so each worker needs one for every view before
  // Gather first runs.
  for (Gathered& g : gathered_) g.categories.resize(views_.size());
}

IndexBuilder::~IndexBuilder() { Reset(); }

void IndexBuilder::Reset() {
  // A bulk load still open here was not finished, so it is dropped. WriteRows clears staging_
  // first, which keeps a finished load from being cancelled.
  if (staging_) backend_->CancelBulkEntries();
  staging_ = false;
  chunk_.clear();
  for (Gathered& g : gathered_) {
    g.rows = {};
    g.row_bytes = 0;
    for (auto& map : g.categories) map.clear();
  }
}

Error IndexBuilder::Add(uint32_t id, std::string stored) {
  chunk_.push_back({id, std::move(stored), Error()});
  return chunk_.size() == kChunkDocuments ? ProcessChunk() : Error();
}

// Runs on several threads at once, so it writes to nothing but its worker's slot and its own
// document. A failure is left in stored->error for ProcessChunk to find.
void IndexBuilder::Gather(size_t worker, Stored* stored) {
  Gathered& g = gathered_[worker];
  Document doc;
  if ((stored->error = DecodeStored(stored->id, stored->body, &doc))) return;
  for (size_t v = 0; v < views_.size(); ++v) {
    // Checked before the entries are made, so that a document over the limit is refused without
    // computing them all.
    if ((stored->error = CheckCombinations(views_[v], doc))) return;
    for (ViewEntry& entry : ViewEntriesFor(views_[v].definition, doc, *collators_[worker])) {
      if (entry.level > 0) {
        Category& category = g.categories[v][std::move(entry.key)];
        // The first document of a category supplies the summary; later ones only raise the count.
        if (category.documents++ == 0) category.summary = std::move(entry.summary);
        continue;
      }
      g.row_bytes += sizeof(Pending) + entry.key.size() + entry.summary.size();
      g.rows.push_back({views_[v].id, doc.id, std::move(entry.key), std::move(entry.summary)});
    }
  }
}

Error IndexBuilder::ProcessChunk() {
  size_t workers = chunk_.size() < kParallelDocuments ? 1 : gathered_.size();
  // Each thread has its own collator; made once, when a chunk first needs them.
  while (collators_.size() < workers) {
    std::unique_ptr<Collator> c;
    if (Collator::Create(&c)) {
      // Without another collator the chunk runs on as many workers as have one. That is at least
      // one, the constructor's.
      workers = collators_.size();
      break;
    }
    collators_.push_back(c.get());
    own_collators_.push_back(std::move(c));
  }
  ParallelFor(chunk_.size(), workers, [&](size_t worker, size_t begin, size_t end) {
    size_t i = begin;
    try {
      for (; i < end; ++i) Gather(worker, &chunk_[i]);
    } catch (const std::bad_alloc&) {
      // Document i takes the error and the rest of this range is skipped. No document is lost
      // silently, because the loop below then fails the whole chunk.
      chunk_[i].error = Error(kOutOfMemory);
    } catch (...) {
      chunk_[i].error = Error(kInternal, "index build");
    }
  });
  for (const Stored& stored : chunk_) {
    if (stored.error) return stored.error;
  }
  chunk_.clear();

  size_t row_bytes = 0;
  for (const Gathered& g : gathered_) row_bytes += g.row_bytes;
  // The budget is compared once a chunk, so memory can pass it by up to a chunk's rows. Once
  // staging has begun, every later chunk is staged whatever its size.
  if (!staging_ && row_bytes <= IndexSortBudget()) return Error();
  // Past the budget: the rows gathered so far, and all that follow, go to the bulk load.
  if (!staging_) {
    if (Error e = backend_->BeginBulkEntries()) return e;
    staging_ = true;
  }
  for (Gathered& g : gathered_) {
    if (Error e = StageRows(&g.rows)) return e;
    g.row_bytes = 0;
  }
  return Error();
}

Error IndexBuilder::StageRows(std::vector<Pending>* rows) {
  for (const Pending& p : *rows) {
    EntryRow row;
    row.key = p.key;
    row.id = p.id;
    row.summary = p.summary;
    row.checksum = EntryChecksum(p.id, p.key, p.summary);
    row.refs = 1;
    if (Error e = backend_->StageEntry(p.view, row)) return e;
    ++(*counts_)[p.view];
  }
  *rows = {};
  return Error();
}

// Adds up the workers' counts and merges them with the stored categories. With 3 documents from
// one worker and 2 from another, a category stored with 4 refs goes to 9 and adds no entry; one
// not yet stored is inserted with 5 refs and adds one entry to the view's count.
Error IndexBuilder::WriteCategories() {
  for (size_t v = 0; v < views_.size(); ++v) {
    // Equal keys mean equal values, so any worker's summary of a category will do.
    auto& merged = gathered_[0].categories[v];
    for (size_t w = 1; w < gathered_.size(); ++w) {
      for (auto& [key, category] : gathered_[w].categories[v]) {
        Category& into = merged[key];
        if (into.documents == 0) into.summary = std::move(category.summary);
        into.documents += category.documents;
      }
      gathered_[w].categories[v].clear();
    }
    // Pointers into merged stay valid because the map is not changed again while they are in use.
    std::vector<std::pair<const std::string*, Category*>> sorted;
    sorted.reserve(merged.size());
    for (auto& [key, category] : merged) sorted.push_back({&key, &category});
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<std::pair<const std::string*, Category*>> fresh;
    for (const auto& [key, category] : sorted) {
      EntryRow existing;
      bool found = false;
      if (Error e = backend_->GetEntry(views_[v].id, *key, &existing, &found)) return e;
      if (found) {
        uint32_t refs = existing.refs + category->documents;
        if (Error e = backend_->SetEntryRefs(views_[v].id, *key, refs)) return e;
        continue;
      }
      fresh.push_back({key, category});
    }
    if (fresh.empty()) continue;
    // The new ones, still in key order, go in as one run.
    std::vector<uint32_t> ids(fresh.size());
    // All numbers are taken before the insert, as the callback below can only say whether there is
    // a row, not return an Error.
    for (uint32_t& id : ids) {
      if (Error e = numbers_->Take(&id)) return e;
    }
    size_t next = 0;
    Error e = backend_->InsertEntries(views_[v].id, [&](EntryRow* row) {
      if (next == fresh.size()) return false;
      row->key = *fresh[next].first;
      row->id = ids[next];
      row->summary = fresh[next].second->summary;
      row->checksum = EntryChecksum(row->id, row->key, row->summary);
      row->refs = fresh[next].second->documents;
      ++next;
      return true;
    });
    if (e) return e;
    (*counts_)[views_[v].id] += static_cast<int64_t>(fresh.size());
  }
  return Error();
}

Error IndexBuilder::WriteRows() {
  if (staging_) {
    staging_ = false;
    return backend_->FinishBulkEntries();
  }
  std::vector<Pending> rows = std::move(gathered_[0].rows);
  for (size_t w = 1; w < gathered_.size(); ++w) {
    std::move(gathered_[w].rows.begin(), gathered_[w].rows.end(), std::back_inserter(rows));
    gathered_[w].rows = {};
  }
  // Sorting by view first puts each view's rows side by side, so that one pass can cut them into
  // runs.
  ParallelSort(rows.begin(), rows.end(), gathered_.size(), [](const Pending& a, const Pending& b) {
    return a.view != b.view ? a.view < b.view : a.key < b.key;
  });
  // One run per view: the rows are grouped by view and in key order within it.
  for (size_t begin = 0, end; begin < rows.size(); begin = end) {
    const uint32_t view = rows[begin].view;
    end = begin;
    // The callback moves end forward as rows are taken, so afterwards begin to end is what this
    // view received.
    Error e = backend_->InsertEntries(view, [&](EntryRow* row) {
      if (end == rows.size() || rows[end].view != view) return false;
      const Pending& p = rows[end++];
      row->key = p.key;
      row->id = p.id;
      row->summary = p.summary;
      row->checksum = EntryChecksum(p.id, p.key, p.summary);
      row->refs = 1;
      return true;
    });
    if (e) return e;
    // With no row taken, the loop would start again at the same place forever.
    if (end == begin) return Error(kInternal, "the backend took no rows");
    (*counts_)[view] += static_cast<int64_t>(end - begin);
  }
  return Error();
}

Error IndexBuilder::Finish() {
  // Also stages the last chunk's rows when a bulk load is open, so it has to come before WriteRows
  // closes that load.
  Error e = ProcessChunk();
  if (!e) e = WriteCategories();
  if (!e) e = WriteRows();
  Reset();
  return e;
}

}  // namespace store
