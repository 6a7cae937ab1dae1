// The collation keys of short texts a Collator met, by text: the texts of a column are mostly few
// and repeated (regions, names, tags), and making the key of one costs far more than looking it
// up. An open-addressing table of slots over one buffer holding each text and its key end to end,
// so that a lookup hashes the text once and reads one slot and one stretch of that buffer, and
// keeping a key allocates nothing once the buffer has grown. When the buffer would pass its
// bound, everything kept is dropped and kept anew. Owned by one Collator, used by its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace store {

class KeptKeys {
 public:
  // Texts and keys of at most `most_bytes` together are kept.
  explicit KeptKeys(size_t most_bytes) : most_bytes_(most_bytes) {}

  // The key kept for `text`, or false.
  bool Find(std::string_view text, std::string_view* key) const;
  // Keeps `key` for `text`, which Find does not have.
  void Keep(std::string_view text, std::string_view key);

  static uint64_t Hash(std::string_view text);

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    uint32_t at = 0;    // the text's offset in bytes_, its key right after it
    uint32_t text_size = 0;
    uint32_t key_size = 0;
  };
  // The slot of `text` (hash `hash`), or the empty one where it would go.
  size_t SlotOf(std::string_view text, uint64_t hash) const;
  void Grow();

  const size_t most_bytes_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  size_t used_ = 0;
  std::string bytes_;
};

}  // namespace store
