#include "store/engine/row_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace store {
namespace {

// Runs this short are sorted by comparing their keys' bytes: finding the next piece of each
// costs more than the few comparisons.
constexpr size_t kShortRun = 16;

// The eight bytes of `key` from `depth` on, zero-padded and big-endian, so that comparing them
// agrees with comparing those bytes.
uint64_t PieceAt(std::string_view key, size_t depth) {
  if (depth >= key.size()) return 0;
  return KeyPrefix(key.substr(depth));
}

// How many bytes from `depth` on every key of `run` shares with the first.
size_t SharedFrom(std::span<const RowRef> run, size_t depth) {
  const std::string_view first = PackedKey(run[0].row);
  size_t shared = first.size() - depth;
  for (size_t i = 1; i < run.size() && shared > 0; ++i) {
    const std::string_view key = PackedKey(run[i].row);
    const size_t most = std::min(shared, key.size() - depth);
    const char* a = key.data() + depth;
    const char* b = first.data() + depth;
    size_t n = 0;
    for (; n + 8 <= most; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) break;
    }
    while (n < most && a[n] == b[n]) ++n;
    shared = n;
  }
  return shared;
}

// A run of rows whose keys all hold the same bytes before `depth`, and at least that many.
struct Run {
  size_t begin;
  size_t end;
  size_t depth;
};

}  // namespace

// Within a run each reference's prefix holds the key's piece at the run's depth and its view
// holds how many of the key's bytes that piece holds, nine for "more than eight": ordering by the
// two orders the keys, since a key that ends inside the piece is a prefix of every longer key with
// the same padded piece. Pieces tie only for keys that share the piece's eight bytes and go on, a
// run one piece deeper. The views and prefixes are put back once a top-level run is sorted.
void SortRows(std::span<RowRef> rows) {
  std::sort(rows.begin(), rows.end(), [](const RowRef& a, const RowRef& b) {
    return a.view != b.view ? a.view < b.view : a.prefix < b.prefix;
  });
  std::vector<Run> pending;
  for (size_t top = 0; top < rows.size();) {
    size_t top_end = top + 1;
    while (top_end < rows.size() && rows[top_end].view == rows[top].view &&
           rows[top_end].prefix == rows[top].prefix) {
      ++top_end;
    }
    if (top_end - top > 1) {
      const uint32_t view = rows[top].view;
      const uint64_t prefix = rows[top].prefix;
      pending.push_back({top, top_end, 0});
      while (!pending.empty()) {
        const Run run = pending.back();
        pending.pop_back();
        const std::span<RowRef> part = rows.subspan(run.begin, run.end - run.begin);
        if (part.size() <= kShortRun) {
          std::sort(part.begin(), part.end(), [&](const RowRef& a, const RowRef& b) {
            return PackedKey(a.row).substr(run.depth) < PackedKey(b.row).substr(run.depth);
          });
          continue;
        }
        const size_t depth = run.depth + SharedFrom(part, run.depth);
        for (RowRef& ref : part) {
          const std::string_view key = PackedKey(ref.row);
          ref.prefix = PieceAt(key, depth);
          ref.view = static_cast<uint32_t>(std::min<size_t>(key.size() - depth, 9));
        }
        std::sort(part.begin(), part.end(), [](const RowRef& a, const RowRef& b) {
          return a.prefix != b.prefix ? a.prefix < b.prefix : a.view < b.view;
        });
        for (size_t i = 0; i < part.size();) {
          size_t j = i + 1;
          while (j < part.size() && part[j].prefix == part[i].prefix &&
                 part[j].view == part[i].view) {
            ++j;
          }
          // Keys that end inside the piece and tie are equal; longer ones go on.
          if (j - i > 1 && part[i].view == 9) {
            pending.push_back({run.begin + i, run.begin + j, depth + 8});
          }
          i = j;
        }
      }
      for (size_t i = top; i < top_end; ++i) {
        rows[i].view = view;
        rows[i].prefix = prefix;
      }
    }
    top = top_end;
  }
}

}  // namespace store
