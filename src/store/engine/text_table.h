// The texts that the documents of a store share, each kept once and referred to by its number:
// item names, and short text values, which a store's documents repeat in every document. Only a
// store whose backend says so keeps one (Backend::SharesTexts); its documents' stored form
// (document_codec.h) refers to it. The table only grows: a number once given to a text keeps it
// for good, so a table read at any time since a snapshot of documents began holds every text
// those documents refer to. Owned by one write transaction or one read; the writing thread adds
// texts while other threads look texts up by number (Text) or by text (Find), which needs no
// lock: a text found is found with the number it keeps for good.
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

  // Where each of a document's first texts (its n-th name or text) was found last, by number plus
  // one (0: none): the documents of one import mostly hold the same names and often the same
  // texts at the same places, so the text found there last is tried first. One for each thread
  // that looks texts up.
  static constexpr size_t kPlaces = 32;
  using Places = std::array<uint32_t, kPlaces>;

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
  // none. `place` is where the text stands in its document (Places). Writing thread only.
  bool NumberOf(std::string_view text, uint32_t* n, size_t place = kNoPlace);
  static constexpr size_t kNoPlace = ~size_t{0};
  // The number of `text` when the table holds it now; false when it does not, though the writing
  // thread may be adding it meanwhile. Any thread; `places` is the caller's own.
  bool Find(std::string_view text, uint32_t* n, Places* places, size_t place) const;
  // Once this is kMostTexts it stays so: a text not found then is never added.
  size_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kBlockTexts = 256;
  // The numbers by text: open addressing over twice as many slots as texts, each slot a text's
  // number plus one (0: empty) beside its hash's high half, since a writer looks up every name
  // and short text of every document it stores. A slot is set once, after its text is in place,
  // so that a lookup on another thread finds either nothing or the whole text.
  static constexpr size_t kSlots = 2 * kMostTexts;
  // Blocks are allocated as the table grows and never move, so a reader's lookup by number
  // needs no lock.
  std::array<std::unique_ptr<std::string[]>, kMostTexts / kBlockTexts> blocks_;
  std::atomic<size_t> size_{0};
  size_t saved_ = 0;  // texts the store holds already
  std::array<std::atomic<uint64_t>, kSlots> slots_{};
  Places at_place_{};  // the writing thread's
  // The slot that holds `text`, or the empty one where it would go; *found is what the slot held
  // when it was read (0: empty).
  size_t SlotOf(std::string_view text, uint64_t hash, uint64_t* found) const;
  // The number of `text` found at `place` last, when that is it.
  bool AtPlace(std::string_view text, const Places& places, size_t place, uint32_t* n) const;
  void Clear();
  void Append(std::string_view text);
};

}  // namespace store
