// Writes the index rows of many documents at once, for building a whole view index and for the
// documents a transaction adds: their entries computed on several threads, category entries
// counted in memory and merged with those already stored, and the rows written in key order.
// Only for documents that have no rows in these views yet. Owned by one write transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/backend.h"
#include "store/collation.h"
#include "store/database.h"
#include "store/index_rows.h"
#include "store/view_entries.h"

namespace store {

class IndexBuilder {
 public:
  IndexBuilder(Backend* backend, const Collator* collator, std::vector<ViewInfo> views,
               CategoryNumbers* numbers, EntryCountChanges* counts);
  ~IndexBuilder();  // drops what was not written
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // Takes a stored document; its rows are written by Finish at the latest.
  Error Add(uint32_t id, std::string stored);
  // Writes every row gathered. The builder is empty afterwards, whatever the outcome.
  Error Finish();

 private:
  struct Pending {
    uint32_t view;
    uint32_t id;
    std::string key;
    std::string summary;
  };
  struct Category {
    uint32_t documents = 0;
    std::string summary;
  };
  struct Stored {
    uint32_t id = 0;
    std::string body;
    Error error;
  };
  // What one worker thread gathers; merged only at Finish, so the workers share nothing.
  struct Gathered {
    std::vector<Pending> rows;
    size_t row_bytes = 0;
    std::vector<std::unordered_map<std::string, Category>> categories;  // per view
  };

  Error ProcessChunk();
  void Gather(size_t worker, Stored* doc);
  Error StageRows(std::vector<Pending>* rows);
  Error WriteCategories();
  Error WriteRows();
  void Reset();

  Backend* backend_;
  std::vector<ViewInfo> views_;
  CategoryNumbers* numbers_;
  EntryCountChanges* counts_;
  std::vector<const Collator*> collators_;  // one per worker thread
  std::vector<std::unique_ptr<Collator>> own_collators_;
  std::vector<Stored> chunk_;
  std::vector<Gathered> gathered_;  // per worker
  bool staging_ = false;            // rows past the memory budget go to the backend's bulk load
};

}  // namespace store
