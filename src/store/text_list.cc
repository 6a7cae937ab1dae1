/*
 * Writes, checks and reads a list of texts whose lengths all stand ahead of their bytes, so an
 * entry's place is the sum of the lengths before it. TextListAt is not told the buffer's size, so
 * the data must have passed TextListIsValid first.
 */
#include "store/text_list.h"

#include "util/coding.h"

namespace store {
namespace {

uint16_t ReadU16(const uint8_t* p) { return util::DecodeFixed16(p); }
void AppendU16(uint16_t v, std::string* out) { util::PutFixed16(out, v); }

}  // namespace

void AppendTextList(std::span<const std::string> entries, std::string* out) {
  AppendU16(static_cast<uint16_t>(entries.size()), out);
  for (const std::string& e : entries) AppendU16(static_cast<uint16_t>(e.size()), out);
  for (const std::string& e : entries) out->append(e);
}

bool TextListIsValid(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 2) return false;
  const size_t count = ReadU16(p);
  const size_t header = 2 + 2 * count;
  if (data.size() < header) return false;
  size_t total = header;
  for (size_t i = 0; i < count; ++i) total += ReadU16(p + 2 + 2 * i);
  // Equality refuses trailing bytes as well as missing ones.
  return total == data.size();
}

bool TextListAt(const uint8_t* data, uint16_t index, const char** text, uint16_t* length) {
  const uint16_t count = ReadU16(data);
  if (index >= count) return false;
  // For {"ab", "c"} the texts start at 6, and index 1 adds 2 to reach "c" at 8.
  size_t offset = 2 + 2 * static_cast<size_t>(count);
  for (uint16_t i = 0; i < index; ++i) offset += ReadU16(data + 2 + 2 * i);
  *text = reinterpret_cast<const char*>(data + offset);
  *length = ReadU16(data + 2 + 2 * static_cast<size_t>(index));
  return true;
}

}  // namespace store
