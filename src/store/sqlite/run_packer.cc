#include "store/sqlite/run_packer.h"

#include <system_error>

#include "store/sqlite/entry_group.h"

namespace store {

RunPacker::~RunPacker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RunPacker::Fill(Slot* slot) {
  slot->filled = 0;
  slot->last = false;
  slot->error = Error();
  slot->thrown = nullptr;
  // Whatever the rows' source throws goes to the caller's thread with the batch.
  try {
    PendingGroup* group = nullptr;  // being packed
    EntryRow row;
    while (next_(&row)) {
      if (any_ && std::string_view(row.key) <= previous_) {
        slot->error = std::string_view(row.key) == previous_
                          ? Error(kDamaged, path_ + " (a view index holds an entry twice)")
                          : Error(kInternal, path_ + " (index rows out of key order)");
        return;
      }
      any_ = true;
      if (group == nullptr) {
        if (slot->filled == slot->groups.size()) slot->groups.emplace_back();
        group = &slot->groups[slot->filled];
        group->first.assign(row.key);
        group->rows.clear();
        group->count = 0;
        previous_ = group->first;
      }
      AppendGroupRow(previous_, row, &group->rows);
      previous_.assign(row.key);
      ++group->count;
      if (group->rows.size() < kGroupTargetBytes) continue;
      group = nullptr;
      if (++slot->filled == batch_) return;
    }
    if (group != nullptr) ++slot->filled;
    slot->last = true;
  } catch (...) {
    slot->thrown = std::current_exception();
  }
}

void RunPacker::Pack(size_t from) {
  for (size_t j = from;; ++j) {
    Slot& slot = slots_[j % kSlots];
    {
      // Batch j goes where batch j - 3 was, which the caller gave back when it asked for j - 1.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || asked_ >= j; });
      if (stopping_) return;
    }
    Fill(&slot);
    const bool ended = slot.last || slot.error || slot.thrown;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.packed = true;
    }
    changed_.notify_all();
    if (ended) return;
  }
}

Error RunPacker::Next(std::span<PendingGroup>* groups, bool* last) {
  const size_t k = asked_;  // written by this thread alone
  Slot& slot = slots_[k % kSlots];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = k + 1;
  }
  changed_.notify_all();
  if (k == 0 || !thread_.joinable()) {
    // The first batch here: a short run, all of it in one batch, starts no thread. Without a
    // thread each batch is packed here when asked for.
    Fill(&slot);
    if (k == 0 && threaded_ && !slot.last && !slot.error && !slot.thrown) {
      try {
        thread_ = std::thread([this] { Pack(1); });
      } catch (const std::system_error&) {
      }
    }
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot.packed; });
    slot.packed = false;
  }
  if (slot.thrown) std::rethrow_exception(slot.thrown);
  *groups = std::span<PendingGroup>(slot.groups.data(), slot.filled);
  *last = slot.last;
  return slot.error;
}

}  // namespace store
