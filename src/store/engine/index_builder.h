// Writes the index rows of many documents at once, for building a whole view index and for the
// documents a transaction adds: their entries computed on a pool of threads while the caller
// reads the next documents, packed with their checksums into large blocks, category entries
// counted in memory and merged with those already stored, and the rows written in key order.
// Past the memory budget the rows go in sorted runs to a temporary file and are merged back, so
// memory stays flat however many documents there are. Only for documents that have no rows in
// these views yet. Owned by one write transaction, used by its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/backend/backend.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/index_rows.h"
#include "store/engine/packed_rows.h"
#include "store/engine/sorted_runs.h"
#include "store/engine/view_entries.h"
#include "util/worker_pool.h"

namespace store {

class IndexBuilder {
 public:
  // `whole`: the views' indexes are empty and get every document, so that the builder records
  // their split keys (database_internal.h) as it writes their rows. `options` gives the memory
  // budget and the split keys' interval.
  IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
               CategoryNumbers* numbers, EntryCountChanges* counts, const Options& options,
               bool whole = false);
  ~IndexBuilder();  // drops what was not written
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // The store's table of shared texts that stored documents refer to; null (the default) when it
  // keeps none. Set before the first Add.
  void SetTexts(const TextTable* texts) { texts_ = texts; }
  // Takes a stored document (copied); its rows are written by Finish at the latest.
  Error Add(uint32_t id, std::string_view stored);
  // Writes every row gathered. The builder is empty afterwards, whatever the outcome. With
  // `categories`, the category entries are not written but handed over, per view, for a caller
  // that goes on changing them with other documents' changes before they are written.
  Error Finish(CategoryTallies* categories = nullptr);

 private:
  // Documents under one category key may hold its value in different forms (canonically
  // equivalent spellings, one instant in two zones); the entry shows the form of the lowest
  // numbered of them, whichever worker met it, so that a build lists alike every time.
  using Category = CategoryTally;
  // Documents waiting for their entries, their stored bodies end to end.
  struct Chunk {
    struct Doc {
      uint32_t id = 0;
      size_t offset = 0;
      size_t size = 0;
      Error error;
    };
    std::string bodies;
    std::vector<Doc> docs;
    std::atomic<size_t> next{0};  // the first document no worker has taken yet
  };
  // What one worker gathers; merged only at the end, so the workers share nothing.
  struct Gathered {
    const Collator* collator = nullptr;
    // Kept from one document to the next, so that a document costs next to no allocations.
    Document doc;
    ViewEntryMaker entries;
    RowArena arena;
    std::vector<RowRef> rows;
    CategoryTallies categories;  // per view
  };

  bool ChunkFull() const;
  // Waits for the chunk being worked on and returns the first failure among its documents.
  Error Settle();
  // Empties a chunk whose documents were gathered, returning the first failure among them.
  static Error Empty(Chunk* chunk);
  // Settles, spills when past the budget, and starts work on the chunk filled.
  Error Dispatch(bool last);
  void Gather(Gathered* g, const Chunk& chunk, Chunk::Doc* doc);
  // Gathers documents of the chunk, taking them from chunk->next on, into worker's rows.
  void GatherSlice(size_t worker, Chunk* chunk);
  Error PrepareWorkers();
  size_t GatheredBytes() const;
  // Sorts each worker's rows, on the pool when there is one.
  void SortGathered();
  // A stretch of the merged rows that one worker merged: order[begin, end), `bytes` packed.
  struct Piece {
    size_t begin = 0;
    size_t end = 0;
    uint64_t bytes = 0;
  };
  // The workers' rows that are not empty, each in index order once sorted.
  std::vector<std::span<const RowRef>> GatheredRuns() const;
  // Merges the workers' sorted rows into *order, in index order, on the pool when there is one;
  // with `pieces`, also says which worker's merge put which stretch there and its size.
  Error MergeGathered(std::vector<const uint8_t*>* order, std::vector<Piece>* pieces = nullptr);
  Error Spill();
  // The workers' category tallies merged into gathered_[0]'s.
  void MergeCategories();
  Error WriteCategories();
  Error WriteRows();
  void Reset();

  Backend* backend_;
  const TextTable* texts_ = nullptr;
  std::vector<ViewInfo> views_;
  const size_t sort_budget_;
  const size_t split_bytes_;
  bool whole_;
  CategoryNumbers* numbers_;
  EntryCountChanges* counts_;
  std::vector<std::unique_ptr<Collator>> own_collators_;
  std::vector<Gathered> gathered_;  // per worker; [0] also for work done on the caller's thread
  Chunk chunks_[2];
  size_t filling_ = 0;      // the chunk Add fills; the other may be in flight
  bool in_flight_ = false;  // the pool is working on chunks_[1 - filling_]
  bool workers_prepared_ = false;
  std::unique_ptr<SortedRuns> runs_;        // once rows went past the budget
  std::unique_ptr<util::WorkerPool> pool_;  // last: its threads touch everything above
};

}  // namespace store
