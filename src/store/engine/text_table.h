// The texts that the documents of a store share, each kept once and referred to by its number:
// item names, and short text values, which a store's documents repeat in every document. Only a
// store whose backend says so keeps one (Backend::SharesTexts); its documents' stored form
// (document_codec.h) refers to it. The table only grows: a number once given to a text keeps it
// for good, so a table read at any time since a snapshot of documents began holds every text
// those documents refer to. Owned by one write transaction or one read; the writing thread adds
// texts while other threads look texts up by number (Text), which needs no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/error.h"

namespace store {

class Backend;

class TextTable {
 public:
  // At most this many texts; past it, texts are written out in the documents themselves.
  static constexpr size_t kMostTexts = 4096;
  // A text value is shared only when it is this short; an item name of any length allowed.
  static constexpr size_t kMostSharedValueBytes = 32;

  TextTable();
  ~TextTable();
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;

  // Reads the stored table, replacing what this held. kDamaged when a part of it fails its
  // checks; the texts before that part are then kept, so that what refers to them still reads.
  Error Load(Backend* backend);
  // Stores the texts added since Load or the last Save, inside the backend's write.
  Error Save(Backend* backend);

  // The text of number `n`, or null when the table has none. Safe on any thread while the one
  // writing thread adds texts, for numbers handed to it after they were added.
  const std::string* Text(uint64_t n) const;
  // The number of `text`, adding it when it is new and the table has room; false when it has
  // none. `place` is where the text stands in its document (its n-th name or text), where the
  // documents of one import mostly hold the same names and often the same texts: the text found
  // there last is tried first. Writing thread only.
  bool NumberOf(std::string_view text, uint32_t* n, size_t place = kNoPlace);
  static constexpr size_t kNoPlace = ~size_t{0};
  size_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kBlockTexts = 256;
  // The numbers by text: open addressing over twice as many slots as texts, each slot a text's
  // number plus one (0: empty) beside its hash's high half, since a writer looks up every name
  // and short text of every document it stores.
  static constexpr size_t kSlots = 2 * kMostTexts;
  // Blocks are allocated as the table grows and never move, so a reader's lookup by number
  // needs no lock.
  std::array<std::unique_ptr<std::string[]>, kMostTexts / kBlockTexts> blocks_;
  std::atomic<size_t> size_{0};
  size_t saved_ = 0;  // texts the store holds already
  std::array<uint64_t, kSlots> slots_{};
  static constexpr size_t kPlaces = 32;
  std::array<uint32_t, kPlaces> at_place_{};  // the number found there last, plus one (0: none)
  // The slot that holds `text`, or the empty one where it would go.
  size_t SlotOf(std::string_view text, uint64_t hash) const;
  void Clear();
  void Append(std::string_view text);
};

}  // namespace store
