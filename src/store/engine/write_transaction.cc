// A write transaction: every change to documents and views with the index rows it implies, in
// the one backend transaction it holds until Commit.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/database_internal.h"
#include "store/engine/document_codec.h"
#include "store/engine/index_builder.h"
#include "store/engine/index_rows.h"
#include "store/engine/put_batch.h"
#include "store/engine/view_entries.h"
#include "store/engine/view_record.h"
#include "util/coding.h"

namespace store {

// WriteTransaction -----------------------------------------------------------------------------

namespace {

// New documents held back to go to the backend together: up to this many, or this many bytes.
constexpr size_t kPendingDocuments = 4096;
constexpr size_t kPendingBytes = size_t{4} << 20;

}  // namespace

struct WriteTransaction::State {
  Backend* backend = nullptr;
  const Options* options = nullptr;  // the database's
  const Collator* collator = nullptr;
  std::vector<ViewInfo> views;
  uint32_t next_document = 1;
  bool next_document_changed = false;
  CategoryNumbers categories;
  EntryCountChanges counts;
  // The first failure after something was written: the transaction can then only roll back.
  Error failed;
  std::function<void(uint64_t)> index_progress;  // see SetIndexProgress
  // The store's table of shared texts, as this transaction grows it; null when it keeps none.
  // Documents are stored in the encoding that refers to it (made again here when they were
  // prepared without it), and it is stored at the commit.
  std::unique_ptr<TextTable> texts;
  std::string shared_form;  // a document's encoding with the table, reused from put to put
  // The index rows of documents new to the store, written in key order by Flush. Flush runs
  // before anything reads index rows: replacing or deleting a document, defining a view,
  // committing.
  std::unique_ptr<IndexBuilder> added;
  // Documents new to the store not yet handed to the backend, their stored forms end to end:
  // they go in many at a time (Backend::PutDocuments), before anything reads documents and at
  // the latest in Flush.
  struct Pending {
    uint32_t id = 0;
    size_t offset = 0;
    size_t size = 0;
  };
  std::vector<Pending> pending;
  std::string pending_bodies;
  // Puts that may replace stored documents, and every put after them until they are resolved:
  // resolved together (put_batch.h) before anything else reads documents or index rows, when
  // full, and at the latest in Flush. New documents before them are in `pending` and `added`.
  PutBatch batch;
  // Numbers at or above this were not stored when the transaction began.
  uint32_t first_unstored = 1;
  // Numbers below first_unstored that this transaction put, and how many of them replaced a
  // document the store held before it (CountReplaced).
  std::vector<bool> put_before;
  uint64_t replaced_before = 0;
  bool last_replaced = false;  // whether the last put resolved replaced a stored document

  // The category entries of the run of new documents that the last batch ended in, and that
  // went on into `added`: written when a replacement or the end of the run comes, as one builder
  // would have written them.
  CategoryTallies open_run;

  PutBatch::Target Target() {
    return {backend, collator, &views, &categories, &counts, texts.get()};
  }
  // The view that `name_or_alias` names, or kViewNotFound.
  Error Find(std::string_view name_or_alias, std::vector<ViewInfo>::iterator* found) {
    for (auto view = views.begin(); view != views.end(); ++view) {
      bool answers = false;
      if (Error e = view->definition.Answers(name_or_alias, &answers)) return e;
      if (answers) {
        *found = view;
        return Error();
      }
    }
    return Error(kViewNotFound, std::string(name_or_alias));
  }
  // Resolves the batch; with `last`, also writes the run of new documents it ends in.
  Error ResolveBatch(bool last) {
    if (batch.empty() && !(last && HasOpenRun())) return Error();
    if (Error e = FlushDocuments()) return e;
    // The new documents put since the last batch have their rows written, and their category
    // entries join the run they went on.
    if (added != nullptr) {
      CategoryTallies tallies;
      Error e = added->Finish(&tallies);
      added.reset();
      if (e) return e;
      open_run.resize(tallies.size());
      for (size_t v = 0; v < tallies.size(); ++v) {
        for (auto& [key, tally] : tallies[v]) {
          CategoryTally& into = open_run[v][key];
          if (into.documents == 0 || tally.shown_document < into.shown_document) {
            into.summary = std::move(tally.summary);
            into.shown_document = tally.shown_document;
          }
          into.documents += tally.documents;
        }
      }
    }
    try {
      return batch.Resolve(Target(), &open_run, last, [this](uint32_t id, bool replaced) {
        last_replaced = replaced;
        if (id >= first_unstored) return;
        if (put_before.size() <= id) put_before.resize(size_t{id} + 1);
        if (put_before[id]) return;
        put_before[id] = true;
        if (replaced) ++replaced_before;
      });
    } catch (const std::bad_alloc&) {
      return Error(kOutOfMemory);
    }
  }
  bool HasOpenRun() const {
    for (const auto& tallies : open_run) {
      if (!tallies.empty()) return true;
    }
    return false;
  }
  Error FlushDocuments() {
    if (pending.empty()) return Error();
    size_t next = 0;
    Error e = backend->PutDocuments([&](uint32_t* id, std::string_view* stored) {
      if (next == pending.size()) return false;
      *id = pending[next].id;
      *stored = std::string_view(pending_bodies).substr(pending[next].offset, pending[next].size);
      ++next;
      return true;
    });
    pending.clear();
    pending_bodies.clear();
    return e;
  }
  Error AddPending(uint32_t id, std::string_view stored) {
    pending.push_back({id, pending_bodies.size(), stored.size()});
    pending_bodies.append(stored);
    if (pending.size() < kPendingDocuments && pending_bodies.size() < kPendingBytes) {
      return Error();
    }
    return FlushDocuments();
  }
  Error Flush() {
    if (Error e = ResolveBatch(true)) return e;
    if (Error e = FlushDocuments()) return e;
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
    if (Error e = backend->DeleteMeta(SplitKeysName(view))) return e;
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
    uint32_t id = doc_id;
    if (entry.level > 0) {
      EntryRow existing;
      bool found = false;
      if (Error e = backend->GetEntry(view.id, entry.key, &existing, &found)) return e;
      if (found) {
        if (Error e = backend->SetEntryRefs(view.id, entry.key, existing.refs + 1)) return e;
        continue;
      }
      if (Error e = categories.Take(&id)) return e;
    }
    const EntryRow row = MakeEntryRow(id, entry.key, entry.summary, 1);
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
  KeepChangedEntries(&removed, &added);
  if (Error e = RemoveEntries(view, removed)) return e;
  return AddEntries(view, added, new_doc != nullptr ? new_doc->id : 0);
}

// Fills empty indexes from every stored document.
Error WriteTransaction::State::IndexAllDocuments(std::vector<ViewInfo> targets) {
  if (targets.empty()) return Error();
  IndexBuilder builder(backend, collator, std::move(targets), &categories, &counts, *options,
                       /*whole=*/true);
  builder.SetTexts(texts.get());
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
  state->options = &options_;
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
  state->first_unstored = state->next_document;
  if (Error e = GetCounter(backend_.get(), kMetaNextCategory, &state->categories.next, &found)) {
    return fail(e);
  }
  if (!found || state->categories.next == 0) state->categories.next = 1;
  if (backend_->SharesTexts()) {
    state->texts = std::make_unique<TextTable>();
    if (Error e = state->texts->Load(backend_.get())) return fail(e);
  }
  txn->reset(new WriteTransaction(std::move(state)));
  return Error();
}

WriteTransaction::WriteTransaction(std::unique_ptr<State> state) : state_(std::move(state)) {}

WriteTransaction::~WriteTransaction() {
  if (state_->backend->InWrite()) state_->backend->Rollback();
}

namespace {

Error CheckItemNames(const Document& doc) {
  for (const Item& item : doc.items) {
    if (item.name.size() > kMaxItemNameBytes) return Error(kNameTooLong, item.name.substr(0, 40));
  }
  return Error();
}

}  // namespace

DocumentPreparer::DocumentPreparer(const WriteTransaction& txn) : texts_(txn.state_->texts.get()) {
  static_assert(std::is_same_v<decltype(places_), TextTable::Places>);
}

void DocumentPreparer::Prepare(PreparedDocument* prepared) {
  prepared->stored.clear();
  prepared->shared_with = nullptr;
  prepared->refused = CheckItemNames(prepared->doc);
  if (prepared->refused) return;
  if (texts_ == nullptr) {
    EncodeDocument(prepared->doc, &prepared->stored);
  } else if (EncodeDocumentFound(prepared->doc, *texts_, &places_, &prepared->stored)) {
    prepared->shared_with = texts_;
  } else {
    prepared->stored.clear();
  }
}

Error WriteTransaction::PutDocument(Document* doc, bool* replaced) {
  State& s = *state_;
  if (replaced != nullptr) *replaced = false;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  if (Error e = CheckItemNames(*doc)) return e;
  return PutStored(doc, {}, replaced);
}

Error WriteTransaction::PutDocument(PreparedDocument* prepared, bool* replaced) {
  State& s = *state_;
  if (replaced != nullptr) *replaced = false;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  if (prepared->refused) return prepared->refused;
  const bool encoded = prepared->shared_with == s.texts.get();
  return PutStored(&prepared->doc, encoded ? prepared->stored : std::string_view(), replaced);
}

// The rest of a put, after the checks of the document alone; `stored` is its encoding, or empty
// when it is still to be made (an encoding is never empty).
Error WriteTransaction::PutStored(Document* doc, std::string_view stored, bool* replaced) {
  State& s = *state_;
  for (const ViewInfo& view : s.views) {
    if (Error e = CheckCombinations(view, *doc)) return e;
  }
  bool maybe_stored = false;
  if (doc->id == 0) {
    if (s.next_document > kMaxDocumentId) return Error(kDocumentIdExhausted);
    doc->id = s.next_document++;
    s.next_document_changed = true;
  } else {
    if (doc->id > kMaxDocumentId) {
      return Error(kBadArgument, "document number " + std::to_string(doc->id));
    }
    // Every document stored, or held back, has a number below next_document: one at or past it
    // is new without asking the backend.
    maybe_stored = doc->id < s.next_document;
    if (doc->id >= s.next_document) {
      s.next_document = doc->id + 1;
      s.next_document_changed = true;
    }
  }
  std::string encoded;
  if (stored.empty() && s.texts != nullptr) {
    EncodeDocument(*doc, s.texts.get(), &s.shared_form);
    stored = s.shared_form;
  } else if (stored.empty()) {
    encoded = EncodeDocument(*doc);
    stored = encoded;
  }
  if (!maybe_stored && s.batch.empty()) {
    if (Error e = s.AddPending(doc->id, stored)) return s.Poison(e);
    if (s.views.empty()) return Error();
    if (s.added == nullptr) {
      s.added = std::make_unique<IndexBuilder>(s.backend, s.collator, s.views, &s.categories,
                                               &s.counts, *s.options);
      s.added->SetTexts(s.texts.get());
    }
    return s.Poison(s.added->Add(doc->id, stored));
  }
  // A number is put once a batch, so that each put's old version is the one before it.
  if (s.batch.Holds(doc->id)) {
    if (Error e = s.ResolveBatch(false)) return s.Poison(e);
  }
  s.batch.Add(*doc, stored, maybe_stored, s.Target());
  if ((replaced != nullptr && maybe_stored) || s.batch.Full()) {
    if (Error e = s.ResolveBatch(false)) return s.Poison(e);
    if (replaced != nullptr && maybe_stored) *replaced = s.last_replaced;
  }
  return Error();
}

Error WriteTransaction::CountReplaced(uint64_t* count) {
  State& s = *state_;
  *count = 0;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "count after commit");
  if (Error e = s.ResolveBatch(false)) return s.Poison(e);
  *count = s.replaced_before;
  return Error();
}

Error WriteTransaction::DeleteDocument(uint32_t id) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  if (Error e = s.Flush()) return s.Poison(e);
  std::string stored;
  bool found = false;
  if (Error e = s.backend->GetDocument(id, &stored, &found)) return e;
  if (!found) return Error(kDocumentNotFound, "document " + std::to_string(id));
  Document old_doc;
  if (Error e = DecodeStored(id, stored, s.texts.get(), &old_doc)) return e;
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

namespace {

// A name that answered to two views would reach only one of them: the name and aliases of
// `definition` may answer to no view but `target` (null for a new view).
Error NamesAreFree(const std::vector<ViewInfo>& views, const ViewInfo* target,
                   const ViewDefinition& definition) {
  for (const ViewInfo& view : views) {
    if (&view == target) continue;
    for (size_t i = 0; i <= definition.aliases.size(); ++i) {
      const std::string& name = i == 0 ? definition.name : definition.aliases[i - 1];
      bool answers = false;
      if (Error e = view.definition.Answers(name, &answers)) return e;
      if (answers) {
        return Error(kBadViewDefinition, std::string(i == 0 ? "the name" : "the alias") + " \"" +
                                             name + "\" already answers to the view \"" +
                                             view.definition.name + "\"");
      }
    }
  }
  return Error();
}

}  // namespace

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
    bool answers = false;
    if (target == nullptr) {
      if (Error e = by_name.Answers(definition.name, &answers)) return e;
    }
    if (answers) target = &view;
    max_id = std::max(max_id, view.id);
  }
  if (Error e = NamesAreFree(s.views, target, definition)) return e;
  // Before anything is written, so that a store that cannot take the mark is left as it was.
  if (definition.ComparesValues()) {
    if (Error e = s.backend->MarkComparingSelections()) return e;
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

Error WriteTransaction::RenameView(std::string_view name_or_alias, const ViewDefinition& titled,
                                   ViewDefinition* before, ViewDefinition* after) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  std::vector<ViewInfo>::iterator target;
  if (Error e = s.Find(name_or_alias, &target)) return e;
  ViewDefinition renamed = target->definition;
  renamed.name = titled.name;
  renamed.aliases = titled.aliases;
  if (Error e = renamed.Validate()) return e;
  if (Error e = NamesAreFree(s.views, &*target, renamed)) return e;
  // The index rows hold no name: they stay as they are, and so does the entry count.
  if (Error e = s.backend->PutView(target->id, EncodeViewRecord(renamed))) return s.Poison(e);
  if (before != nullptr) *before = target->definition;
  target->definition = renamed;
  if (after != nullptr) *after = std::move(renamed);
  return Error();
}

Error WriteTransaction::DeleteView(std::string_view name_or_alias, ViewDefinition* deleted) {
  State& s = *state_;
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  std::vector<ViewInfo>::iterator target;
  if (Error e = s.Find(name_or_alias, &target)) return e;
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

Error WriteTransaction::RebuildViews(const std::vector<std::string>& names,
                                     std::vector<ViewDefinition>* rebuilt) {
  State& s = *state_;
  if (rebuilt != nullptr) rebuilt->clear();
  if (s.failed) return s.failed;
  if (!s.backend->InWrite()) return Error(kInternal, "write after commit");
  std::vector<ViewInfo> targets;
  for (const ViewInfo& view : s.views) {
    bool named = names.empty();
    for (size_t i = 0; i < names.size() && !named; ++i) {
      if (Error e = view.definition.Answers(names[i], &named)) return e;
    }
    if (named) targets.push_back(view);
  }
  for (const std::string& name : names) {
    bool named = false;
    for (size_t i = 0; i < targets.size() && !named; ++i) {
      if (Error e = targets[i].definition.Answers(name, &named)) return e;
    }
    if (!named) return Error(kViewNotFound, name);
  }
  if (Error e = s.Flush()) return s.Poison(e);
  for (const ViewInfo& view : targets) {
    if (Error e = s.ClearIndex(view.id)) return s.Poison(e);
  }
  if (rebuilt != nullptr) {
    for (const ViewInfo& view : targets) rebuilt->push_back(view.definition);
  }
  return s.Poison(s.IndexAllDocuments(std::move(targets)));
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
  if (s.texts != nullptr) {
    if (Error e = s.texts->Save(s.backend)) return fail(e);
  }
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

}  // namespace store
