#include "store/engine/row_stream.h"

#include <cstring>
#include <new>
#include <system_error>

#include "store/engine/packed_rows.h"

namespace store {
namespace {

// Each block is handed over once it holds this many bytes of rows; enough blocks that the merge
// can run a little ahead of the inserts.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr size_t kBlocks = 4;

}  // namespace

RowStream::RowStream(Source source, bool threaded) : source_(std::move(source)) {
  if (!threaded) return;
  blocks_.resize(kBlocks);
  for (Block& block : blocks_) block.bytes.resize(kBlockBytes);
  try {
    thread_ = std::thread([this] { Produce(); });
  } catch (const std::system_error&) {
    // Without a thread the caller merges the rows itself, one Next at a time.
  }
}

RowStream::~RowStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool RowStream::Fill(Block* block) {
  block->used = 0;
  block->last = false;
  block->error = Error();
  while (block->used < kBlockBytes) {
    const uint8_t* row = nullptr;
    if (Error e = source_(&row)) {
      block->error = e;
      block->last = true;
      return false;
    }
    if (row == nullptr) {
      block->last = true;
      return false;
    }
    const size_t size = PackedSize(row);
    if (block->used + size > block->bytes.size()) block->bytes.resize(block->used + size);
    std::memcpy(block->bytes.data() + block->used, row, size);
    block->used += size;
  }
  return true;
}

void RowStream::Produce() {
  for (size_t b = 0;; b = (b + 1) % blocks_.size()) {
    Block& block = blocks_[b];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !block.ready; });
      if (stopping_) return;
    }
    bool more = false;
    // No exception may leave the thread.
    try {
      more = Fill(&block);
    } catch (const std::bad_alloc&) {
      block.error = Error(kOutOfMemory);
      block.last = true;
    } catch (...) {
      block.error = Error(kInternal, "index build");
      block.last = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block.ready = true;
    }
    changed_.notify_all();
    if (!more) return;
  }
}

Error RowStream::Next(const uint8_t** row) {
  *row = nullptr;
  if (done_) return Error();
  if (!thread_.joinable()) {
    Error e = source_(row);
    if (e || *row == nullptr) {
      *row = nullptr;
      done_ = true;
    }
    return e;
  }
  for (;;) {
    Block& block = blocks_[reading_];
    if (!holding_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return block.ready; });
      holding_ = true;
      at_ = 0;
    }
    if (at_ < block.used) {
      *row = block.bytes.data() + at_;
      at_ += PackedSize(*row);
      return Error();
    }
    if (block.last) {
      done_ = true;
      return block.error;
    }
    // Every row of this block was handed out, and the last one is no longer needed: the block
    // goes back to be filled again.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block.ready = false;
    }
    changed_.notify_all();
    reading_ = (reading_ + 1) % blocks_.size();
    holding_ = false;
  }
}

}  // namespace store
