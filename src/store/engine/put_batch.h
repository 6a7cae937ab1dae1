// Documents put in a write transaction that may replace stored ones, held back and resolved
// together: their old bodies read in one call, the documents written in one, and the index
// changes of all of them worked out in memory in the order they were put, then made in one call
// per view. The rows, their refs, the category entries' numbers and the values they show come out
// exactly as one document at a time would have left them (write_transaction.cc's ReplaceEntries
// for a replacement, IndexBuilder for a run of new documents); only the calls to the backend are
// fewer, which on a server is the whole cost of a day's import. Owned by one write transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/backend/backend.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/index_rows.h"
#include "store/engine/view_entries.h"

namespace store {

class PutBatch {
 public:
  // What a batch changes besides the backend, all owned by the transaction.
  struct Target {
    Backend* backend = nullptr;
    const Collator* collator = nullptr;
    const std::vector<ViewInfo>* views = nullptr;
    CategoryNumbers* categories = nullptr;
    EntryCountChanges* counts = nullptr;
    const TextTable* texts = nullptr;  // the store's shared texts; null when it keeps none
  };

  bool empty() const { return puts_.empty(); }
  // A number is put at most once in a batch: a second put resolves the batch first.
  bool Holds(uint32_t id) const { return ids_.count(id) != 0; }
  bool Full() const;
  // Takes a document (its number set) and its stored form. `maybe_stored`: a document of that
  // number may be stored already (its number is below the first never given out).
  void Add(const Document& doc, std::string_view stored, bool maybe_stored, const Target& target);
  // Writes the documents and their index changes. `open_run` holds the category tallies of the
  // run of new documents that the batch goes on from (IndexBuilder::Finish's, and what an earlier
  // batch left open), whose rows are in already; afterwards, those of the run the batch ends in,
  // still to be written, unless `last`, which writes them. `put` is told, in the order of the
  // puts, each document's number and whether it replaced a stored one. The batch is empty
  // afterwards, whatever the outcome.
  Error Resolve(const Target& target, CategoryTallies* open_run, bool last,
                const std::function<void(uint32_t id, bool replaced)>& put);

 private:
  struct Put {
    uint32_t id = 0;
    size_t offset = 0;  // of the stored form in bodies_
    size_t size = 0;
    bool maybe_stored = false;
    std::vector<std::vector<ViewEntry>> entries;  // per view, of the new document
  };
  void Clear();

  std::vector<Put> puts_;
  std::string bodies_;
  std::unordered_set<uint32_t> ids_;
};

}  // namespace store
