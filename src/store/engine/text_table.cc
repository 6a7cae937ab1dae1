#include "store/engine/text_table.h"

#include <algorithm>
#include <vector>

#include "store/backend/backend.h"
#include "util/coding.h"
#include "util/crc32.h"

namespace store {
namespace {

// Each block of the table is one metadata value: its texts' count, each text after its length
// (varints), and a little-endian CRC-32 of what comes before it.
std::string BlockName(size_t block) { return "texts." + std::to_string(block); }

}  // namespace

TextTable::TextTable() = default;
TextTable::~TextTable() = default;

void TextTable::Clear() {
  size_.store(0, std::memory_order_release);
  saved_ = 0;
  numbers_.clear();
}

void TextTable::Append(std::string_view text) {
  const size_t n = size_.load(std::memory_order_relaxed);
  std::unique_ptr<std::string[]>& block = blocks_[n / kBlockTexts];
  if (block == nullptr) block = std::make_unique<std::string[]>(kBlockTexts);
  block[n % kBlockTexts].assign(text);
  numbers_.emplace(std::string(text), static_cast<uint32_t>(n));
  size_.store(n + 1, std::memory_order_release);
}

Error TextTable::Load(Backend* backend) {
  Clear();
  std::string value;
  for (size_t block = 0; block < blocks_.size(); ++block) {
    bool found = false;
    if (Error e = backend->GetMeta(BlockName(block), &value, &found)) return e;
    if (!found) break;
    const Error damaged(
        kDamaged, "the table of texts the documents share (part " + std::to_string(block) + ")");
    if (value.size() < 4) return damaged;
    const std::string_view body(value.data(), value.size() - 4);
    if (util::DecodeFixed32(value.data() + body.size()) != util::Crc32(body)) return damaged;
    util::Reader in(body);
    uint64_t count = 0;
    if (!in.ReadVarint64(&count) || count == 0 || count > kBlockTexts) return damaged;
    // Taken in whole or not at: every text is there once, and only the last block is short.
    std::vector<std::string_view> texts;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t length = 0;
      std::string_view text;
      if (!in.ReadVarint64(&length) || length > in.remaining() || !in.ReadBytes(length, &text)) {
        return damaged;
      }
      texts.push_back(text);
    }
    if (!in.empty()) return damaged;
    const size_t before = size();
    for (std::string_view text : texts) {
      if (numbers_.find(text) != numbers_.end()) {
        while (size() > before) Unappend();
        return damaged;
      }
      Append(text);
    }
    saved_ = size();
    if (count < kBlockTexts) break;
  }
  return Error();
}

Error TextTable::Save(Backend* backend) {
  const size_t n = size();
  if (n == saved_) return Error();
  std::string value;
  for (size_t block = saved_ / kBlockTexts; block * kBlockTexts < n; ++block) {
    const size_t end = std::min(n, (block + 1) * kBlockTexts);
    value.clear();
    util::PutVarint64(&value, end - block * kBlockTexts);
    for (size_t i = block * kBlockTexts; i < end; ++i) {
      const std::string& text = blocks_[block][i % kBlockTexts];
      util::PutVarint64(&value, text.size());
      value.append(text);
    }
    util::PutFixed32(&value, util::Crc32(value));
    if (Error e = backend->SetMeta(BlockName(block), value)) return e;
  }
  saved_ = n;
  return Error();
}

void TextTable::Unappend() {
  const size_t n = size_.load(std::memory_order_relaxed) - 1;
  numbers_.erase(blocks_[n / kBlockTexts][n % kBlockTexts]);
  size_.store(n, std::memory_order_release);
}

const std::string* TextTable::Text(uint64_t n) const {
  if (n >= size()) return nullptr;
  return &blocks_[n / kBlockTexts][n % kBlockTexts];
}

bool TextTable::NumberOf(std::string_view text, uint32_t* n) {
  auto found = numbers_.find(text);
  if (found != numbers_.end()) {
    *n = found->second;
    return true;
  }
  if (size() == kMostTexts) return false;
  *n = static_cast<uint32_t>(size());
  Append(text);
  return true;
}

}  // namespace store
