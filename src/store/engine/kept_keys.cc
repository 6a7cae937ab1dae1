/*
 * A hash table with linear probing over one byte buffer. Find and Keep both go through SlotOf,
 * whose walk ends at the text's slot or at the first empty one; Keep makes room in the buffer and
 * the table before it probes.
 */
#include "store/engine/kept_keys.h"

#include <cstring>

namespace store {
namespace {

constexpr size_t kFirstSlots = 1024;

uint64_t Mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  return x ^ (x >> 32);
}

}  // namespace

uint64_t KeptKeys::Hash(std::string_view text) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = Mix(h ^ word);
  }
  uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  // The last 0 to 7 bytes are padded with zeros, so their number is mixed in too: 11 bytes make
  // one whole word, a tail of 3 and 3 << 56.
  h = Mix(h ^ tail ^ (uint64_t{text.size() - i} << 56));
  return h | 1;  // never 0, which marks an empty slot
}

size_t KeptKeys::SlotOf(std::string_view text, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  // Ends only because Keep leaves at least half the slots empty; the mask needs a power of two.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return i;
    if (slot.hash == hash && std::string_view(bytes_).substr(slot.at, slot.text_size) == text) {
      return i;
    }
  }
}

// The view set in *key points into bytes_, so it holds only until the next Keep.
bool KeptKeys::Find(std::string_view text, std::string_view* key) const {
  if (slots_.empty()) return false;
  const Slot& slot = slots_[SlotOf(text, Hash(text))];
  if (slot.hash == 0) return false;
  *key = std::string_view(bytes_).substr(slot.at + slot.text_size, slot.key_size);
  return true;
}

void KeptKeys::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot());
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    // The texts kept are distinct, so the stored hash is enough to place a slot again; no text is
    // compared.
    size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void KeptKeys::Keep(std::string_view text, std::string_view key) {
  if (bytes_.size() + text.size() + key.size() > most_bytes_) {
    bytes_.clear();
    // The slots hold offsets into the buffer just cleared, so they must be emptied with it.
    for (Slot& slot : slots_) slot = Slot();
    used_ = 0;
  }
  // Done before SlotOf, as growing moves the slots: 512 keys fit in 1024 slots, and the 513th
  // doubles them.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const uint64_t hash = Hash(text);
  Slot& slot = slots_[SlotOf(text, hash)];
  slot.hash = hash;
  slot.at = static_cast<uint32_t>(bytes_.size());
  slot.text_size = static_cast<uint32_t>(text.size());
  slot.key_size = static_cast<uint32_t>(key.size());
  bytes_.append(text);
  bytes_.append(key);
  ++used_;
}

}  // namespace store
