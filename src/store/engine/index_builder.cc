#include "store/engine/index_builder.h"

#include <algorithm>
#include <new>

#include "store/engine/engine_tuning.h"
#include "store/engine/parallel.h"

namespace store {
namespace {

constexpr size_t kChunkDocuments = 8192;
constexpr size_t kChunkBytes = size_t{4} << 20;
// Below this many documents a chunk is computed on the calling thread alone.
constexpr size_t kParallelDocuments = 256;

}  // namespace

IndexBuilder::IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
                           CategoryNumbers* numbers, EntryCountChanges* counts)
    : backend_(backend),
      views_(std::move(views)),
      numbers_(numbers),
      counts_(counts),
      gathered_(BulkWorkers()) {
  for (Gathered& g : gathered_) g.categories.resize(views_.size());
  gathered_[0].collator = collator;
}

IndexBuilder::~IndexBuilder() { Reset(); }

void IndexBuilder::Reset() {
  if (in_flight_) pool_->Wait();
  in_flight_ = false;
  for (Chunk& chunk : chunks_) {
    chunk.bodies = {};
    chunk.docs = {};
  }
  for (Gathered& g : gathered_) {
    g.arena = RowArena();
    g.rows = {};
    for (auto& map : g.categories) map.clear();
  }
  runs_.reset();
}

bool IndexBuilder::ChunkFull() const {
  // A small budget (tests) makes small chunks, so that rows reach the disk in many runs.
  const size_t bytes = std::clamp<size_t>(IndexSortBudget() / 16, 1, kChunkBytes);
  const Chunk& chunk = chunks_[filling_];
  return chunk.docs.size() >= kChunkDocuments || chunk.bodies.size() >= bytes;
}

Error IndexBuilder::Add(uint32_t id, std::string_view stored) {
  Chunk& chunk = chunks_[filling_];
  chunk.docs.push_back({id, chunk.bodies.size(), stored.size(), Error()});
  chunk.bodies.append(stored);
  return ChunkFull() ? Dispatch(false) : Error();
}

void IndexBuilder::Gather(Gathered* g, const Chunk& chunk, Chunk::Doc* stored) {
  Document doc;
  if ((stored->error = DecodeStored(
           stored->id, std::string_view(chunk.bodies).substr(stored->offset, stored->size),
           &doc))) {
    return;
  }
  for (size_t v = 0; v < views_.size(); ++v) {
    if ((stored->error = CheckCombinations(views_[v], doc))) return;
    for (ViewEntry& entry : ViewEntriesFor(views_[v].definition, doc, *g->collator)) {
      if (entry.level > 0) {
        Category& category = g->categories[v][std::move(entry.key)];
        if (category.documents++ == 0) category.summary = std::move(entry.summary);
        continue;
      }
      g->rows.push_back(g->arena.Add(views_[v].id, doc.id, entry.key, entry.summary));
    }
  }
}

void IndexBuilder::GatherSlice(size_t worker, size_t workers, Chunk* chunk) {
  const size_t n = chunk->docs.size();
  size_t i = n * worker / workers;
  const size_t end = n * (worker + 1) / workers;
  for (; i < end; ++i) {
    // No exception may leave a worker thread.
    try {
      Gather(&gathered_[worker], *chunk, &chunk->docs[i]);
    } catch (const std::bad_alloc&) {
      chunk->docs[i].error = Error(kOutOfMemory);
    } catch (...) {
      chunk->docs[i].error = Error(kInternal, "index build");
    }
  }
}

Error IndexBuilder::PrepareWorkers() {
  if (workers_prepared_) return Error();
  workers_prepared_ = true;
  // Each thread has its own collator; made once, when a chunk first needs them.
  size_t workers = 1;
  while (workers < gathered_.size()) {
    std::unique_ptr<Collator> c;
    if (Collator::Create(&c)) break;
    gathered_[workers++].collator = c.get();
    own_collators_.push_back(std::move(c));
  }
  pool_ = std::make_unique<WorkerPool>(workers);
  // Without threads every chunk is computed on the calling thread.
  if (pool_->size() == 0) pool_.reset();
  gathered_.resize(pool_ != nullptr ? pool_->size() : 1);
  return Error();
}

Error IndexBuilder::Settle() {
  if (!in_flight_) return Error();
  pool_->Wait();
  in_flight_ = false;
  return Empty(&chunks_[1 - filling_]);
}

Error IndexBuilder::Empty(Chunk* chunk) {
  Error first;
  for (const Chunk::Doc& doc : chunk->docs) {
    if (doc.error) {
      first = doc.error;
      break;
    }
  }
  chunk->bodies.clear();
  chunk->docs.clear();
  return first;
}

Error IndexBuilder::Dispatch(bool last) {
  if (Error e = Settle()) return e;
  if (GatheredBytes() > IndexSortBudget()) {
    if (Error e = Spill()) return e;
  }
  Chunk& chunk = chunks_[filling_];
  if (chunk.docs.empty()) return Error();
  if (chunk.docs.size() >= kParallelDocuments) {
    if (Error e = PrepareWorkers()) return e;
  }
  if (pool_ == nullptr || chunk.docs.size() < kParallelDocuments) {
    GatherSlice(0, 1, &chunk);
    return Empty(&chunk);
  }
  const size_t workers = pool_->size();
  pool_->Start([this, &chunk, workers](size_t worker) { GatherSlice(worker, workers, &chunk); });
  in_flight_ = true;
  filling_ = 1 - filling_;
  return last ? Settle() : Error();
}

size_t IndexBuilder::GatheredBytes() const {
  size_t bytes = 0;
  for (const Gathered& g : gathered_) bytes += g.arena.bytes() + g.rows.capacity() * sizeof(RowRef);
  return bytes;
}

void IndexBuilder::SortGathered() {
  auto sort = [this](size_t worker) {
    std::vector<RowRef>& rows = gathered_[worker].rows;
    std::sort(rows.begin(), rows.end(),
              [](const RowRef& a, const RowRef& b) { return RowLess(a, b); });
  };
  if (pool_ == nullptr) {
    for (size_t w = 0; w < gathered_.size(); ++w) sort(w);
    return;
  }
  pool_->Start(sort);
  pool_->Wait();
}

// Each worker's rows become one run of their own: merging them is part of writing them later,
// which walks every row anyway.
Error IndexBuilder::Spill() {
  if (runs_ == nullptr) runs_ = std::make_unique<SortedRuns>();
  SortGathered();
  Error e;
  for (Gathered& g : gathered_) {
    if (!e) e = runs_->Write(g.rows);
    g.rows = {};
    g.arena.Clear();
  }
  return e;
}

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
    for (uint32_t& id : ids) {
      if (Error e = numbers_->Take(&id)) return e;
    }
    size_t next = 0;
    Error e = backend_->InsertEntries(views_[v].id, [&](EntryRow* row) {
      if (next == fresh.size()) return false;
      *row = MakeEntryRow(ids[next], *fresh[next].first, fresh[next].second->summary,
                          fresh[next].second->documents);
      ++next;
      return true;
    });
    if (e) return e;
    (*counts_)[views_[v].id] += static_cast<int64_t>(fresh.size());
  }
  return Error();
}

Error IndexBuilder::WriteRows() {
  // The rows in index order: merged from the workers' sorted rows, or from the runs on disk.
  RefMerge in_memory;
  if (runs_ != nullptr) {
    if (Error e = Spill()) return e;
    if (Error e = runs_->StartMerge()) return e;
  } else {
    SortGathered();
    for (const Gathered& g : gathered_) in_memory.Add(g.rows);
  }
  const uint8_t* next = nullptr;
  Error failed;
  auto pull = [&] {
    if (runs_ == nullptr) {
      next = in_memory.Next();
    } else if (Error e = runs_->Next(&next)) {
      failed = e;
      next = nullptr;
    }
  };
  pull();
  // One run per view: the rows are grouped by view and in key order within it. A row handed to
  // the backend stays where it is until the backend asks for the next one.
  while (next != nullptr) {
    const uint32_t view = PackedWord(next, 0);
    int64_t count = 0;
    bool handed = false;
    Error e = backend_->InsertEntries(view, [&](EntryRow* row) {
      if (handed) pull();
      handed = false;
      if (next == nullptr || PackedWord(next, 0) != view) return false;
      const PackedRow packed = UnpackRow(next);
      row->key = packed.key;
      row->id = packed.id;
      row->summary = packed.summary;
      row->checksum = packed.checksum;
      row->refs = 1;
      handed = true;
      ++count;
      return true;
    });
    if (handed) pull();
    if (failed) return failed;
    if (e) return e;
    if (count == 0) return Error(kInternal, "the backend took no rows");
    (*counts_)[view] += count;
  }
  return failed;
}

Error IndexBuilder::Finish() {
  Error e = Dispatch(true);
  if (!e) e = Settle();
  try {
    // The document rows first, as one run per view: a server backend loads a new view's whole
    // index from its first run into a table with no index yet, far faster than row by row.
    if (!e) e = WriteRows();
    if (!e) e = WriteCategories();
  } catch (const std::bad_alloc&) {
    e = Error(kOutOfMemory);
  }
  Reset();
  return e;
}

}  // namespace store
