#include "store/sqlite/grouped_entries.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <utility>

#include "store/sqlite/group_encoder.h"
#include "store/sqlite/group_queue.h"
#include "store/sqlite/run_packer.h"
#include "store/sqlite/sqlite_status.h"
#include "util/processors.h"

namespace store {
namespace {

// The most rows a run into an index with rows holds in memory before it stores them.
constexpr size_t kMostRowsInMemory = 4096;
// A run of at most this many rows into an index with rows is held like single-row writes, its
// keys checked at once: a few new category entries then cost no pass over the groups.
constexpr size_t kShortRun = 64;
// Groups of a run into an empty view handed to the encoder at a time: enough to keep its threads
// at work a while, few enough that a batch (about 6 KiB packed and less encoded a group) is small.
constexpr size_t kEncodeBatch = 32;
// The encoder's threads: the processors beside this thread, at most three, which keep up with
// the packing; none on one processor.
size_t EncodeThreads() { return std::min<size_t>(util::UsableProcessors() - 1, 3); }
// Whether a run's groups are packed on a thread of their own: not on two processors or fewer,
// where that thread, the encoder's and this one would only take turns.
bool PackOnAThread() { return util::UsableProcessors() > 2; }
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

Error Repeated(const std::string& path) {
  return Error(kDamaged, path + " (a view index holds an entry twice)");
}

}  // namespace

// The rows of a run, owned, one at a time or a few ahead: those stood on checked for key order.
class GroupedEntries::RunRows {
 public:
  RunRows(const std::function<bool(EntryRow* row)>& next, const std::string& path)
      : next_(next), path_(path) {}

  // Reads rows ahead until `most` are, in any order; *ended when the run ends before.
  void ReadAhead(size_t most, bool* ended) {
    *ended = false;
    while (ahead_.size() - at_ < most) {
      if (!Read()) {
        *ended = true;
        break;
      }
    }
  }
  // The rows read ahead and not yet stood on.
  std::vector<OwnedRow>& ahead() { return ahead_; }
  // Stands on the next row; has() is false at the end.
  Error Pull() {
    has_ = false;
    if (at_ == ahead_.size()) {
      ahead_.clear();
      at_ = 0;
      if (!Read()) return Error();
    }
    row_ = std::move(ahead_[at_++]);
    if (any_ && row_.key <= last_) {
      if (row_.key == last_) return Repeated(path_);
      return Error(kInternal, path_ + " (index rows out of key order)");
    }
    any_ = true;
    last_ = row_.key;
    has_ = true;
    return Error();
  }
  bool has() const { return has_; }
  const std::string& key() const { return row_.key; }
  OwnedRow& row() { return row_; }

 private:
  bool Read() {
    if (ended_) return false;
    EntryRow row;
    if (!next_(&row)) {
      ended_ = true;
      return false;
    }
    ahead_.push_back(Own(row));
    return true;
  }

  const std::function<bool(EntryRow* row)>& next_;
  const std::string& path_;
  std::vector<OwnedRow> ahead_;
  size_t at_ = 0;  // the first row of ahead_ not yet stood on
  OwnedRow row_;
  bool has_ = false;
  bool ended_ = false;
  bool any_ = false;
  std::string last_;  // the key last stood on
};

Error GroupedEntries::Damaged() const { return Error(kDamaged, DamagedGroup(*path_)); }

Error GroupedEntries::Twice() const { return Repeated(*path_); }

Error GroupedEntries::Read(sqlite3_stmt* stmt, std::string* first, std::vector<OwnedRow>* rows) {
  first->assign(ColumnBlob(stmt, 0));
  if (rows != nullptr && !DecodeGroup(*first, ColumnBlob(stmt, 1), rows, &decoder_)) {
    return Damaged();
  }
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

Error GroupedEntries::Store(uint32_t view, GroupQueue* queue) {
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
    PendingGroup* group = nullptr;
    if (Error e = queue->Add(&group)) return e;
    group->first.assign(rows_[from].key);
    group->rows.clear();
    group->count = to - from;
    std::string_view previous = rows_[from].key;
    for (size_t i = from; i < to; ++i) {
      AppendGroupRow(previous, rows_[i].view(), &group->rows);
      previous = rows_[i].key;
    }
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

Error GroupedEntries::Hold(uint32_t view, std::string_view key, const EntryRow* row, bool fresh) {
  HeldRow& held = held_[view].try_emplace(std::string(key)).first->second;
  held.deleted = row == nullptr;
  held.fresh = fresh;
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

Error GroupedEntries::HoldNew(uint32_t view, const EntryRow& row, bool check_stored) {
  const HeldRow* held = FindHeld(view, row.key);
  if (held != nullptr) {
    if (!held->deleted) return Twice();
    // Whatever was stored under the key before is gone; only a row inserted as new and deleted
    // since must still find no stored row.
    return Hold(view, row.key, &row, held->fresh);
  }
  if (check_stored) {
    EntryRow stored;
    bool there = false;
    if (Error e = GetStored(view, row.key, &stored, &there)) return e;
    if (there) return Twice();
  }
  return Hold(view, row.key, &row, /*fresh=*/true);
}

Error GroupedEntries::Insert(uint32_t view, const EntryRow& row) {
  return HoldNew(view, row, /*check_stored=*/true);
}

// Many changes at once fall in many groups, each read and decoded once for them all when they
// are stored: looking for each inserted key now would read and decode those groups twice.
Error GroupedEntries::ApplyChanges(uint32_t view, const EntryChanges& changes) {
  for (std::string_view key : changes.deleted) {
    if (Error e = Delete(view, key)) return e;
  }
  for (const EntryRow& row : changes.inserted) {
    if (Error e = HoldNew(view, row, /*check_stored=*/false)) return e;
  }
  for (const auto& [key, refs] : changes.refs) {
    if (Error e = SetRefs(view, key, refs)) return e;
  }
  return Error();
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
  return Hold(view, key, &stored, /*fresh=*/false);
}

Error GroupedEntries::Delete(uint32_t view, std::string_view key) {
  // Whether the key is there at all is left to the store: held, a deletion of a key that is not
  // there changes nothing.
  const HeldRow* held = FindHeld(view, key);
  return Hold(view, key, nullptr, held != nullptr && held->fresh);
}

Error GroupedEntries::DeleteView(uint32_t view) {
  held_.erase(view);
  Statement s(statements_, kGroupDeleteView);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  return Done(sqlite3_step(s.get()));
}

Error GroupedEntries::Apply(HeldRows::iterator* from, HeldRows::iterator to, RunRows* run,
                            const std::string* bound, bool keep_held, bool* changed, bool* shrunk) {
  // The rows of the last group merged, kept so that their buffers take this group's rows.
  std::vector<OwnedRow>& merged = merged_;
  merged.clear();
  merged.reserve(rows_.size() + 16);
  auto row = rows_.begin();
  bool took = false;
  for (;;) {
    const bool held_next = *from != to;
    const bool run_next = run != nullptr && run->has() && (bound == nullptr || run->key() < *bound);
    if (!held_next && !run_next) break;
    // A group taking many rows is stored on the way, split, so that memory stays flat.
    if (took && merged.size() >= kMostRowsInMemory) break;
    took = true;
    // On a key both hold, the held row goes first: the run came after it.
    const bool use_held = held_next && (!run_next || (*from)->first <= run->key());
    const std::string& key = use_held ? (*from)->first : run->key();
    while (row != rows_.end() && row->key < key) merged.push_back(std::move(*row++));
    const bool stored = row != rows_.end() && row->key == key;
    if (use_held) {
      HeldRow& held = (*from)->second;
      if (held.fresh && stored) return Twice();
      if (stored) {
        ++row;
        *changed = true;
        if (held.deleted) *shrunk = true;
      }
      if (!held.deleted) {
        if (keep_held) {
          merged.push_back(held.row);
        } else {
          merged.push_back(std::move(held.row));
        }
        *changed = true;
      }
      ++*from;
    } else {
      if (stored || (!merged.empty() && merged.back().key == key)) return Twice();
      merged.push_back(std::move(run->row()));
      *changed = true;
      if (Error e = run->Pull()) return e;
    }
  }
  while (row != rows_.end()) merged.push_back(std::move(*row++));
  rows_.swap(merged);
  return Error();
}

Error GroupedEntries::StoreChanges(uint32_t view, HeldRows* held, RunRows* run, bool keep_held) {
  GroupQueue queue(
      [this, view](const PendingGroup& group) { return Put(view, group.first, group.blob); },
      EncodeThreads());
  auto next = held->begin();
  // The first key of the group after the one stored last; none when that one was the last.
  std::string stored_bound;
  bool stored_bounded = true;
  for (;;) {
    const bool any_held = next != held->end();
    const bool any_run = run != nullptr && run->has();
    if (!any_held && !any_run) break;
    const std::string& key =
        !any_run || (any_held && next->first <= run->key()) ? next->first : run->key();
    // The groups queued all come before the last one's bound, and the group at or before a key
    // past it is one that stands in the table as it was; a key before it (where a group that took
    // many rows was stored on the way) falls among the queued groups, which must be there first.
    if (!stored_bounded || key < stored_bound) {
      if (Error e = queue.Drain()) return e;
    }
    bool found = false;
    if (Error e = Find(view, key, true, &found)) return e;
    if (!found) {
      // The view's first group: there is no old one to replace.
      first_.clear();
      rows_.clear();
    }
    // The group takes the changes up to the next group's first key.
    std::string bound;
    bool bounded = false;
    if (found) {
      if (Error e = LookUp(kGroupAfter, view, first_, &bound, nullptr, &bounded)) return e;
    }
    bool changed = false, shrunk = false;
    for (;;) {
      const auto end = bounded ? held->lower_bound(bound) : held->end();
      if (Error e =
              Apply(&next, end, run, bounded ? &bound : nullptr, keep_held, &changed, &shrunk)) {
        return e;
      }
      if (!shrunk || !bounded || GroupBytes(rows_) >= kGroupTargetBytes / 4) break;
      // Too small to stand alone: the next group joins it when the two fit in one, and its
      // changes with it.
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
      if (Error e = Store(view, &queue)) return e;
    }
    stored_bound.swap(bound);
    stored_bounded = bounded;
  }
  return queue.Drain();
}

Error GroupedEntries::Flush() {
  Error result;
  for (auto& [view, rows] : held_) {
    if (!result) result = StoreChanges(view, &rows, nullptr, /*keep_held=*/false);
  }
  Discard();
  return result;
}

void GroupedEntries::Discard() {
  held_.clear();
  held_bytes_ = 0;
}

Error GroupedEntries::PackRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  // Each batch is packed while the one before is encoded on the encoder's threads and the one
  // before that stored; the last, short one (a short run's only one) is encoded here. Groups are
  // stored in the order packed, so the file is the one that packing, encoding and storing each
  // group in turn gives.
  RunPacker packer(next, kEncodeBatch, *path_, PackOnAThread());
  GroupEncoder encoder(EncodeThreads());  // last: its threads work on the packer's groups
  std::span<PendingGroup> encoding;
  for (;;) {
    std::span<PendingGroup> groups;
    bool last = false;
    if (Error e = packer.Next(&groups, &last)) return e;
    if (!encoding.empty()) {
      if (!encoder.Wait()) return Error(kOutOfMemory);
      for (const PendingGroup& group : encoding) {
        if (Error e = Put(view, group.first, group.blob)) return e;
      }
      encoding = {};
    }
    if (last) {
      for (PendingGroup& group : groups) {
        EncodeGroup(group.rows, group.count, &group.blob);
        if (Error e = Put(view, group.first, group.blob)) return e;
      }
      return Error();
    }
    encoder.Start(groups);
    encoding = groups;
  }
}

Error GroupedEntries::InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  auto held = held_.find(view);
  const bool holding = held != held_.end() && !held->second.empty();
  bool empty = true;
  {
    Statement s(statements_, kGroupFirst);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    const int rc = sqlite3_step(s.get());
    empty = rc == SQLITE_DONE;
    if (Error e = Done(rc)) return e;
  }
  RunRows run(next, *path_);
  if (!empty || holding) {
    bool ended = false;
    run.ReadAhead(kShortRun, &ended);
    if (ended) {
      // Every key is checked before any row is held, so that the run goes in whole or not at all.
      std::vector<std::string_view> keys;
      for (const OwnedRow& row : run.ahead()) keys.push_back(row.key);
      std::sort(keys.begin(), keys.end());
      if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return Twice();
      for (const OwnedRow& row : run.ahead()) {
        const HeldRow* there = FindHeld(view, row.key);
        bool found = there != nullptr && !there->deleted;
        if (there == nullptr) {
          EntryRow stored;
          if (Error e = GetStored(view, row.key, &stored, &found)) return e;
        }
        if (found) return Twice();
      }
      for (const OwnedRow& row : run.ahead()) {
        if (Error e = HoldNew(view, row.view(), /*check_stored=*/false)) return e;
      }
      return Error();
    }
  }
  // The run goes in whole or not at all, within whatever transaction is open: the held rows it
  // goes in with are held still when it fails.
  if (int rc = sqlite3_exec(db_, "SAVEPOINT entry_run", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail_(rc);
  }
  Error result;
  if (empty && !holding) {
    result = PackRun(view, next);
  } else {
    result = run.Pull();
    HeldRows none;
    if (!result) {
      result = StoreChanges(view, holding ? &held->second : &none, &run, /*keep_held=*/true);
    }
  }
  if (result) sqlite3_exec(db_, "ROLLBACK TO entry_run", nullptr, nullptr, nullptr);
  const int rc = sqlite3_exec(db_, "RELEASE entry_run", nullptr, nullptr, nullptr);
  if (!result && rc != SQLITE_OK) result = fail_(rc);
  if (!result && holding) {
    held_.erase(held);
    if (held_.empty()) held_bytes_ = 0;
  }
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
