#include "store/sqlite/grouped_entries.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "store/sqlite/sqlite_status.h"

namespace store {
namespace {

// The most rows a run into an index with rows holds in memory before it stores them.
constexpr size_t kMostRowsInMemory = 4096;
// The most bytes of keys and summaries that a transaction's single-row writes hold back before
// they are stored: enough for the writes of a few hundred thousand documents to meet each group
// once, since each store of them reads and rewrites nearly every group they fall in.
constexpr size_t kMostHeldBytes = 64 << 20;

// What a row adds to its group's uncompressed bytes, near enough to cut groups by.
size_t RowBytes(const OwnedRow& row) { return row.key.size() + row.summary.size() + 16; }

size_t GroupBytes(const std::vector<OwnedRow>& rows) {
  size_t total = 0;
  for (const OwnedRow& row : rows) total += RowBytes(row);
  return total;
}

OwnedRow Own(const EntryRow& row) {
  OwnedRow owned;
  owned.key.assign(row.key);
  owned.id = row.id;
  owned.checksum = row.checksum;
  owned.refs = row.refs;
  owned.summary.assign(row.summary);
  return owned;
}

std::string DamagedGroup(const std::string& path) {
  return path + " (a group of index rows that does not decode)";
}

// Owns its statement (over first key and blob in key order) so that it stays positioned between
// batches while the connection runs other statements; decodes one group at a time.
class GroupCursor final : public EntryCursor {
 public:
  GroupCursor(sqlite3* db, std::string path, sqlite3_stmt* stmt, const std::string* after)
      : db_(db), path_(std::move(path)), stmt_(stmt) {
    if (after != nullptr) {
      after_ = *after;
      skipping_ = true;
    }
  }
  ~GroupCursor() override { sqlite3_finalize(stmt_); }

  Error Feed(EntrySink* sink, bool* exhausted) override {
    *exhausted = false;
    if (done_) {
      *exhausted = true;
      return Error();
    }
    for (;;) {
      if (!kept_) {
        if (Error e = Advance(exhausted)) return e;
        if (*exhausted) return Error();
      }
      // No exception may leave the cursor with its row half handed out.
      bool taken = false;
      try {
        taken = sink->Take(row_);
      } catch (const std::bad_alloc&) {
        done_ = true;
        return Error(kOutOfMemory);
      }
      if (!taken) {
        kept_ = true;
        return Error();
      }
      kept_ = false;
    }
  }

 private:
  // Puts the next row in row_, stepping to the next group when this one is used up.
  Error Advance(bool* exhausted) {
    for (;;) {
      if (reader_.Next(&row_)) {
        if (skipping_ && std::string_view(row_.key) <= after_) continue;
        skipping_ = false;
        row_.refs = 0;
        kept_ = true;
        return Error();
      }
      if (reader_.damaged()) return Fail(Error(kDamaged, DamagedGroup(path_)));
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) {
        if (!reader_.Open(ColumnBlob(stmt_, 0), ColumnBlob(stmt_, 1))) {
          return Fail(Error(kDamaged, DamagedGroup(path_)));
        }
        continue;
      }
      done_ = true;
      if (rc == SQLITE_DONE) {
        *exhausted = true;
        return Error();
      }
      const int os_error = errno;
      return FromSqlite(rc, path_, db_, os_error);
    }
  }
  Error Fail(Error e) {
    done_ = true;
    return e;
  }

  sqlite3* db_;
  std::string path_;
  sqlite3_stmt* stmt_;
  std::string after_;
  bool skipping_ = false;  // rows at or before after_ are still to be passed over
  GroupReader reader_;
  EntryRow row_;
  bool kept_ = false;  // row_ is the next row, not yet taken
  bool done_ = false;
};

}  // namespace

Error GroupedEntries::Damaged() const { return Error(kDamaged, DamagedGroup(*path_)); }

Error GroupedEntries::Twice() const {
  return Error(kDamaged, *path_ + " (a view index holds an entry twice)");
}

Error GroupedEntries::Read(sqlite3_stmt* stmt, std::string* first, std::vector<OwnedRow>* rows) {
  first->assign(ColumnBlob(stmt, 0));
  if (rows != nullptr && !DecodeGroup(*first, ColumnBlob(stmt, 1), rows)) return Damaged();
  return Error();
}

Error GroupedEntries::LookUp(StatementId id, uint32_t view, std::string_view key,
                             std::string* first, std::vector<OwnedRow>* rows, bool* found,
                             GroupReader* reader) {
  *found = false;
  Statement s(statements_, id);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, key);
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return Done(rc);
  *found = true;
  if (reader == nullptr) return Read(s.get(), first, rows);
  // The reader keeps its own copy: its rows stay valid after the statement is reset.
  first->assign(ColumnBlob(s.get(), 0));
  return reader->Open(*first, ColumnBlob(s.get(), 1)) ? Error() : Damaged();
}

Error GroupedEntries::Find(uint32_t view, std::string_view key, bool or_first, bool* found,
                           bool* before_all) {
  if (before_all != nullptr) *before_all = false;
  if (Error e = LookUp(kGroupAtOrBefore, view, key, &first_, &rows_, found)) return e;
  if (*found || !or_first) return Error();
  Statement s(statements_, kGroupFirst);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    *found = true;
    if (before_all != nullptr) *before_all = true;
    return Read(s.get(), &first_, &rows_);
  }
  return Done(rc);
}

Error GroupedEntries::Put(uint32_t view, std::string_view first_key, std::string_view blob) {
  Statement s(statements_, kGroupPut);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, first_key);
  BindBlob(s.get(), 3, blob);
  return Done(sqlite3_step(s.get()));
}

Error GroupedEntries::Remove(uint32_t view, std::string_view first_key) {
  Statement s(statements_, kGroupDelete);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, first_key);
  return Done(sqlite3_step(s.get()));
}

Error GroupedEntries::Store(uint32_t view) {
  if (rows_.empty() || rows_[0].key != first_) {
    if (Error e = Remove(view, first_)) return e;
  }
  if (rows_.empty()) return Error();
  const size_t total = GroupBytes(rows_);
  // Cut into pieces of about the size a bulk write makes, when twice that has grown. Piece k of n
  // ends once the rows so far reach k/n of the whole, so that what each piece takes past its
  // share does not add up and leave the last one small.
  const size_t pieces = total > 2 * kGroupTargetBytes ? total / kGroupTargetBytes : 1;
  size_t from = 0, bytes = 0;
  for (size_t piece = 1; from < rows_.size(); ++piece) {
    const size_t until = total * piece / pieces + 1;
    size_t to = from;
    while (to < rows_.size() && (to == from || bytes < until)) bytes += RowBytes(rows_[to++]);
    EncodeOwnedGroup(rows_, from, to, &blob_);
    if (Error e = Put(view, rows_[from].key, blob_)) return e;
    from = to;
  }
  return Error();
}

Error GroupedEntries::GetStored(uint32_t view, std::string_view key, EntryRow* row, bool* found) {
  *found = false;
  std::string first;
  bool in_group = false;
  if (Error e = LookUp(kGroupAtOrBefore, view, key, &first, nullptr, &in_group, &reader_)) return e;
  if (!in_group) return Error();
  while (reader_.Next(row)) {
    if (row->key < key) continue;
    if (row->key == key) {
      row->key = {};
      *found = true;
    }
    return Error();
  }
  return reader_.damaged() ? Damaged() : Error();
}

GroupedEntries::HeldRow* GroupedEntries::FindHeld(uint32_t view, std::string_view key) {
  auto rows = held_.find(view);
  if (rows == held_.end()) return nullptr;
  auto at = rows->second.find(key);
  return at == rows->second.end() ? nullptr : &at->second;
}

Error GroupedEntries::Hold(uint32_t view, std::string_view key, const EntryRow* row) {
  HeldRow& held = held_[view].try_emplace(std::string(key)).first->second;
  held.deleted = row == nullptr;
  held.row = row == nullptr ? OwnedRow() : Own(*row);
  held_bytes_ += key.size() + held.row.summary.size() + 64;
  return held_bytes_ < kMostHeldBytes ? Error() : Flush();
}

Error GroupedEntries::Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) {
  if (const HeldRow* held = FindHeld(view, key)) {
    *found = !held->deleted;
    if (*found) {
      *row = held->row.view();
      row->key = {};
    }
    return Error();
  }
  return GetStored(view, key, row, found);
}

Error GroupedEntries::Add(const EntryRow& row) {
  auto at = std::lower_bound(rows_.begin(), rows_.end(), row.key,
                             [](const OwnedRow& r, std::string_view k) { return r.key < k; });
  if (at != rows_.end() && at->key == row.key) return Twice();
  rows_.insert(at, Own(row));
  return Error();
}

Error GroupedEntries::Insert(uint32_t view, const EntryRow& row) {
  bool there = false;
  if (const HeldRow* held = FindHeld(view, row.key)) {
    there = !held->deleted;
  } else {
    EntryRow stored;
    if (Error e = GetStored(view, row.key, &stored, &there)) return e;
  }
  if (there) return Twice();
  return Hold(view, row.key, &row);
}

Error GroupedEntries::SetRefs(uint32_t view, std::string_view key, uint32_t refs) {
  if (HeldRow* held = FindHeld(view, key)) {
    held->row.refs = refs;
    return Error();
  }
  EntryRow stored;
  bool found = false;
  if (Error e = GetStored(view, key, &stored, &found)) return e;
  if (!found) return Error();
  stored.key = key;
  stored.refs = refs;
  return Hold(view, key, &stored);
}

Error GroupedEntries::Delete(uint32_t view, std::string_view key) {
  // Whether the key is there at all is left to the store: held, a deletion of a key that is not
  // there changes nothing.
  return Hold(view, key, nullptr);
}

Error GroupedEntries::DeleteView(uint32_t view) {
  held_.erase(view);
  Statement s(statements_, kGroupDeleteView);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  return Done(sqlite3_step(s.get()));
}

void GroupedEntries::Apply(HeldRows::iterator from, HeldRows::iterator to, bool* changed,
                           bool* shrunk) {
  if (from == to) return;
  std::vector<OwnedRow> merged;
  merged.reserve(rows_.size() + static_cast<size_t>(std::distance(from, to)));
  auto row = rows_.begin();
  for (auto held = from; held != to; ++held) {
    while (row != rows_.end() && row->key < held->first) merged.push_back(std::move(*row++));
    const bool there = row != rows_.end() && row->key == held->first;
    if (there) ++row;
    if (!held->second.deleted) {
      merged.push_back(std::move(held->second.row));
      *changed = true;
    } else if (there) {
      *changed = *shrunk = true;
    }
  }
  while (row != rows_.end()) merged.push_back(std::move(*row++));
  rows_.swap(merged);
}

Error GroupedEntries::FlushView(uint32_t view, HeldRows* held) {
  auto next = held->begin();
  while (next != held->end()) {
    bool found = false;
    if (Error e = Find(view, next->first, true, &found)) return e;
    if (!found) {
      // The view's first group: there is no old one to replace.
      first_.clear();
      rows_.clear();
    }
    // The group takes the held rows up to the next group's first key.
    std::string bound;
    bool bounded = false;
    if (found) {
      if (Error e = LookUp(kGroupAfter, view, first_, &bound, nullptr, &bounded)) return e;
    }
    bool changed = false, shrunk = false;
    for (;;) {
      const auto end = bounded ? held->lower_bound(bound) : held->end();
      Apply(next, end, &changed, &shrunk);
      next = end;
      if (!shrunk || !bounded || GroupBytes(rows_) >= kGroupTargetBytes / 4) break;
      // Too small to stand alone: the next group joins it when the two fit in one, and its held
      // rows with it.
      std::string next_first;
      std::vector<OwnedRow> rows;
      bool has_next = false;
      if (Error e = LookUp(kGroupAfter, view, first_, &next_first, &rows, &has_next)) return e;
      if (!has_next || GroupBytes(rows_) + GroupBytes(rows) > kGroupTargetBytes) break;
      if (Error e = Remove(view, next_first)) return e;
      for (OwnedRow& row : rows) rows_.push_back(std::move(row));
      shrunk = false;
      if (Error e = LookUp(kGroupAfter, view, next_first, &bound, nullptr, &bounded)) return e;
    }
    if (changed) {
      if (Error e = Store(view)) return e;
    }
  }
  return Error();
}

Error GroupedEntries::Flush() {
  Error result;
  for (auto& [view, rows] : held_) {
    if (!result) result = FlushView(view, &rows);
  }
  Discard();
  return result;
}

void GroupedEntries::Discard() {
  held_.clear();
  held_bytes_ = 0;
}

Error GroupedEntries::PackRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  std::string first, previous, packed;
  size_t count = 0;
  auto flush = [&]() -> Error {
    if (count == 0) return Error();
    EncodeGroup(packed, count, &blob_);
    Error e = Put(view, first, blob_);
    packed.clear();
    count = 0;
    return e;
  };
  EntryRow row;
  bool any = false;
  while (next(&row)) {
    if (any && std::string_view(row.key) <= previous) {
      if (std::string_view(row.key) == previous) {
        return Error(kDamaged, *path_ + " (a view index holds an entry twice)");
      }
      return Error(kInternal, *path_ + " (index rows out of key order)");
    }
    any = true;
    if (count == 0) {
      first.assign(row.key);
      previous = first;
    }
    AppendGroupRow(previous, row, &packed);
    previous.assign(row.key);
    ++count;
    if (packed.size() >= kGroupTargetBytes) {
      if (Error e = flush()) return e;
    }
  }
  return flush();
}

Error GroupedEntries::MergeRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  // Into an index that has rows already: the rows, in key order, go into each group in turn, each
  // group read and stored once for all the rows it takes. The group loaded takes the keys from
  // its first (from any, for the view's first group) up to the next group's first key.
  bool loaded = false, from_any = false, bounded = false;
  std::string bound;
  EntryRow row;
  while (next(&row)) {
    // A group taking many rows is stored on the way, split, so that memory stays flat.
    const bool inside = loaded && rows_.size() < kMostRowsInMemory &&
                        (from_any || std::string_view(row.key) >= first_) &&
                        (!bounded || std::string_view(row.key) < bound);
    if (!inside) {
      if (loaded) {
        if (Error e = Store(view)) return e;
      }
      bool found = false;
      if (Error e = Find(view, row.key, true, &found, &from_any)) return e;
      if (!found) {
        first_.clear();
        rows_.clear();
        from_any = true;
      }
      bounded = false;
      if (found) {
        if (Error e = LookUp(kGroupAfter, view, first_, &bound, nullptr, &bounded)) return e;
      }
      loaded = true;
    }
    if (Error e = Add(row)) return e;
  }
  return loaded ? Store(view) : Error();
}

Error GroupedEntries::InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  // Held rows go first: the run reads the groups as they are stored.
  if (Error e = Flush()) return e;
  // The run goes in whole or not at all, within whatever transaction is open.
  if (int rc = sqlite3_exec(db_, "SAVEPOINT entry_run", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail_(rc);
  }
  bool empty = true;
  Error result;
  {
    Statement s(statements_, kGroupFirst);
    if (!s) {
      result = s.error();
    } else {
      sqlite3_bind_int64(s.get(), 1, view);
      const int rc = sqlite3_step(s.get());
      empty = rc == SQLITE_DONE;
      result = Done(rc);
    }
  }
  if (!result) {
    if (empty) {
      result = PackRun(view, next);
    } else {
      result = MergeRun(view, next);
    }
  }
  if (result) sqlite3_exec(db_, "ROLLBACK TO entry_run", nullptr, nullptr, nullptr);
  const int rc = sqlite3_exec(db_, "RELEASE entry_run", nullptr, nullptr, nullptr);
  if (!result && rc != SQLITE_OK) result = fail_(rc);
  return result;
}

Error GroupedEntries::OpenCursor(uint32_t view, const std::string* after,
                                 std::unique_ptr<EntryCursor>* cursor) {
  if (Error e = Flush()) return e;
  // After a key, the walk starts at the group that holds it, or at the first group when the key
  // comes before them all.
  std::string start;
  bool from_start = after == nullptr;
  if (after != nullptr) {
    bool found = false;
    if (Error e = LookUp(kGroupAtOrBefore, view, *after, &start, nullptr, &found)) return e;
    from_start = !found;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* sql = kStatementText[from_start ? kGroupCursorFromStart : kGroupCursorFrom];
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail_(rc);
  sqlite3_bind_int64(stmt, 1, view);
  // The cursor outlives this call: SQLite keeps its own copy.
  if (!from_start) {
    sqlite3_bind_blob64(stmt, 2, start.empty() ? "" : start.data(), start.size(), SQLITE_TRANSIENT);
  }
  *cursor = std::make_unique<GroupCursor>(db_, *path_, stmt, after);
  return Error();
}

}  // namespace store
