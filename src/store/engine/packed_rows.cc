#include "store/engine/packed_rows.h"

#include <algorithm>

#include "store/engine/index_rows.h"

namespace store {
namespace {

constexpr size_t kBlockBytes = size_t{4} << 20;

}  // namespace

void RefMerge::Add(std::span<const RowRef> run) {
  if (!run.empty()) heap_.push_back({run.data(), run.data() + run.size()});
}

const uint8_t* RefMerge::Next() {
  auto later = [](const Cursor& a, const Cursor& b) { return RowLess(*b.at, *a.at); };
  if (!started_) {
    std::make_heap(heap_.begin(), heap_.end(), later);
    started_ = true;
  }
  if (heap_.empty()) return nullptr;
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Cursor& top = heap_.back();
  const uint8_t* row = top.at->row;
  if (++top.at == top.end) {
    heap_.pop_back();
  } else {
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  return row;
}

uint64_t KeyPrefix(std::string_view key) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return prefix;
}

RowRef RowArena::Add(uint32_t view, uint32_t id, std::string_view key, std::string_view summary) {
  const size_t size = kPackedRowHeader + key.size() + summary.size();
  if (size > room_) {
    const size_t block = std::max(size, kBlockBytes);
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(block));
    bytes_ += block;
    last_size_ = block;
    free_ = blocks_.back().get();
    room_ = block;
  }
  uint8_t* row = free_;
  const uint32_t header[5] = {view, id, EntryChecksum(id, key, summary),
                              static_cast<uint32_t>(key.size()),
                              static_cast<uint32_t>(summary.size())};
  std::memcpy(row, header, kPackedRowHeader);
  if (!key.empty()) std::memcpy(row + kPackedRowHeader, key.data(), key.size());
  if (!summary.empty()) {
    std::memcpy(row + kPackedRowHeader + key.size(), summary.data(), summary.size());
  }
  free_ += size;
  room_ -= size;
  return RowRef{view, KeyPrefix(key), row};
}

void RowArena::Clear() {
  if (blocks_.empty()) return;
  // The last block is kept only when it is an ordinary one, not one made for a huge row.
  std::unique_ptr<uint8_t[]> kept;
  if (last_size_ == kBlockBytes) kept = std::move(blocks_.back());
  blocks_.clear();
  bytes_ = 0;
  free_ = nullptr;
  room_ = 0;
  if (kept) {
    free_ = kept.get();
    room_ = kBlockBytes;
    bytes_ = kBlockBytes;
    blocks_.push_back(std::move(kept));
  }
}

}  // namespace store
