// Index rows of a bulk build, packed end to end in large blocks instead of two heap strings each:
// a fixed header (view, id, checksum, key and summary sizes; 4 bytes each, in the machine's own
// order) and then the key and summary bytes. Rows are sorted by moving small references, and
// past the memory budget they are written in sorted runs to a temporary file and merged back
// (SortedRuns). This layout lives only in memory and in that file; it is never stored.
//
// A RowArena owns its blocks; a row's address stays valid until Clear or the arena's end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace store {

constexpr size_t kPackedRowHeader = 20;

struct PackedRow {
  uint32_t view = 0;
  uint32_t id = 0;
  uint32_t checksum = 0;
  std::string_view key;
  std::string_view summary;
};

inline uint32_t PackedWord(const uint8_t* row, int index) {
  uint32_t word;
  std::memcpy(&word, row + 4 * index, 4);
  return word;
}
inline size_t PackedSize(const uint8_t* row) {
  return kPackedRowHeader + size_t{PackedWord(row, 3)} + PackedWord(row, 4);
}
inline std::string_view PackedKey(const uint8_t* row) {
  return {reinterpret_cast<const char*>(row) + kPackedRowHeader, PackedWord(row, 3)};
}
inline PackedRow UnpackRow(const uint8_t* row) {
  PackedRow r;
  r.view = PackedWord(row, 0);
  r.id = PackedWord(row, 1);
  r.checksum = PackedWord(row, 2);
  r.key = PackedKey(row);
  r.summary = {r.key.data() + r.key.size(), PackedWord(row, 4)};
  return r;
}

// A row to sort: its view and the first eight bytes of its key (zero-padded, big-endian, so
// that comparing them agrees with comparing the keys) decide most comparisons without touching
// the row.
struct RowRef {
  uint32_t view;
  uint64_t prefix;
  const uint8_t* row;
};

uint64_t KeyPrefix(std::string_view key);

// Index order: by view, then by key bytes.
inline bool RowLess(const RowRef& a, const RowRef& b) {
  if (a.view != b.view) return a.view < b.view;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return PackedKey(a.row) < PackedKey(b.row);
}

// Merges runs of references, each already in index order, into one stream in index order.
class RefMerge {
 public:
  void Add(std::span<const RowRef> run);
  // The next row of all the runs, or null at the end.
  const uint8_t* Next();

 private:
  struct Cursor {
    const RowRef* at;
    const RowRef* end;
  };
  std::vector<Cursor> heap_;  // the cursor with the smallest row on top
  bool started_ = false;
};

class RowArena {
 public:
  // A block of rows, mapped on its own (see packed_rows.cc) and unmapped when dropped.
  class Block {
   public:
    explicit Block(size_t bytes);  // throws std::bad_alloc
    Block(Block&& other) noexcept : data_(other.data_), bytes_(other.bytes_) {
      other.data_ = nullptr;
    }
    Block& operator=(Block&& other) noexcept;
    ~Block();
    uint8_t* data() const { return data_; }
    size_t bytes() const { return bytes_; }

   private:
    uint8_t* data_;
    size_t bytes_;
  };

  // Packs a row; its checksum is computed here, on the thread that made the row.
  RowRef Add(uint32_t view, uint32_t id, std::string_view key, std::string_view summary);
  // Bytes of the blocks held.
  size_t bytes() const { return bytes_; }
  // Drops every row, keeping one block for the next ones.
  void Clear();

 private:
  std::vector<Block> blocks_;
  size_t bytes_ = 0;
  uint8_t* free_ = nullptr;  // in the last block
  size_t room_ = 0;
  size_t last_size_ = 0;  // of the last block
};

}  // namespace store
