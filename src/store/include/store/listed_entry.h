// A view's entries as programs take them: a batch that ViewReader::ReadBatch returned, decoded
// into plain values, each entry a category entry (with its level) or a document entry (with its
// number). The values are whole, as stored; nothing is cut for a screen. Pure functions; the
// caller owns what they fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/document.h"
#include "store/error.h"

namespace store {

struct ListedEntry {
  bool category = false;
  int level = 0;    // a category entry's level, 1 for the outermost; 0 for a document entry
  uint32_t id = 0;  // a document entry's document number; 0 for a category entry
  // A document entry's plain columns in order; a category entry's k values for level k, the
  // outer levels' absent and its own last. nullopt stands for an absent value.
  std::vector<std::optional<Value>> values;
};

// Replaces `entries` with the `count` entries of `batch`. kDamaged, and nothing, when an entry
// or its summary does not hold together or the batch holds more or less than `count` entries.
Error DecodeEntries(std::string_view batch, uint32_t count, std::vector<ListedEntry>* entries);

}  // namespace store
