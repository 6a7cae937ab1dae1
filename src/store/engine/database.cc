// The engine: documents, view definitions and view indexes kept consistent on top of a Backend.
// Every write updates the index rows of every view inside its own transaction, so readers only
// ever copy stored rows. This file opens, makes and reads a database; write_transaction.cc writes
// it, view_reader.cc and view_batch.cc read its indexes.
#include "store/database.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/engine/collation.h"
#include "store/engine/database_internal.h"
#include "store/engine/document_codec.h"
#include "store/engine/index_builder.h"
#include "store/engine/index_rows.h"
#include "store/engine/view_entries.h"
#include "store/engine/view_record.h"
#include "util/coding.h"
#include "util/processors.h"

namespace store {
namespace {

// Bumped whenever the engine's own key or selection rules change: 2 when time/dates gained
// milliseconds and zoned times of day, and selections began to compare texts by collation.
constexpr char kIndexRules[] = "; index rules 2";

// The options with their zeros and automatic values made definite, for `backend`.
Options Resolved(Options options, const Backend& backend) {
  const size_t processors = util::UsableProcessors();
  if (options.read_lanes == 0) {
    // A fourth lane on a file only where a processor is left for the report's thread beside the
    // four: the lanes' reading now takes about as long as the report's laying out of the lines.
    const size_t file_lanes = processors > 4 ? 4 : 3;
    options.read_lanes =
        backend.ReadsOnItsOwnProcessors() ? 3 : std::clamp<size_t>(processors, 1, file_lanes);
  }
  if (options.read_ahead == Options::ReadAhead::kAuto) {
    options.read_ahead = processors > 1 ? Options::ReadAhead::kOn : Options::ReadAhead::kOff;
  }
  // Lanes are read on threads; without them one reader does.
  if (options.read_ahead == Options::ReadAhead::kOff) options.read_lanes = 1;
  if (options.read_threads == 0) {
    options.read_threads =
        processors > options.read_lanes + 1 ? options.read_lanes + 1 : options.read_lanes;
  }
  options.read_threads = std::max<size_t>(options.read_threads, 2);
  options.index_sort_budget = std::max<size_t>(options.index_sort_budget, 1);
  options.index_split_bytes = std::max<size_t>(options.index_split_bytes, 1);
  return options;
}

}  // namespace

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

std::string SplitKeysName(uint32_t view_id) { return "splits." + std::to_string(view_id); }

std::string EncodeSplitKeys(const std::vector<std::string>& keys) {
  std::string value;
  for (const std::string& key : keys) {
    util::PutVarint64(&value, key.size());
    value.append(key);
  }
  return value;
}

bool DecodeSplitKeys(std::string_view value, std::vector<std::pair<uint32_t, uint32_t>>* keys) {
  keys->clear();
  if (value.size() > UINT32_MAX) return false;
  util::Reader in(value);
  std::string_view previous;
  while (!in.empty()) {
    uint64_t size = 0;
    std::string_view key;
    if (!in.ReadVarint64(&size) || size > in.remaining() || !in.ReadBytes(size, &key) ||
        (!keys->empty() && key <= previous)) {
      keys->clear();
      return false;
    }
    keys->push_back(
        {static_cast<uint32_t>(key.data() - value.data()), static_cast<uint32_t>(size)});
    previous = key;
  }
  return true;
}

namespace {
// Past twice this many keys a picker keeps every other one and picks half as often, so that a
// huge view keeps between this many and twice as many.
constexpr size_t kMaxSplitKeys = 4096;
}  // namespace

SplitPicker::SplitPicker(size_t stride) : stride_(stride) {}

// A split key need not be a row's key: any bytes cut the walk as well. The shortest that come
// after the row before and no later than this row (this key, cut just past where the two part)
// keep the keys a listing loads small.
void SplitPicker::Add(std::string_view key, size_t entry_bytes) {
  since_ += entry_bytes;
  if (since_ < stride_) {
    previous_.assign(key);
    return;
  }
  since_ = 0;
  size_t common = 0;
  while (common < previous_.size() && common < key.size() && previous_[common] == key[common]) {
    ++common;
  }
  keys_.emplace_back(previous_.empty() ? key : key.substr(0, std::min(key.size(), common + 1)));
  previous_.assign(key);
  if (keys_.size() < 2 * kMaxSplitKeys) return;
  for (size_t i = 1; i < keys_.size(); i += 2) keys_[i / 2] = std::move(keys_[i]);
  keys_.resize(keys_.size() / 2);
  stride_ *= 2;
}

std::string IndexRulesVersion(const Collator& collator) { return collator.Version() + kIndexRules; }

// Database -------------------------------------------------------------------------------------

Database::Database(std::unique_ptr<Backend> backend, const Options& options)
    : options_(Resolved(options, *backend)), backend_(std::move(backend)) {}
Database::~Database() = default;

Error Database::Open(const std::string& location, Mode mode, const Options& options,
                     std::unique_ptr<Database>* out) {
  std::unique_ptr<Backend> backend;
  if (Error e = OpenBackend(location, mode == Mode::kReadWrite, options, &backend)) return e;
  std::unique_ptr<Database> db(new Database(std::move(backend), options));
  if (mode == Mode::kReadWrite) {
    if (Error e = db->RebuildIfIndexRulesChanged()) return e;
  }
  *out = std::move(db);
  return Error();
}

Error Database::Create(const std::string& location, const Options& options,
                       std::unique_ptr<Database>* out) {
  std::unique_ptr<Backend> backend;
  if (Error e = CreateBackend(location, options, &backend)) return e;
  std::unique_ptr<Database> db(new Database(std::move(backend), options));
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
    bool answers = false;
    if (Error e = view.definition.Answers(name_or_alias, &answers)) return e;
    if (answers) {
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
  TextTable texts;
  if (backend_->SharesTexts()) e = texts.Load(backend_.get());
  for (uint32_t id : ids) {
    if (e) break;
    bool found = false;
    if ((e = backend_->GetDocument(id, &stored, &found))) break;
    if (!found) {
      e = Error(kDocumentNotFound, "document " + std::to_string(id));
      break;
    }
    Document doc;
    if ((e = DecodeStored(id, stored, backend_->SharesTexts() ? &texts : nullptr, &doc))) break;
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
  // One statement is one snapshot, and the table of shared texts is read at its first document,
  // on the same connection inside the same snapshot.
  std::unique_ptr<TextTable> texts;
  Document doc;
  return backend_->ScanDocuments([&](uint32_t id, std::string_view stored) -> Error {
    if (texts == nullptr && backend_->SharesTexts()) {
      texts = std::make_unique<TextTable>();
      if (Error e = texts->Load(backend_.get())) return e;
    }
    if (Error e = DecodeStored(id, stored, texts.get(), &doc)) return e;
    return visit(doc);
  });
}

}  // namespace store
