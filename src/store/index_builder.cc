#include "store/index_builder.h"

#include <algorithm>

#include "store/engine_tuning.h"
#include "store/parallel.h"

namespace store {
namespace {

constexpr size_t kChunkDocuments = 4096;
// Below this many documents a chunk is computed on the calling thread alone.
constexpr size_t kParallelDocuments = 256;

}  // namespace

IndexBuilder::IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
                           CategoryNumbers* numbers)
    : backend_(backend),
      views_(std::move(views)),
      numbers_(numbers),
      collators_{collator},
      categories_(views_.size()) {
  chunk_.reserve(kChunkDocuments);
}

IndexBuilder::~IndexBuilder() { Reset(); }

void IndexBuilder::Reset() {
  if (staging_) backend_->CancelBulkEntries();
  staging_ = false;
  chunk_.clear();
  for (auto& map : categories_) map.clear();
  rows_ = {};
  row_bytes_ = 0;
}

Error IndexBuilder::Add(uint32_t id, std::string stored) {
  chunk_.push_back({id, std::move(stored), Error(), {}});
  return chunk_.size() == kChunkDocuments ? ProcessChunk() : Error();
}

Error IndexBuilder::ProcessChunk() {
  size_t workers = chunk_.size() < kParallelDocuments ? 1 : BulkWorkers();
  // Each thread has its own collator; made once, when a chunk first needs them.
  while (collators_.size() < workers) {
    std::unique_ptr<Collator> c;
    if (Collator::Create(&c)) {
      workers = collators_.size();
      break;
    }
    collators_.push_back(c.get());
    own_collators_.push_back(std::move(c));
  }
  ParallelFor(chunk_.size(), workers, [&](size_t worker, size_t begin, size_t end) {
    try {
      for (size_t i = begin; i < end; ++i) {
        Computed& c = chunk_[i];
        Document doc;
        if ((c.error = DecodeStored(c.id, c.stored, &doc))) continue;
        for (const ViewInfo& view : views_) {
          if ((c.error = CheckCombinations(view, doc))) break;
          c.per_view.push_back(ViewEntriesFor(view.definition, doc, *collators_[worker]));
        }
      }
    } catch (const std::bad_alloc&) {
      for (size_t i = begin; i < end; ++i) chunk_[i].error = Error(kOutOfMemory);
    } catch (...) {
      for (size_t i = begin; i < end; ++i) chunk_[i].error = Error(kInternal, "index build");
    }
  });
  // Folded in document order, so that the outcome does not depend on how the work was split.
  for (Computed& c : chunk_) {
    if (c.error) return c.error;
    for (size_t v = 0; v < views_.size(); ++v) {
      for (ViewEntry& entry : c.per_view[v]) {
        if (entry.level > 0) {
          Category& category = categories_[v][std::move(entry.key)];
          if (category.documents++ == 0) category.summary = std::move(entry.summary);
          continue;
        }
        if (Error e = AddRow(views_[v].id, c.id, std::move(entry.key), std::move(entry.summary))) {
          return e;
        }
      }
    }
  }
  chunk_.clear();
  return Error();
}

Error IndexBuilder::AddRow(uint32_t view, uint32_t id, std::string key, std::string summary) {
  if (staging_) {
    EntryRow row;
    row.key = key;
    row.id = id;
    row.summary = summary;
    row.checksum = EntryChecksum(id, summary);
    row.refs = 1;
    return backend_->StageEntry(view, row);
  }
  row_bytes_ += sizeof(Pending) + key.size() + summary.size();
  rows_.push_back({view, id, std::move(key), std::move(summary)});
  if (row_bytes_ <= IndexSortBudget()) return Error();
  // Past the budget: everything gathered so far, and all that follows, goes to the bulk load.
  if (Error e = backend_->BeginBulkEntries()) return e;
  staging_ = true;
  std::vector<Pending> gathered = std::move(rows_);
  rows_ = {};
  row_bytes_ = 0;
  for (Pending& p : gathered) {
    if (Error e = AddRow(p.view, p.id, std::move(p.key), std::move(p.summary))) return e;
  }
  return Error();
}

Error IndexBuilder::WriteCategories() {
  for (size_t v = 0; v < views_.size(); ++v) {
    std::vector<std::pair<const std::string*, Category*>> sorted;
    sorted.reserve(categories_[v].size());
    for (auto& [key, category] : categories_[v]) sorted.push_back({&key, &category});
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [key, category] : sorted) {
      EntryRow existing;
      bool found = false;
      if (Error e = backend_->GetEntry(views_[v].id, *key, &existing, &found)) return e;
      if (found) {
        uint32_t refs = existing.refs + category->documents;
        if (Error e = backend_->SetEntryRefs(views_[v].id, *key, refs)) return e;
        continue;
      }
      EntryRow row;
      if (Error e = numbers_->Take(&row.id)) return e;
      row.key = *key;
      row.summary = category->summary;
      row.checksum = EntryChecksum(row.id, row.summary);
      row.refs = category->documents;
      if (Error e = backend_->InsertEntry(views_[v].id, row)) return e;
    }
  }
  return Error();
}

Error IndexBuilder::WriteRows() {
  if (staging_) {
    staging_ = false;
    return backend_->FinishBulkEntries();
  }
  ParallelSort(rows_.begin(), rows_.end(), BulkWorkers(), [](const Pending& a, const Pending& b) {
    return a.view != b.view ? a.view < b.view : a.key < b.key;
  });
  for (const Pending& p : rows_) {
    EntryRow row;
    row.key = p.key;
    row.id = p.id;
    row.summary = p.summary;
    row.checksum = EntryChecksum(p.id, p.summary);
    row.refs = 1;
    if (Error e = backend_->InsertEntry(p.view, row)) return e;
  }
  return Error();
}

Error IndexBuilder::Finish() {
  Error e = ProcessChunk();
  if (!e) e = WriteCategories();
  if (!e) e = WriteRows();
  Reset();
  return e;
}

}  // namespace store
