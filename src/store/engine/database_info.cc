// Database::Describe: what a database is, holds and follows, for docdb info.
#include "store/backend/backend.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/database_internal.h"

namespace store {

// Resets *info, takes the collation from the collator, then reads the store's facts, index rules
// and views within one InSnapshot call; the first error ends it and leaves *info partly filled.
Error Database::Describe(DatabaseInfo* info) {
  *info = DatabaseInfo();
  const Collator* collator = nullptr;
  if (Error e = UseCollator(&collator)) return e;
  info->collation = collator->Version();
  return InSnapshot([&]() -> Error {
    StoreFacts facts;
    if (Error e = backend_->GetStoreFacts(&facts)) return e;
    info->storage = facts.kind;
    info->format = facts.format;
    info->documents = facts.documents;
    info->bytes = facts.bytes;
    bool found = false;
    if (Error e = backend_->GetMeta(kMetaCollation, &info->index_rules, &found)) return e;
    // With no stored rules this is false, whatever index_rules holds.
    info->index_rules_current = found && info->index_rules == IndexRulesVersion(*collator);
    std::vector<ViewInfo> views;
    // Views come in ascending id, the order info->views keeps; one damaged view record fails the
    // whole call.
    if (Error e = LoadViews(backend_.get(), &views)) return e;
    for (ViewInfo& view : views) {
      DatabaseInfo::View described;
      described.id = view.id;
      described.definition = std::move(view.definition);
      // Only an error matters here: `found` is reused and not read again.
      if (Error e = backend_->GetViewEntryCount(view.id, &described.entries, &found)) return e;
      info->views.push_back(std::move(described));
    }
    return Error();
  });
}

}  // namespace store
