#include "store/engine/document_codec.h"

#include <bit>
#include <cstring>

#include "util/coding.h"
#include "util/crc32.h"

namespace store {
namespace {

// Layout: a format byte, a varint item count, then per item a varint name length, the name, a
// kind byte and the value (number: 8-byte little-endian IEEE double; time/date: its 8 bytes;
// text: varint length and bytes; text list: varint count, then per entry varint length and
// bytes). A little-endian CRC-32 of everything before it closes the record.
constexpr uint8_t kFormat = 1;
constexpr size_t kChecksumBytes = 4;

void AppendString(const std::string& s, std::string* out) {
  util::PutVarint64(out, s.size());
  out->append(s);
}

// The bounded reader, and a string as this layout holds one: a varint length and its bytes.
class Reader : public util::Reader {
 public:
  using util::Reader::Reader;
  bool String(std::string* out) {
    uint64_t n;
    std::string_view bytes;
    if (!ReadVarint64(&n) || n > remaining() || !ReadBytes(n, &bytes)) return false;
    out->assign(bytes);
    return true;
  }
};

// Reads a value into *value, every field as the Value factories would leave it, reusing its
// text's and list's buffers.
bool ReadValue(Reader* r, Value* value) {
  uint8_t kind;
  if (!r->ReadByte(&kind)) return false;
  std::string_view bytes;
  value->number = 0;
  value->timedate = {};
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::kNumber: {
      uint64_t bits = 0;
      if (!r->ReadFixed64(&bits)) return false;
      value->kind = ValueKind::kNumber;
      value->number = std::bit_cast<double>(bits);
      value->text.clear();
      value->list.clear();
      return true;
    }
    case ValueKind::kTimeDate: {
      if (!r->ReadBytes(8, &bytes)) return false;
      value->kind = ValueKind::kTimeDate;
      std::memcpy(value->timedate.data(), bytes.data(), 8);
      value->text.clear();
      value->list.clear();
      return true;
    }
    case ValueKind::kText: {
      if (!r->String(&value->text)) return false;
      value->kind = ValueKind::kText;
      value->list.clear();
      return true;
    }
    case ValueKind::kTextList: {
      uint64_t count;
      // Each entry takes at least its length byte, which bounds a damaged count; entries are
      // added as they are read, so memory follows the bytes actually there.
      if (!r->ReadVarint64(&count) || count > r->remaining()) return false;
      std::vector<std::string>& list = value->list;
      size_t n = 0;
      for (uint64_t i = 0; i < count; ++i, ++n) {
        if (n == list.size()) list.emplace_back();
        if (!r->String(&list[n])) return false;
      }
      list.resize(n);
      value->kind = ValueKind::kTextList;
      value->text.clear();
      return true;
    }
  }
  return false;
}

}  // namespace

std::string EncodeDocument(const Document& doc) {
  std::string out;
  EncodeDocument(doc, &out);
  return out;
}

void EncodeDocument(const Document& doc, std::string* into) {
  std::string& out = *into;
  out.clear();
  out.push_back(static_cast<char>(kFormat));
  util::PutVarint64(&out, doc.items.size());
  for (const Item& item : doc.items) {
    AppendString(item.name, &out);
    const Value& v = item.value;
    out.push_back(static_cast<char>(v.kind));
    switch (v.kind) {
      case ValueKind::kNumber: {
        const uint64_t bits = std::bit_cast<uint64_t>(v.number);
        util::PutFixed64(&out, bits);
        break;
      }
      case ValueKind::kTimeDate:
        out.append(reinterpret_cast<const char*>(v.timedate.data()), v.timedate.size());
        break;
      case ValueKind::kText:
        AppendString(v.text, &out);
        break;
      case ValueKind::kTextList:
        util::PutVarint64(&out, v.list.size());
        for (const std::string& entry : v.list) AppendString(entry, &out);
        break;
    }
  }
  const uint32_t crc = util::Crc32(out);
  util::PutFixed32(&out, crc);
}

Error DecodeDocument(std::string_view stored, Document* doc) {
  const Error damaged(kDamaged, "a stored document fails its checks");
  if (stored.size() < 1 + 1 + kChecksumBytes) return damaged;
  const std::string_view body = stored.substr(0, stored.size() - kChecksumBytes);
  if (util::DecodeFixed32(stored.data() + body.size()) != util::Crc32(body)) return damaged;

  Reader r(body);
  uint8_t format;
  uint64_t count;
  if (!r.ReadByte(&format) || format != kFormat) return damaged;
  // Each item takes at least three bytes, which bounds a damaged count.
  if (!r.ReadVarint64(&count) || count > r.remaining()) return damaged;
  std::vector<Item>& items = doc->items;
  size_t n = 0;
  for (uint64_t i = 0; i < count; ++i, ++n) {
    if (n == items.size()) items.emplace_back();
    if (!r.String(&items[n].name) || !ReadValue(&r, &items[n].value)) return damaged;
  }
  items.resize(n);
  if (!r.empty()) return damaged;
  return Error();
}

}  // namespace store
