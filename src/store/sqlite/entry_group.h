// How the grouped layout stores a run of a view's index rows: one blob per group, the rows in key
// order, each key written as the length it shares with the key before it and the bytes after
// that (the first against the group's first key, kept beside the blob), then the checksum, id,
// references and summary, the whole compressed when that makes it smaller. Consecutive keys of a
// view share long prefixes (a whole category, a collation key's start), and a group compresses
// what prefixes leave, so a group takes far less room than its rows one by one. Part of the
// SQLite backend: GroupReader walks a blob without copying its rows, GroupRows holds one decoded
// for rewriting, and EncodeGroup makes a blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend/backend.h"

namespace store {

// A bulk write closes a group once its rows take this many bytes before compression; a rewrite
// splits a group past twice as many, and merges one that falls under a quarter into its
// successor when the two fit in one.
constexpr size_t kGroupTargetBytes = 6 * 1024;

// Appends one row to a group's uncompressed rows; `previous` is the key before it (the group's
// first key for its first row).
void AppendGroupRow(std::string_view previous, const EntryRow& row, std::string* rows);
// The stored blob of `count` rows appended as above.
void EncodeGroup(std::string_view rows, size_t count, std::string* blob);

// Walks the rows of one stored group in key order. Rows it yields point into the reader and stay
// valid until the next call of Open or Next.
class GroupReader {
 public:
  // False when the blob does not decode (damage); the reader is then empty.
  bool Open(std::string_view first_key, std::string_view blob);
  // The next row, or false at the end or at damage (damaged() then says which).
  bool Next(EntryRow* row);
  bool damaged() const { return damaged_; }
  size_t count() const { return count_; }

 private:
  // The rows uncompressed, in a buffer kept from group to group and never cleared first: LZ4 or
  // the copy of a raw group writes every byte that is read.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  std::string key_;  // the key of the last row yielded
  size_t at_ = 0;    // where the next row starts in buffer_
  size_t count_ = 0;
  size_t yielded_ = 0;
  bool damaged_ = false;
};

// One group's rows, owned, for a write that changes them.
struct OwnedRow {
  std::string key;
  uint32_t id = 0;
  uint32_t checksum = 0;
  uint32_t refs = 0;
  std::string summary;
  EntryRow view() const { return {key, id, summary, checksum, refs}; }
};

// Decodes a blob in whole; false when it does not decode. The rows *rows holds already are
// written over, keeping their buffers, and `reader` (when given) is the one to decode with, so
// that a writer going from group to group allocates little.
bool DecodeGroup(std::string_view first_key, std::string_view blob, std::vector<OwnedRow>* rows,
                 GroupReader* reader = nullptr);
// The blob of `rows` (at least one), and the bytes they take uncompressed; `packed` (when given)
// is where their uncompressed bytes are laid out.
size_t EncodeOwnedGroup(const std::vector<OwnedRow>& rows, size_t from, size_t to,
                        std::string* blob, std::string* packed = nullptr);

}  // namespace store
