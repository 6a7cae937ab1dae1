/*
 * Numbers distinct texts in order of arrival and keeps them in the backend as checksummed blocks.
 * slots_ is an open-addressed hash index over the texts that holds their numbers, not the strings;
 * NumberOf adds a text it does not find, while Find only looks. Clear, Append and their callers
 * need a single writing thread, since size_ is read and then stored with no lock, whereas Find may
 * run beside NumberOf with a Places of the caller's own. Load rebuilds the index, and Save writes
 * only from the first block with unsaved texts.
 */
#include "store/engine/text_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/backend/backend.h"
#include "util/coding.h"
#include "util/crc32.h"

namespace store {
namespace {

// Each block of the table is one metadata value: its texts' count, each text after its length
// (varints), and a little-endian CRC-32 of what comes before it.
std::string BlockName(size_t block) { return "texts." + std::to_string(block); }

// A quick hash of a short text, eight bytes at a time.
uint64_t HashOf(std::string_view text) {
  // Starting from the length sets apart texts whose zero-padded last words are equal. No hash is
  // saved; Load computes them anew.
  uint64_t h = text.size() * 0x9E3779B97F4A7C15u;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  if (i < text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = (h ^ word) * 0xC4CEB9FE1A85EC53u;
  }
  return h ^ (h >> 29);
}

}  // namespace

TextTable::TextTable() = default;
TextTable::~TextTable() = default;

// The blocks stay allocated and later Appends overwrite their strings, so no other thread may be
// reading the table meanwhile.
void TextTable::Clear() {
  size_.store(0, std::memory_order_release);
  saved_ = 0;
  for (std::atomic<uint64_t>& slot : slots_) slot.store(0, std::memory_order_relaxed);
  at_place_.fill(0);
}

size_t TextTable::SlotOf(std::string_view text, uint64_t hash, uint64_t* found) const {
  const uint64_t tag = hash & 0xFFFFFFFF00000000u;
  // Linear probing from the low bits of the hash; the mask needs kSlots to be a power of two. The
  // loop ends only at the text itself or at an empty slot, so the slots must never all be taken.
  for (size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
    const uint64_t entry = slots_[slot].load(std::memory_order_acquire);
    *found = entry;
    if (entry == 0) return slot;
    // An entry is the hash's high half over the text's number plus one, so that zero can mean
    // empty: text 0 is stored as 1. A differing high half spares the string comparison.
    const size_t n = (entry & 0xFFFFFFFFu) - 1;
    if ((entry & 0xFFFFFFFF00000000u) == tag && blocks_[n / kBlockTexts][n % kBlockTexts] == text) {
      return slot;
    }
  }
}

void TextTable::Append(std::string_view text) {
  const size_t n = size_.load(std::memory_order_relaxed);
  std::unique_ptr<std::string[]>& block = blocks_[n / kBlockTexts];
  if (block == nullptr) block = std::make_unique<std::string[]>(kBlockTexts);
  block[n % kBlockTexts].assign(text);
  const uint64_t hash = HashOf(text);
  uint64_t entry = 0;
  // Released only once the text is in its block, so a Find that acquires this entry sees the whole
  // string.
  slots_[SlotOf(text, hash, &entry)].store((hash & 0xFFFFFFFF00000000u) | (n + 1),
                                           std::memory_order_release);
  size_.store(n + 1, std::memory_order_release);
}

Error TextTable::Load(Backend* backend) {
  Clear();
  std::string value;
  for (size_t block = 0; block < blocks_.size(); ++block) {
    bool found = false;
    if (Error e = backend->GetMeta(BlockName(block), &value, &found)) return e;
    if (!found) break;
    const Error damaged(
        kDamaged, "the table of texts the documents share (part " + std::to_string(block) + ")");
    if (value.size() < 4) return damaged;
    const std::string_view body(value.data(), value.size() - 4);
    if (util::DecodeFixed32(value.data() + body.size()) != util::Crc32(body)) return damaged;
    util::Reader in(body);
    uint64_t count = 0;
    if (!in.ReadVarint64(&count) || count == 0 || count > kBlockTexts) return damaged;
    // Taken in whole or not at all: every text is there once, and only the last block is short.
    std::vector<std::string_view> texts;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length = 0;
      std::string_view text;
      if (!in.ReadVarint64(&length) || length > in.remaining() || !in.ReadBytes(length, &text)) {
        return damaged;
      }
      texts.push_back(text);
    }
    if (!in.empty()) return damaged;
    const size_t before = size();
    for (std::string_view text : texts) {
      uint64_t entry = 0;
      SlotOf(text, HashOf(text), &entry);
      if (entry == 0) {
        Append(text);
        continue;
      }
      // Back to the blocks before this one.
      Clear();
      for (size_t n = 0; n < before; ++n) {
        // The copy is needed because Append assigns to the very string it would be reading from.
        Append(std::string(blocks_[n / kBlockTexts][n % kBlockTexts]));
      }
      saved_ = before;
      return damaged;
    }
    saved_ = size();
    if (count < kBlockTexts) break;
  }
  return Error();
}

Error TextTable::Save(Backend* backend) {
  const size_t n = size();
  if (n == saved_) return Error();
  std::string value;
  // Starts at the block that holds the first unsaved text and rewrites it whole if it was partly
  // full. With 100 texts to a block, 250 saved and 310 now, blocks 2 and 3 are written, with 100
  // and 10 texts.
  for (size_t block = saved_ / kBlockTexts; block * kBlockTexts < n; ++block) {
    const size_t end = std::min(n, (block + 1) * kBlockTexts);
    value.clear();
    util::PutVarint64(&value, end - block * kBlockTexts);
    for (size_t i = block * kBlockTexts; i < end; ++i) {
      const std::string& text = blocks_[block][i % kBlockTexts];
      util::PutVarint64(&value, text.size());
      value.append(text);
    }
    util::PutFixed32(&value, util::Crc32(value));
    if (Error e = backend->SetMeta(BlockName(block), value)) return e;
  }
  // Reached only when every block was written; after a failure saved_ stands, and the next Save
  // writes the same blocks again.
  saved_ = n;
  return Error();
}

const std::string* TextTable::Text(uint64_t n) const {
  if (n >= size()) return nullptr;
  return &blocks_[n / kBlockTexts][n % kBlockTexts];
}

bool TextTable::AtPlace(std::string_view text, const Places& places, size_t place,
                        uint32_t* n) const {
  // Places hold a number plus one, zero meaning nothing yet. The number is only a guess, checked
  // against the text below, and a miss sends the caller on to the hash lookup.
  if (place >= kPlaces || places[place] == 0) return false;
  // Numbers at a place were found in this table, so their texts are in place on any thread.
  const size_t k = places[place] - 1;
  if (blocks_[k / kBlockTexts][k % kBlockTexts] != text) return false;
  *n = static_cast<uint32_t>(k);
  return true;
}

bool TextTable::NumberOf(std::string_view text, uint32_t* n, size_t place) {
  if (AtPlace(text, at_place_, place, n)) return true;
  uint64_t entry = 0;
  SlotOf(text, HashOf(text), &entry);
  if (entry != 0) {
    *n = static_cast<uint32_t>((entry & 0xFFFFFFFFu) - 1);
  } else if (size() == kMostTexts) {
    // A full table refuses new texts, leaving *n and the place untouched, but still finds the ones
    // it has.
    return false;
  } else {
    *n = static_cast<uint32_t>(size());
    Append(text);
  }
  if (place < kPlaces) at_place_[place] = *n + 1;
  return true;
}

bool TextTable::Find(std::string_view text, uint32_t* n, Places* places, size_t place) const {
  if (AtPlace(text, *places, place, n)) return true;
  // The entry as it was found: the slot may take another text meanwhile.
  uint64_t entry = 0;
  SlotOf(text, HashOf(text), &entry);
  if (entry == 0) return false;
  *n = static_cast<uint32_t>((entry & 0xFFFFFFFFu) - 1);
  if (place < kPlaces) (*places)[place] = *n + 1;
  return true;
}

}  // namespace store
