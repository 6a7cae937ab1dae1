// The engine: documents, view definitions and view indexes kept consistent on top of a Backend.
// Every write updates the index rows of every view inside its own transaction, so readers only
// ever copy stored rows.
#include "store/database.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/engine/collation.h"
#include "store/engine/document_codec.h"
#include "store/engine/engine_tuning.h"
#include "store/engine/index_builder.h"
#include "store/engine/index_rows.h"
#include "store/engine/view_entries.h"
#include "store/engine/view_record.h"
#include "util/coding.h"

namespace store {
namespace {

// The rules the stored index rows were made under (IndexRulesVersion); the name predates the
// rules other than the collator's.
constexpr char kMetaCollation[] = "collation";
// Bumped whenever the engine's own key or selection rules change: 2 when time/dates gained
// milliseconds and zoned times of day, and selections began to compare texts by collation.
constexpr char kIndexRules[] = "; index rules 2";
constexpr char kMetaNextDocument[] = "next_document";  // first number never given out
constexpr char kMetaNextCategory[] = "next_category";  // likewise, without bit 31
constexpr char kMetaNextView[] = "next_view";  // above every view number given out, once one
                                               // was deleted: numbers are not given out again

// With the writer's page cache and the sort's own references, a build stays well under 512 MiB.
size_t index_sort_budget = size_t{256} << 20;

Error LoadViews(Backend* backend, std::vector<ViewInfo>* views) {
  std::vector<StoredView> stored;
  if (Error e = backend->ListViews(&stored)) return e;
  views->clear();
  views->reserve(stored.size());
  for (const StoredView& s : stored) {
    ViewInfo info;
    info.id = s.id;
    if (Error e = DecodeViewRecord(s.record, &info.definition)) {
      return Error(kDamaged, "the definition of view number " + std::to_string(s.id));
    }
    views->push_back(std::move(info));
  }
  return Error();
}

Error GetCounter(Backend* backend, const char* name, uint32_t* value, bool* found) {
  std::string text;
  if (Error e = backend->GetMeta(name, &text, found)) return e;
  if (!*found) return Error();
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error(kDamaged, std::string("the stored ") + name);
  }
  return Error();
}

}  // namespace

std::string IndexRulesVersion(const Collator& collator) { return collator.Version() + kIndexRules; }

size_t IndexSortBudget() { return index_sort_budget; }
void SetIndexSortBudget(size_t bytes) { index_sort_budget = bytes; }

// Database -------------------------------------------------------------------------------------

Database::Database(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Database::~Database() = default;

Error Database::Open(const std::string& location, Mode mode, std::unique_ptr<Database>* out) {
  std::unique_ptr<Backend> backend;
  if (Error e = OpenBackend(location, mode == Mode::kReadWrite, &backend)) return e;
  std::unique_ptr<Database> db(new Database(std::move(backend)));
  if (mode == Mode::kReadWrite) {
    if (Error e = db->RebuildIfIndexRulesChanged()) return e;
  }
  *out = std::move(db);
  return Error();
}

Error Database::Create(const std::string& location, std::unique_ptr<Database>* out) {
  std::unique_ptr<Backend> backend;
  if (Error e = CreateBackend(location, &backend)) return e;
  std::unique_ptr<Database> db(new Database(std::move(backend)));
  const Collator* collator = nullptr;
  if (Error e = db->UseCollator(&collator)) return e;
  if (Error e = db->backend_->BeginWrite()) return e;
  if (Error e = db->backend_->SetMeta(kMetaCollation, IndexRulesVersion(*collator))) {
    db->backend_->Rollback();
    return e;
  }
  if (Error e = db->backend_->Commit()) return e;
  *out = std::move(db);
  return Error();
}

Error Database::Publish(std::unique_ptr<Database> db) { return db->backend_->Publish(); }

Error Database::UseCollator(const Collator** collator) {
  if (collator_ == nullptr) {
    if (Error e = Collator::Create(&collator_)) return e;
  }
  *collator = collator_.get();
  return Error();
}

Error Database::RebuildIfIndexRulesChanged() {
  const Collator* collator = nullptr;
  if (Error e = UseCollator(&collator)) return e;
  std::string stored;
  bool found = false;
  if (Error e = backend_->GetMeta(kMetaCollation, &stored, &found)) return e;
  const std::string version = IndexRulesVersion(*collator);
  if (found && stored == version) return Error();

  std::unique_ptr<WriteTransaction> txn;
  if (Error e = BeginWrite(&txn)) return e;
  // Read again inside the transaction: another writer may have rebuilt meanwhile.
  if (Error e = backend_->GetMeta(kMetaCollation, &stored, &found)) return e;
  if (found && stored == version) return Error();
  if (Error e = txn->RebuildAll()) return e;
  if (Error e = backend_->SetMeta(kMetaCollation, version)) return e;
  return txn->Commit();
}

Error Database::FindView(std::string_view name_or_alias, uint32_t* view_id) {
  std::vector<ViewInfo> views;
  if (Error e = LoadViews(backend_.get(), &views)) return e;
  for (const ViewInfo& view : views) {
    if (view.definition.Answers(name_or_alias)) {
      *view_id = view.id;
      return Error();
    }
  }
  return Error(kViewNotFound, std::string(name_or_alias));
}

Error Database::ListViews(std::vector<ViewInfo>* views) { return LoadViews(backend_.get(), views); }

Error Database::InSnapshot(const std::function<Error()>& reads) {
  if (Error e = backend_->BeginRead()) return e;
  Error e = reads();
  backend_->EndRead();
  return e;
}

Error Database::GetDocuments(std::span<const uint32_t> ids, std::vector<Document>* docs) {
  docs->clear();
  if (Error e = backend_->BeginRead()) return e;
  Error e;
  std::string stored;
  for (uint32_t id : ids) {
    bool found = false;
    if ((e = backend_->GetDocument(id, &stored, &found))) break;
    if (!found) {
      e = Error(kDocumentNotFound, "document " + std::to_string(id));
      break;
    }
    Document doc;
    if ((e = DecodeStored(id, stored, &doc))) break;
    docs->push_back(std::move(doc));
  }
  backend_->EndRead();
  if (e) docs->clear();
  return e;
}

Error Database::Compact(uint64_t* bytes_before, uint64_t* bytes_after) {
  *bytes_before = *bytes_after = 0;
  if (backend_->InWrite()) return Error(kBusy, "a write transaction is open");
  return backend_->Compact(bytes_before, bytes_after);
}

Error Database::ForEachDocument(const std::function<Error(const Document&)>& visit) {
  // One statement is one snapshot.
  return backend_->ScanDocuments([&visit](uint32_t id, std::string_view stored) -> Error {
    Document doc;
    if (Error e = DecodeStored(id, stored, &doc)) return e;
    return visit(doc);
  });
}

// WriteTransaction -----------------------------------------------------------------------------

struct WriteTransaction::State {
  Backend* backend = nullptr;
  const Collator* collator = nullptr;
  std::vector<ViewInfo> views;
  uint32_t next_document = 1;
  bool next_document_changed = false;
  CategoryNumbers categories;
  EntryCountChanges counts;
  // The first failure after something was written: the transaction can then only roll back.
  Error failed;
  std::function<void(uint64_t)> index_progress;  // see SetIndexProgress
  // The index rows of documents new to the store, written in key order by Flush. Flush runs
  // before anything reads index rows: replacing or deleting a document, defining a view,
  // committing.
  std::unique_ptr<IndexBuilder> added;

  Error Flush() {
    if (added == nullptr) return Error();
    Error e = added->Finish();
    added.reset();
    return e;
  }
  Error AddEntries(const ViewInfo& view, const std::vector<ViewEntry>& entries, uint32_t doc_id);
  Error RemoveEntries(const ViewInfo& view, const std::vector<ViewEntry>& entries);
  Error ReplaceEntries(const ViewInfo& view, const Document* old_doc, const Document* new_doc);
  Error IndexAllDocuments(std::vector<ViewInfo> views);
  Error ClearIndex(uint32_t view) {
    counts.erase(view);  // the rows they counted are gone
    if (Error e = backend->DeleteViewEntries(view)) return e;
    return backend->SetViewEntryCount(view, 0);
  }
  Error Poison(Error e) {
    if (e && !failed) failed = e;
    return e;
  }
};

Error WriteTransaction::State::AddEntries(const ViewInfo& view,
                                          const std::vector<ViewEntry>& entries, uint32_t doc_id) {
  for (const ViewEntry& entry : entries) {
    EntryRow row;
    row.key = entry.key;
    row.summary = entry.summary;
    row.refs = 1;
    if (entry.level == 0) {
      row.id = doc_id;
    } else {
      EntryRow existing;
      bool found = false;
      if (Error e = backend->GetEntry(view.id, entry.key, &existing, &found)) return e;
      if (found) {
        if (Error e = backend->SetEntryRefs(view.id, entry.key, existing.refs + 1)) return e;
        continue;
      }
      if (Error e = categories.Take(&row.id)) return e;
    }
    row.checksum = EntryChecksum(row.id, row.key, row.summary);
    if (Error e = backend->InsertEntry(view.id, row)) return e;
    ++counts[view.id];
  }
  return Error();
}

Error WriteTransaction::State::RemoveEntries(const ViewInfo& view,
                                             const std::vector<ViewEntry>& entries) {
  for (const ViewEntry& entry : entries) {
    if (entry.level > 0) {
      EntryRow existing;
      bool found = false;
      if (Error e = backend->GetEntry(view.id, entry.key, &existing, &found)) return e;
      if (!found || existing.refs == 0) {
        return Error(kDamaged, "the index of view " + view.definition.name);
      }
      if (existing.refs > 1) {
        if (Error e = backend->SetEntryRefs(view.id, entry.key, existing.refs - 1)) return e;
        continue;
      }
    }
    if (Error e = backend->DeleteEntry(view.id, entry.key)) return e;
    --counts[view.id];
  }
  return Error();
}

// Touches only the rows that differ, so rewriting a document with the same values in a view's
// columns costs no index writes there.
Error WriteTransaction::State::ReplaceEntries(const ViewInfo& view, const Document* old_doc,
                                              const Document* new_doc) {
  std::vector<ViewEntry> removed, added;
  if (old_doc != nullptr) removed = ViewEntriesFor(view.definition, *old_doc, *collator);
  if (new_doc != nullptr) added = ViewEntriesFor(view.definition, *new_doc, *collator);
  if (!removed.empty() && !added.empty()) {
    std::vector<ViewEntry> kept_removed, kept_added;
    std::vector<bool> matched(added.size(), false);
    for (ViewEntry& old_entry : removed) {
      bool same = false;
      for (size_t i = 0; i < added.size() && !same; ++i) {
        if (!matched[i] && added[i].key == old_entry.key && added[i].summary == old_entry.summary &&
            added[i].level == old_entry.level) {
          matched[i] = same = true;
        }
      }
      if (!same) kept_removed.push_back(std::move(old_entry));
    }
    for (size_t i = 0; i < added.size(); ++i) {
      if (!matched[i]) kept_added.push_back(std::move(added[i]));
    }
    removed = std::move(kept_removed);
    added = std::move(kept_added);
  }
  if (Error e = RemoveEntries(view, removed)) return e;
  return AddEntries(view, added, new_doc != nullptr ? new_doc->id : 0);
}

// Fills empty indexes from every stored document.
Error WriteTransaction::State::IndexAllDocuments(std::vector<ViewInfo> targets) {
  if (targets.empty()) return Error();
  IndexBuilder builder(backend, collator, std::move(targets), &categories, &counts);
  uint64_t read = 0;
  Error e = backend->ScanDocuments([&](uint32_t id, std::string_view stored) {
    if (index_progress) index_progress(++read);
    return builder.Add(id, stored);
  });
  if (e) return e;
  return builder.Finish();
}

Error Database::BeginWrite(std::unique_ptr<WriteTransaction>* txn) {
  auto state = std::make_unique<WriteTransaction::State>();
  state->backend = backend_.get();
  if (Error e = UseCollator(&state->collator)) return e;
  if (Error e = backend_->BeginWrite()) return e;
  auto fail = [this](Error e) {
    backend_->Rollback();
    return e;
  };
  if (Error e = LoadViews(backend_.get(), &state->views)) return fail(e);
  bool found = false;
  if (Error e = GetCounter(backend_.get(), kMetaNextDocument, &state->next_document, &found)) {
    return fail(e);
  }
  uint32_t max_id = 0;
  if (Error e = backend_->MaxDocumentId(&max_id)) return fail(e);
  if (!found || state->next_document <= max_id) state->next_document = max_id + 1;
  if (Error e = GetCounter(backend_.get(), kMetaNextCategory, &state->categories.next, &found)) {
    return fail(e);
  }
  if (!found || state->categories.next == 0) state->categories.next = 1;
  txn->reset(new WriteTransaction(std::move(state)));
  return Error();
}

WriteTransaction::WriteTransaction(std::unique_ptr<State> state) : state_(std::move(state)) {}

WriteTransaction::~WriteTransaction() {
  if (state_->backend->InWrite()) state_->backend->Rollback();
}

Error WriteTransaction::PutDocument(Document* doc, bool* replaced) {
  State& s = *state_;
  if (replaced != nullptr) *replaced = false;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  for (const Item& item : doc->items) {
    if (item.name.size() > kMaxItemNameBytes) return Error(kNameTooLong, item.name.substr(0, 40));
  }
  for (const ViewInfo& view : s.views) {
    if (Error e = CheckCombinations(view, *doc)) return e;
  }
  Document old_doc;
  bool replacing = false;
  if (doc->id == 0) {
    if (s.next_document > kMaxDocumentId) return Error(kDocumentIdExhausted);
    doc->id = s.next_document++;
    s.next_document_changed = true;
  } else {
    if (doc->id > kMaxDocumentId) {
      return Error(kBadArgument, "document number " + std::to_string(doc->id));
    }
    std::string stored;
    if (Error e = s.backend->GetDocument(doc->id, &stored, &replacing)) return e;
    if (replacing) {
      if (Error e = DecodeStored(doc->id, stored, &old_doc)) return e;
    }
    if (doc->id >= s.next_document) {
      s.next_document = doc->id + 1;
      s.next_document_changed = true;
    }
  }
  if (replacing) {
    if (Error e = s.Flush()) return s.Poison(e);
  }
  if (replaced != nullptr) *replaced = replacing;
  std::string stored = EncodeDocument(*doc);
  if (Error e = s.backend->PutDocument(doc->id, stored)) return s.Poison(e);
  if (s.views.empty()) return Error();
  if (!replacing) {
    if (s.added == nullptr) {
      s.added =
          std::make_unique<IndexBuilder>(s.backend, s.collator, s.views, &s.categories, &s.counts);
    }
    return s.Poison(s.added->Add(doc->id, stored));
  }
  for (const ViewInfo& view : s.views) {
    if (Error e = s.ReplaceEntries(view, &old_doc, doc)) return s.Poison(e);
  }
  return Error();
}

Error WriteTransaction::DeleteDocument(uint32_t id) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  std::string stored;
  bool found = false;
  if (Error e = s.backend->GetDocument(id, &stored, &found)) return e;
  if (!found) return Error(kDocumentNotFound, "document " + std::to_string(id));
  Document old_doc;
  if (Error e = DecodeStored(id, stored, &old_doc)) return e;
  if (Error e = s.Flush()) return s.Poison(e);
  if (Error e = s.backend->DeleteDocument(id, &found)) return s.Poison(e);
  for (const ViewInfo& view : s.views) {
    if (Error e = s.ReplaceEntries(view, &old_doc, nullptr)) return s.Poison(e);
  }
  return Error();
}

Error WriteTransaction::DeleteAllDocuments(uint64_t* count) {
  State& s = *state_;
  *count = 0;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  if (Error e = s.Flush()) return s.Poison(e);
  if (Error e = s.backend->DeleteAllDocuments(count)) return s.Poison(e);
  for (const ViewInfo& view : s.views) {
    if (Error e = s.ClearIndex(view.id)) return s.Poison(e);
  }
  return Error();
}

Error WriteTransaction::DefineView(const ViewDefinition& definition, uint32_t* view_id,
                                   std::optional<ViewDefinition>* replaced) {
  State& s = *state_;
  if (replaced != nullptr) replaced->reset();
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  if (Error e = definition.Validate()) return e;
  ViewInfo* target = nullptr;
  uint32_t max_id = 0;
  for (ViewInfo& view : s.views) {
    ViewDefinition by_name;
    by_name.name = view.definition.name;
    if (target == nullptr && by_name.Answers(definition.name)) target = &view;
    max_id = std::max(max_id, view.id);
  }
  // A name that answered to two views would reach only one of them.
  for (const ViewInfo& view : s.views) {
    if (&view == target) continue;
    for (size_t i = 0; i <= definition.aliases.size(); ++i) {
      const std::string& name = i == 0 ? definition.name : definition.aliases[i - 1];
      if (view.definition.Answers(name)) {
        return Error(kBadViewDefinition, std::string(i == 0 ? "the name" : "the alias") + " \"" +
                                             name + "\" already answers to the view \"" +
                                             view.definition.name + "\"");
      }
    }
  }
  if (Error e = s.Flush()) return s.Poison(e);
  if (target == nullptr) {
    uint32_t next_view = 0;
    bool found = false;
    if (Error e = GetCounter(s.backend, kMetaNextView, &next_view, &found)) return s.Poison(e);
    const uint32_t id = std::max(max_id + 1, found ? next_view : 0);
    if (max_id >= kMaxDocumentId || id > kMaxDocumentId) {
      return Error(kDocumentIdExhausted, "views");
    }
    s.views.push_back(ViewInfo{id, definition});
    target = &s.views.back();
  } else {
    if (replaced != nullptr) *replaced = target->definition;
    target->definition = definition;
    if (Error e = s.ClearIndex(target->id)) return s.Poison(e);
  }
  if (Error e = s.backend->PutView(target->id, EncodeViewRecord(definition))) return s.Poison(e);
  if (Error e = s.IndexAllDocuments({*target})) return s.Poison(e);
  if (view_id != nullptr) *view_id = target->id;
  return Error();
}

Error WriteTransaction::DeleteView(std::string_view name_or_alias, ViewDefinition* deleted) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  auto target = std::find_if(s.views.begin(), s.views.end(), [&](const ViewInfo& view) {
    return view.definition.Answers(name_or_alias);
  });
  if (target == s.views.end()) return Error(kViewNotFound, std::string(name_or_alias));
  uint32_t next_view = 0;
  bool found = false;
  if (Error e = GetCounter(s.backend, kMetaNextView, &next_view, &found)) return e;
  if (Error e = s.Flush()) return s.Poison(e);
  if (Error e = s.ClearIndex(target->id)) return s.Poison(e);
  if (Error e = s.backend->DeleteView(target->id, &found)) return s.Poison(e);
  if (!found) return s.Poison(Error(kDamaged, "the record of view " + target->definition.name));
  if (target->id >= next_view) {
    if (Error e = s.backend->SetMeta(kMetaNextView, std::to_string(target->id + 1))) {
      return s.Poison(e);
    }
  }
  if (deleted != nullptr) *deleted = std::move(target->definition);
  s.views.erase(target);
  return Error();
}

void WriteTransaction::SetIndexProgress(std::function<void(uint64_t documents)> progress) {
  state_->index_progress = std::move(progress);
}

Error WriteTransaction::RebuildAll() {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (Error e = s.Flush()) return s.Poison(e);
  for (const ViewInfo& view : s.views) {
    if (Error e = s.ClearIndex(view.id)) return s.Poison(e);
  }
  return s.Poison(s.IndexAllDocuments(s.views));
}

Error WriteTransaction::Commit() {
  State& s = *state_;
  if (s.failed) {
    s.backend->Rollback();
    return s.failed;
  }
  if (!s.backend->InWrite()) return Error(kInternal, "commit after commit");
  auto fail = [&s](Error e) {
    s.backend->Rollback();
    return e;
  };
  if (Error e = s.Flush()) return fail(e);
  if (s.next_document_changed) {
    if (Error e = s.backend->SetMeta(kMetaNextDocument, std::to_string(s.next_document))) {
      return fail(e);
    }
  }
  for (const auto& [view, delta] : s.counts) {
    if (delta == 0) continue;
    if (Error e = s.backend->AddViewEntryCount(view, delta)) return fail(e);
  }
  if (s.categories.changed) {
    if (Error e = s.backend->SetMeta(kMetaNextCategory, std::to_string(s.categories.next))) {
      return fail(e);
    }
  }
  return s.backend->Commit();
}

// ViewReader -----------------------------------------------------------------------------------

struct ViewReader::State {
  std::unique_ptr<Backend> snapshot;    // its own connection, holding one read transaction
  std::unique_ptr<EntryCursor> cursor;  // where the last batch stopped; null before the first
                                        // batch, after a rewind and after a failed batch
  uint32_t view_id = 0;
  uint64_t expected = 0;  // the rows the index holds, as the writers counted them
  uint64_t read = 0;      // rows handed out since the start
  bool started = false;   // last_key is valid
  bool done = false;
  std::string last_key;  // of the last row handed out
  RowBatch scratch;      // ReadBatch's rows
};

Error Database::OpenViewReader(uint32_t view_id, std::unique_ptr<ViewReader>* reader) {
  auto state = std::make_unique<ViewReader::State>();
  state->view_id = view_id;
  if (Error e = backend_->OpenReadConnection(&state->snapshot)) return e;
  if (Error e = state->snapshot->BeginRead()) return e;
  bool found = false;
  if (Error e = state->snapshot->GetViewEntryCount(view_id, &state->expected, &found)) return e;
  if (!found) return Error(kViewNotFound, "view number " + std::to_string(view_id));
  reader->reset(new ViewReader(std::move(state)));
  return Error();
}

ViewReader::ViewReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ViewReader::~ViewReader() {
  state_->cursor.reset();
  state_->snapshot->EndRead();
}

void ViewReader::Rewind() {
  state_->cursor.reset();
  state_->started = false;
  state_->done = false;
  state_->read = 0;
  state_->last_key.clear();
}

void ViewReader::RestartAt(const RowBatch& rows) {
  state_->cursor.reset();
  state_->started = rows.has_previous;
  state_->last_key = rows.previous_key;
  state_->read = rows.rows_before;
  state_->done = false;
}

namespace {

constexpr size_t kRowHeader = 16;  // id, checksum, key size, summary size

Error DamagedIndex(uint32_t view_id) {
  return Error(kDamaged, "the index of view number " + std::to_string(view_id));
}

}  // namespace

// Damage the storage does not notice on its own still shows: each row must pass its checksum
// and come strictly after the one before (AssembleBatch), and the walk must end with as many
// rows as were written (ReadRows).
Error ViewReader::ReadRows(RowBatch* rows, bool* more) {
  State& s = *state_;
  rows->rows.clear();
  rows->count = 0;
  rows->view_id = s.view_id;
  rows->has_previous = s.started;
  rows->previous_key = s.last_key;
  rows->rows_before = s.read;
  *more = false;
  if (s.done) return Error();
  if (!s.cursor) {
    if (Error e =
            s.snapshot->OpenEntryCursor(s.view_id, s.started ? &s.last_key : nullptr, &s.cursor)) {
      return e;
    }
  }
  // Copies rows while their entries fit one batch.
  struct RowSink final : EntrySink {
    RowBatch* rows;
    size_t entry_bytes = 0;
    size_t last_key_at = 0;
    size_t last_key_size = 0;
    bool full = false;
    bool Take(const EntryRow& row) override {
      if (entry_bytes + 4 + row.summary.size() > kMaxBatchBytes) {
        full = true;
        return false;
      }
      const uint32_t header[4] = {row.id, row.checksum, static_cast<uint32_t>(row.key.size()),
                                  static_cast<uint32_t>(row.summary.size())};
      std::string& out = rows->rows;
      out.append(reinterpret_cast<const char*>(header), kRowHeader);
      last_key_at = out.size();
      last_key_size = row.key.size();
      out.append(row.key);
      out.append(row.summary);
      entry_bytes += 4 + row.summary.size();
      ++rows->count;
      return true;
    }
  };
  RowSink sink;
  sink.rows = rows;
  bool exhausted = false;
  Error e = s.cursor->Feed(&sink, &exhausted);
  const uint32_t count = rows->count;
  if (!e && ((sink.full && count == 0) ||  // an entry larger than any batch
             s.read + count > s.expected || (exhausted && s.read + count != s.expected))) {
    e = DamagedIndex(s.view_id);
  }
  if (e) {
    // The cursor has moved on; the next call seeks again from the last row handed out.
    s.cursor.reset();
    rows->rows.clear();
    rows->count = 0;
    return e;
  }
  if (count > 0) {
    s.last_key.assign(rows->rows, sink.last_key_at, sink.last_key_size);
    s.started = true;
  }
  s.read += count;
  s.done = exhausted;
  if (exhausted) s.cursor.reset();
  *more = !exhausted;
  return Error();
}

Error ViewReader::AssembleBatch(const RowBatch& rows, std::string* batch, uint32_t* count) {
  const size_t start = batch->size();
  *count = 0;
  std::string_view rest = rows.rows;
  std::string_view previous = rows.previous_key;
  bool have_previous = rows.has_previous;
  auto damaged = [&] {
    batch->resize(start);
    *count = 0;
    return DamagedIndex(rows.view_id);
  };
  for (uint32_t i = 0; i < rows.count; ++i) {
    uint32_t header[4];
    if (rest.size() < kRowHeader) return damaged();
    std::memcpy(header, rest.data(), kRowHeader);
    const uint32_t id = header[0], checksum = header[1];
    if (rest.size() - kRowHeader < size_t{header[2]} + header[3]) return damaged();
    const std::string_view key = rest.substr(kRowHeader, header[2]);
    const std::string_view summary = rest.substr(kRowHeader + header[2], header[3]);
    rest.remove_prefix(kRowHeader + key.size() + summary.size());
    const auto* table = reinterpret_cast<const uint8_t*>(summary.data());
    if (summary.size() < 4 || util::DecodeFixed16(table) != summary.size() ||
        EntryChecksum(id, key, summary) != checksum || (have_previous && key <= previous)) {
      return damaged();
    }
    util::PutFixed32(batch, id);
    batch->append(summary);
    previous = key;
    have_previous = true;
    ++*count;
  }
  return rest.empty() ? Error() : damaged();
}

Error ViewReader::ReadBatch(std::string* batch, uint32_t* count, bool* more) {
  *count = 0;
  *more = false;
  RowBatch& rows = state_->scratch;
  bool remain = false;
  if (Error e = ReadRows(&rows, &remain)) return e;
  if (Error e = AssembleBatch(rows, batch, count)) {
    RestartAt(rows);
    return e;
  }
  *more = remain;
  return Error();
}

}  // namespace store
