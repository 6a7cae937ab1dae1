#include "store/engine/document_codec.h"

#include <bit>
#include <cstring>

#include "store/crc32.h"

namespace store {
namespace {

// Layout: a format byte, a varint item count, then per item a varint name length, the name, a
// kind byte and the value (number: 8-byte little-endian IEEE double; time/date: its 8 bytes;
// text: varint length and bytes; text list: varint count, then per entry varint length and
// bytes). A little-endian CRC-32 of everything before it closes the record.
constexpr uint8_t kFormat = 1;
constexpr size_t kChecksumBytes = 4;

void AppendVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void AppendString(const std::string& s, std::string* out) {
  AppendVarint(s.size(), out);
  out->append(s);
}

// Reads from a bounded span; every read checks what is left first.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool Byte(uint8_t* v) {
    if (data_.empty()) return false;
    *v = static_cast<uint8_t>(data_[0]);
    data_.remove_prefix(1);
    return true;
  }
  bool Varint(uint64_t* v) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b;
      if (!Byte(&b)) return false;
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        *v = result;
        return true;
      }
    }
    return false;
  }
  bool Bytes(size_t n, std::string_view* out) {
    if (data_.size() < n) return false;
    *out = data_.substr(0, n);
    data_.remove_prefix(n);
    return true;
  }
  bool String(std::string* out) {
    uint64_t n;
    std::string_view bytes;
    if (!Varint(&n) || n > data_.size() || !Bytes(n, &bytes)) return false;
    out->assign(bytes);
    return true;
  }
  bool AtEnd() const { return data_.empty(); }
  size_t left() const { return data_.size(); }

 private:
  std::string_view data_;
};

bool ReadValue(Reader* r, Value* value) {
  uint8_t kind;
  if (!r->Byte(&kind)) return false;
  std::string_view bytes;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::kNumber: {
      if (!r->Bytes(8, &bytes)) return false;
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(bytes[i]);
      *value = Value::Number(std::bit_cast<double>(bits));
      return true;
    }
    case ValueKind::kTimeDate: {
      if (!r->Bytes(8, &bytes)) return false;
      TimeDateBytes t;
      std::memcpy(t.data(), bytes.data(), 8);
      *value = Value::Time(t);
      return true;
    }
    case ValueKind::kText: {
      std::string text;
      if (!r->String(&text)) return false;
      *value = Value::Text(std::move(text));
      return true;
    }
    case ValueKind::kTextList: {
      uint64_t count;
      // Each entry takes at least its length byte, which bounds a damaged count; entries are
      // added as they are read, so memory follows the bytes actually there.
      if (!r->Varint(&count) || count > r->left()) return false;
      std::vector<std::string> list;
      for (uint64_t i = 0; i < count; ++i) {
        std::string entry;
        if (!r->String(&entry)) return false;
        list.push_back(std::move(entry));
      }
      *value = Value::TextList(std::move(list));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string EncodeDocument(const Document& doc) {
  std::string out;
  out.push_back(static_cast<char>(kFormat));
  AppendVarint(doc.items.size(), &out);
  for (const Item& item : doc.items) {
    AppendString(item.name, &out);
    const Value& v = item.value;
    out.push_back(static_cast<char>(v.kind));
    switch (v.kind) {
      case ValueKind::kNumber: {
        const uint64_t bits = std::bit_cast<uint64_t>(v.number);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
        break;
      }
      case ValueKind::kTimeDate:
        out.append(reinterpret_cast<const char*>(v.timedate.data()), v.timedate.size());
        break;
      case ValueKind::kText:
        AppendString(v.text, &out);
        break;
      case ValueKind::kTextList:
        AppendVarint(v.list.size(), &out);
        for (const std::string& entry : v.list) AppendString(entry, &out);
        break;
    }
  }
  const uint32_t crc = Crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
  return out;
}

Error DecodeDocument(std::string_view stored, Document* doc) {
  const Error damaged(kDamaged, "a stored document fails its checks");
  if (stored.size() < 1 + 1 + kChecksumBytes) return damaged;
  const std::string_view body = stored.substr(0, stored.size() - kChecksumBytes);
  uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | static_cast<uint8_t>(stored[body.size() + i]);
  if (crc != Crc32(body)) return damaged;

  Reader r(body);
  uint8_t format;
  uint64_t count;
  if (!r.Byte(&format) || format != kFormat) return damaged;
  // Each item takes at least three bytes, which bounds a damaged count.
  if (!r.Varint(&count) || count > r.left()) return damaged;
  std::vector<Item> items;
  for (uint64_t i = 0; i < count; ++i) {
    Item item;
    if (!r.String(&item.name) || !ReadValue(&r, &item.value)) return damaged;
    items.push_back(std::move(item));
  }
  if (!r.AtEnd()) return damaged;
  doc->items = std::move(items);
  return Error();
}

}  // namespace store
