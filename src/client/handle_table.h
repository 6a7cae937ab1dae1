// Small-integer handles for objects owned by the client layer. A handle packs a slot number
// with that slot's generation, and a slot's generation moves on each time it is freed, so a
// closed or stale handle finds nothing instead of whatever took its place. Slots are handed out
// in rotation to put as long as possible between a slot's reuses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace client {

template <typename T, typename Handle, int kSlotBits>
class HandleTable {
  static_assert(kSlotBits > 0 && kSlotBits < static_cast<int>(8 * sizeof(Handle)));
  static constexpr uint32_t kMaxSlots = (uint32_t{1} << kSlotBits) - 1;  // slot field 0 is unused
  static constexpr uint32_t kMaxGeneration =
      static_cast<uint32_t>((uint64_t{1} << (8 * sizeof(Handle) - kSlotBits)) - 1);

 public:
  // The new object's handle, or 0 when every slot is taken.
  Handle Add(std::unique_ptr<T> object) {
    for (uint32_t tried = 0; tried < kMaxSlots; ++tried) {
      if (next_ == slots_.size() && slots_.size() < kMaxSlots) slots_.emplace_back();
      if (next_ >= slots_.size()) next_ = 0;
      uint32_t index = next_++;
      Slot& slot = slots_[index];
      if (slot.object == nullptr) {
        slot.object = std::move(object);
        return static_cast<Handle>((slot.generation << kSlotBits) | (index + 1));
      }
    }
    return 0;
  }

  T* Find(Handle handle) const {
    const Slot* slot = SlotOf(handle);
    return slot != nullptr ? slot->object.get() : nullptr;
  }

  // Takes the object out; the handle is dead from then on.
  std::unique_ptr<T> Remove(Handle handle) {
    Slot* slot = const_cast<Slot*>(SlotOf(handle));
    if (slot == nullptr) return nullptr;
    slot->generation = slot->generation == kMaxGeneration ? 1 : slot->generation + 1;
    return std::move(slot->object);
  }

  // Calls visit(handle, object) for each live object.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].object != nullptr) {
        visit(static_cast<Handle>((slots_[i].generation << kSlotBits) | (i + 1)),
              *slots_[i].object);
      }
    }
  }

  void Clear() {
    for (Slot& slot : slots_) {
      if (slot.object != nullptr) {
        slot.object.reset();
        slot.generation = slot.generation == kMaxGeneration ? 1 : slot.generation + 1;
      }
    }
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    uint32_t generation = 1;
  };

  const Slot* SlotOf(Handle handle) const {
    uint32_t index = static_cast<uint32_t>(handle) & kMaxSlots;
    uint32_t generation = static_cast<uint32_t>(handle) >> kSlotBits;
    if (index == 0 || index > slots_.size()) return nullptr;
    const Slot& slot = slots_[index - 1];
    if (slot.object == nullptr || slot.generation != generation) return nullptr;
    return &slot;
  }

  std::vector<Slot> slots_;
  uint32_t next_ = 0;
};

}  // namespace client
