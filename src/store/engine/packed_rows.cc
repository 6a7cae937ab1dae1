#include "store/engine/packed_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#include "store/engine/index_rows.h"

namespace store {
namespace {

constexpr size_t kBlockBytes = size_t{4} << 20;
// The kernel's large page on the processors built for. The pool's threads fill their blocks all
// at once: in small pages each takes a fault, a zeroed page and a trip through the kernel's page
// lists every 4 KiB, while a block on large-page boundaries, advised as such, takes one a 2 MiB.
// The blocks are mapped on their own rather than taken from malloc, which kept freed blocks of
// this alignment without reusing them (a build of 10,000,000 documents held 1.5 GiB), so that a
// block dropped goes back to the system at once.
constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

RowArena::Block::Block(size_t bytes) : bytes_((bytes + kLargePage - 1) / kLargePage * kLargePage) {
  // Mapped a large page longer than asked, and cut down to the stretch on its boundaries.
  const size_t mapped = bytes_ + kLargePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  if (const uintptr_t end = start + mapped; end > aligned + bytes_) {
    munmap(reinterpret_cast<void*>(aligned + bytes_), end - (aligned + bytes_));
  }
  data_ = reinterpret_cast<uint8_t*>(aligned);
  // Only advice: without large pages the block works the same, in small ones.
  madvise(data_, bytes_, MADV_HUGEPAGE);
}

RowArena::Block& RowArena::Block::operator=(Block&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(bytes_, other.bytes_);
  return *this;
}

RowArena::Block::~Block() {
  if (data_ != nullptr) munmap(data_, bytes_);
}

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
    blocks_.emplace_back(std::max(size, kBlockBytes));
    const size_t block = blocks_.back().bytes();
    bytes_ += block;
    last_size_ = block;
    free_ = blocks_.back().data();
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
  const bool keep = last_size_ == kBlockBytes;
  if (keep) std::swap(blocks_.front(), blocks_.back());
  blocks_.erase(blocks_.begin() + (keep ? 1 : 0), blocks_.end());
  bytes_ = keep ? kBlockBytes : 0;
  free_ = keep ? blocks_.front().data() : nullptr;
  room_ = keep ? kBlockBytes : 0;
}

}  // namespace store
