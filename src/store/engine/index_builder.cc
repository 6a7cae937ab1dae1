#include "store/engine/index_builder.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>

#include "store/engine/database_internal.h"
#include "store/engine/row_sort.h"
#include "store/engine/row_stream.h"
#include "store/engine/slice_merge.h"

namespace store {
namespace {

constexpr size_t kChunkDocuments = 8192;
constexpr size_t kChunkBytes = size_t{4} << 20;
// Below this many documents a chunk is computed on the calling thread alone.
constexpr size_t kParallelDocuments = 256;
// Below this many rows the workers' rows are merged on the calling thread alone.
constexpr size_t kParallelMergeRows = 16384;
// Documents a worker takes at a time from the chunk.
constexpr size_t kGatherGrain = 32;
// How far ahead of the row handed to the backend the next rows' bytes are asked of the cache.
constexpr size_t kPrefetchRows = 16;
// Slices of the key space per worker in a merge that the backend takes as it goes: the more, the
// sooner the first is merged, and each costs a binary search in every worker's rows.
constexpr size_t kSlicesPerWorker = 8;

}  // namespace

IndexBuilder::IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
                           CategoryNumbers* numbers, EntryCountChanges* counts,
                           const Options& options, bool whole)
    : backend_(backend),
      views_(std::move(views)),
      sort_budget_(options.index_sort_budget),
      split_bytes_(options.index_split_bytes),
      whole_(whole),
      numbers_(numbers),
      counts_(counts),
      gathered_(util::BulkWorkers()) {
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
  const size_t bytes = std::clamp<size_t>(sort_budget_ / 16, 1, kChunkBytes);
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
  Document& doc = g->doc;
  if ((stored->error = DecodeStored(
           stored->id, std::string_view(chunk.bodies).substr(stored->offset, stored->size), texts_,
           &doc))) {
    return;
  }
  for (size_t v = 0; v < views_.size(); ++v) {
    if ((stored->error = CheckCombinations(views_[v], doc))) return;
    for (const ViewEntry& entry : g->entries.Make(views_[v].definition, doc, *g->collator)) {
      if (entry.level > 0) {
        auto& categories = g->categories[v];
        auto found = categories.find(entry.key);
        if (found == categories.end()) found = categories.emplace(entry.key, Category()).first;
        Category& category = found->second;
        if (category.documents++ == 0 || doc.id < category.shown_document) {
          category.summary.assign(entry.summary);
          category.shown_document = doc.id;
        }
        continue;
      }
      g->rows.push_back(g->arena.Add(views_[v].id, doc.id, entry.key, entry.summary));
    }
  }
}

void IndexBuilder::GatherSlice(size_t worker, Chunk* chunk) {
  const size_t n = chunk->docs.size();
  // The workers take a few documents at a time until none are left, so that one slowed down (by
  // longer documents, or by a busy machine) holds up the others less. Which worker gathers a
  // document changes nothing: the rows are sorted, and the categories merged by key.
  for (;;) {
    const size_t begin = chunk->next.fetch_add(kGatherGrain, std::memory_order_relaxed);
    if (begin >= n) break;
    const size_t end = std::min(n, begin + kGatherGrain);
    for (size_t i = begin; i < end; ++i) {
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
  pool_ = std::make_unique<util::WorkerPool>(workers);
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
  if (GatheredBytes() > sort_budget_) {
    if (Error e = Spill()) return e;
  }
  Chunk& chunk = chunks_[filling_];
  if (chunk.docs.empty()) return Error();
  if (chunk.docs.size() >= kParallelDocuments) {
    if (Error e = PrepareWorkers()) return e;
  }
  if (pool_ == nullptr || chunk.docs.size() < kParallelDocuments) {
    chunk.next = 0;
    GatherSlice(0, &chunk);
    return Empty(&chunk);
  }
  chunk.next = 0;
  pool_->Start([this, &chunk](size_t worker) { GatherSlice(worker, &chunk); });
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
  auto sort = [this](size_t worker) { SortRows(gathered_[worker].rows); };
  if (pool_ == nullptr) {
    for (size_t w = 0; w < gathered_.size(); ++w) sort(w);
    return;
  }
  pool_->Start(sort);
  pool_->Wait();
}

std::vector<std::span<const RowRef>> IndexBuilder::GatheredRuns() const {
  std::vector<std::span<const RowRef>> runs;
  for (const Gathered& g : gathered_) {
    if (!g.rows.empty()) runs.push_back(g.rows);
  }
  return runs;
}

// The key space is cut at rows of the longest run into one slice per worker, and each worker
// merges its slice of every run into its own stretch of *order: a merge alone on one thread would
// take longer than the sort, its every step comparing keys scattered through memory.
Error IndexBuilder::MergeGathered(std::vector<const uint8_t*>* order, std::vector<Piece>* pieces) {
  std::vector<std::span<const RowRef>> runs = GatheredRuns();
  size_t total = 0;
  for (const auto& run : runs) total += run.size();
  // A spill is large but under a test's budget, and its stretches are written side by side too.
  const bool parallel =
      pool_ != nullptr && (pieces != nullptr ? total > 0 : total >= kParallelMergeRows);
  const SliceMerge merge(std::move(runs), parallel ? pool_->size() : 1);
  const size_t slices = merge.slices();
  order->resize(total);
  std::vector<char> failed(slices, 0);
  if (pieces != nullptr) pieces->assign(slices, Piece{});
  auto job = [&](size_t k) {
    if (k >= slices) return;
    // No exception may leave a worker thread.
    try {
      const uint64_t bytes = merge.Merge(k, order->data());
      if (pieces != nullptr) (*pieces)[k] = Piece{merge.begin(k), merge.begin(k + 1), bytes};
    } catch (...) {
      failed[k] = 1;
    }
  };
  if (slices == 1) {
    job(0);
  } else {
    pool_->Start(job);
    pool_->Wait();
  }
  for (char f : failed) {
    if (f) return Error(kOutOfMemory);
  }
  return Error();
}

// The workers' rows, sorted and merged, become one run: the fewer the runs, the cheaper merging
// them back. Each worker writes the stretch it merged at that stretch's place in the run, so that
// copying the rows (scattered through memory) into the file takes all the threads, not one.
Error IndexBuilder::Spill() {
  if (runs_ == nullptr) runs_ = std::make_unique<SortedRuns>();
  SortGathered();
  std::vector<const uint8_t*> order;
  std::vector<Piece> pieces;
  Error e = MergeGathered(&order, &pieces);
  uint64_t begin = 0, bytes = 0;
  for (const Piece& piece : pieces) bytes += piece.bytes;
  if (!e) e = runs_->Reserve(bytes, &begin);
  if (!e) {
    std::vector<uint64_t> offsets(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
      offsets[k] = begin;
      begin += pieces[k].bytes;
    }
    std::vector<Error> errors(pieces.size());
    auto write = [&](size_t k) {
      if (k >= pieces.size()) return;
      // No exception may leave a worker thread.
      try {
        std::vector<char> buffer;
        const std::span<const uint8_t* const> rows(order.data() + pieces[k].begin,
                                                   pieces[k].end - pieces[k].begin);
        errors[k] = runs_->WriteAt(offsets[k], rows, &buffer);
      } catch (const std::bad_alloc&) {
        errors[k] = Error(kOutOfMemory);
      } catch (...) {
        errors[k] = Error(kInternal, "index build");
      }
    };
    if (pieces.size() == 1) {
      write(0);
    } else {
      pool_->Start(write);
      pool_->Wait();
    }
    for (Error& error : errors) {
      if (error && !e) e = std::move(error);
    }
  }
  for (Gathered& g : gathered_) {
    g.rows = {};
    g.arena.Clear();
  }
  return e;
}

void IndexBuilder::MergeCategories() {
  for (size_t v = 0; v < views_.size(); ++v) {
    auto& merged = gathered_[0].categories[v];
    for (size_t w = 1; w < gathered_.size(); ++w) {
      for (auto& [key, category] : gathered_[w].categories[v]) {
        Category& into = merged[key];
        if (into.documents == 0 || category.shown_document < into.shown_document) {
          into.summary = std::move(category.summary);
          into.shown_document = category.shown_document;
        }
        into.documents += category.documents;
      }
      gathered_[w].categories[v].clear();
    }
  }
}

Error IndexBuilder::WriteCategories() {
  MergeCategories();
  for (size_t v = 0; v < views_.size(); ++v) {
    auto& merged = gathered_[0].categories[v];
    std::vector<std::pair<const std::string*, Category*>> sorted;
    sorted.reserve(merged.size());
    for (auto& [key, category] : merged) sorted.push_back({&key, &category});
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<std::pair<const std::string*, Category*>> fresh;
    for (size_t from = 0; from < sorted.size(); from += kCategoryKeysPerCall) {
      const size_t to = std::min(sorted.size(), from + kCategoryKeysPerCall);
      std::vector<std::string_view> keys;
      keys.reserve(to - from);
      std::unordered_map<std::string_view, size_t> slot;
      for (size_t i = from; i < to; ++i) {
        keys.push_back(*sorted[i].first);
        slot.emplace(*sorted[i].first, i);
      }
      // The refs each stored one will have; those not stored stay at 0 and are new (a stored
      // one's count grows by at least the one document that tallied it here).
      std::vector<uint32_t> refs(to - from, 0);
      Error e = backend_->GetEntries(views_[v].id, keys,
                                     [&](std::string_view key, const EntryRow& existing) {
                                       const auto it = slot.find(key);
                                       if (it == slot.end()) return;
                                       const size_t i = it->second;
                                       refs[i - from] = existing.refs + sorted[i].second->documents;
                                     });
      if (e) return e;
      EntryChanges recounted;
      for (size_t i = from; i < to; ++i) {
        if (refs[i - from] != 0) {
          recounted.refs.push_back({*sorted[i].first, refs[i - from]});
        } else {
          fresh.push_back(sorted[i]);
        }
      }
      if (recounted.refs.empty()) continue;
      if (Error e = backend_->ApplyEntryChanges(views_[v].id, recounted)) return e;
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
  // The rows in index order: the workers' sorted rows merged in memory, and with them the runs on
  // disk, if any, merged back on a thread of the stream's own while this one hands them to the
  // backend.
  std::vector<const uint8_t*> in_memory;
  SortGathered();
  size_t total = 0;
  for (const Gathered& g : gathered_) total += g.rows.size();
  // Without runs on disk, the rows merged in memory go to the backend slice by slice as the
  // pool merges them, so that the backend takes the first rows while the last are merged.
  std::unique_ptr<SliceMerge> sliced;
  std::unique_ptr<MergedSlices> slices;
  if (runs_ == nullptr && pool_ != nullptr && total >= kParallelMergeRows) {
    sliced = std::make_unique<SliceMerge>(GatheredRuns(), pool_->size() * kSlicesPerWorker);
    in_memory.resize(sliced->rows());
    slices = std::make_unique<MergedSlices>(*sliced, in_memory.data());
    pool_->Start([&slices](size_t) { slices->Work(); });
  } else if (Error e = MergeGathered(&in_memory)) {
    return e;
  }
  // However this ends, the pool is done with the slices before they go.
  struct Done {
    MergedSlices* slices;
    util::WorkerPool* pool;
    ~Done() {
      if (slices == nullptr) return;
      slices->Stop();
      pool->Wait();
    }
  } done{slices.get(), pool_.get()};
  if (runs_ != nullptr) {
    // The rows gathered since the last spill join the merge from where they are.
    runs_->AddMemoryRun(in_memory);
    if (Error e = runs_->StartMerge()) return e;
  }
  // Rows merged in memory stay where they are until the end of the build and are read from
  // there, a few ahead asked of the cache as they are handed on: copying them end to end on a
  // thread of their own, as the rows merged back from disk need, cost more than it saved.
  size_t taken = 0;
  size_t merged = slices != nullptr ? 0 : in_memory.size();  // rows merged before `taken`'s slice
  size_t next_slice = 0;
  RowStream merged_rows(
      [&](const uint8_t** row) {
        if (runs_ != nullptr) return runs_->Next(row);
        while (taken >= merged && slices != nullptr && next_slice < sliced->slices()) {
          if (!slices->Wait(next_slice)) return Error(kOutOfMemory);
          merged = sliced->begin(++next_slice);
        }
        if (taken + kPrefetchRows < merged) {
          const uint8_t* ahead = in_memory[taken + kPrefetchRows];
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
        }
        *row = taken < in_memory.size() ? in_memory[taken++] : nullptr;
        return Error();
      },
      runs_ != nullptr);
  const uint8_t* next = nullptr;
  Error failed;
  auto pull = [&] {
    if (Error e = merged_rows.Next(&next)) {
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
    SplitPicker splits(split_bytes_);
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
      // As a batch counts an entry: its id and its summary.
      if (whole_) splits.Add(packed.key, 4 + packed.summary.size());
      handed = true;
      ++count;
      return true;
    });
    if (handed) pull();
    if (failed) return failed;
    if (e) return e;
    if (count == 0) return Error(kInternal, "the backend took no rows");
    (*counts_)[view] += count;
    // Its category rows, written later, fall between these keys: they only make a range longer.
    if (!splits.keys().empty()) {
      if (Error e = backend_->SetMeta(SplitKeysName(view), EncodeSplitKeys(splits.keys()))) {
        return e;
      }
    }
  }
  return failed;
}

Error IndexBuilder::Finish(CategoryTallies* categories) {
  Error e = Dispatch(true);
  if (!e) e = Settle();
  try {
    // The document rows first, as one run per view: a server backend loads a new view's whole
    // index from its first run into a table with no index yet, far faster than row by row.
    if (!e) e = WriteRows();
    if (!e && categories != nullptr) {
      MergeCategories();
      *categories = std::move(gathered_[0].categories);
      gathered_[0].categories.assign(views_.size(), {});
    } else if (!e) {
      e = WriteCategories();
    }
  } catch (const std::bad_alloc&) {
    e = Error(kOutOfMemory);
  }
  Reset();
  return e;
}

}  // namespace store
