#include "store/engine/document_codec.h"

#include <bit>
#include <cmath>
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

// The second encoding: a format byte of 2, a varint item count, then per item its name as a text
// field, a tag byte and the value, closed by the same CRC-32. A text field is a varint r: odd, the
// text numbered r >> 1 in the store's table; even, a text of r >> 1 bytes that follow. Tags:
// kTagNumber and kTagTimeDate as the first encoding's kinds; kTagText a text field; kTagList a
// varint count and as many text fields; kTagDecimal + k (k up to kMostScale) a number equal to a
// zigzag varint m divided by 10^k, both exact in a double, so that the division gives the very
// number stored: bench data's amounts (91350.30) take 4 bytes, not 9.
constexpr uint8_t kSharedFormat = 2;
constexpr uint8_t kTagNumber = 0;
constexpr uint8_t kTagTimeDate = 1;
constexpr uint8_t kTagText = 2;
constexpr uint8_t kTagList = 3;
constexpr uint8_t kTagDecimal = 4;
constexpr int kMostScale = 8;
constexpr double kPowersOfTen[kMostScale + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
// Below 2^53, every integer is exact in a double.
constexpr double kMostExactInteger = 9007199254740992.0;

// The shortest decimal form of `number`: *scale k and *mantissa m with m / 10^k == number, bit
// for bit (so -0, NaN and the infinities have none).
bool DecimalOf(double number, int* scale, int64_t* mantissa) {
  if (!(std::fabs(number) < kMostExactInteger)) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(number);
  for (int k = 0; k <= kMostScale; ++k) {
    const double scaled = number * kPowersOfTen[k];
    if (!(std::fabs(scaled) < kMostExactInteger)) return false;
    const int64_t m = std::llround(scaled);
    if (std::bit_cast<uint64_t>(static_cast<double>(m) / kPowersOfTen[k]) == bits) {
      *scale = k;
      *mantissa = m;
      return true;
    }
  }
  return false;
}

// `*place` counts the document's texts, for the table's Places; `number(text, place, &n)` says
// whether the text goes by number n.
template <typename Numbering>
void AppendField(std::string_view text, Numbering& number, bool shared, size_t* place,
                 std::string* out) {
  uint32_t n = 0;
  if (shared && number(text, (*place)++, &n)) {
    util::PutVarint64(out, (uint64_t{n} << 1) | 1);
    return;
  }
  util::PutVarint64(out, uint64_t{text.size()} << 1);
  out->append(text);
}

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

// A text field of the second encoding.
bool ReadField(Reader* r, const TextTable& texts, std::string* out) {
  uint64_t field = 0;
  if (!r->ReadVarint64(&field)) return false;
  if ((field & 1) != 0) {
    const std::string* text = texts.Text(field >> 1);
    if (text == nullptr) return false;
    out->assign(*text);
    return true;
  }
  std::string_view bytes;
  if ((field >> 1) > r->remaining() || !r->ReadBytes(field >> 1, &bytes)) return false;
  out->assign(bytes);
  return true;
}

bool ReadSharedValue(Reader* r, const TextTable& texts, Value* value) {
  uint8_t tag;
  if (!r->ReadByte(&tag)) return false;
  value->number = 0;
  value->timedate = {};
  switch (tag) {
    case kTagNumber: {
      uint64_t bits = 0;
      if (!r->ReadFixed64(&bits)) return false;
      value->number = std::bit_cast<double>(bits);
      break;
    }
    case kTagTimeDate: {
      std::string_view bytes;
      if (!r->ReadBytes(8, &bytes)) return false;
      std::memcpy(value->timedate.data(), bytes.data(), 8);
      value->kind = ValueKind::kTimeDate;
      value->text.clear();
      value->list.clear();
      return true;
    }
    case kTagText:
      if (!ReadField(r, texts, &value->text)) return false;
      value->kind = ValueKind::kText;
      value->list.clear();
      return true;
    case kTagList: {
      uint64_t count;
      // Each entry takes at least one byte, which bounds a damaged count.
      if (!r->ReadVarint64(&count) || count > r->remaining()) return false;
      std::vector<std::string>& list = value->list;
      size_t n = 0;
      for (uint64_t i = 0; i < count; ++i, ++n) {
        if (n == list.size()) list.emplace_back();
        if (!ReadField(r, texts, &list[n])) return false;
      }
      list.resize(n);
      value->kind = ValueKind::kTextList;
      value->text.clear();
      return true;
    }
    default: {
      if (tag > kTagDecimal + kMostScale) return false;
      uint64_t zigzag = 0;
      if (!r->ReadVarint64(&zigzag)) return false;
      const int64_t m = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
      // Only the encoder's shortest form is sound: any other would encode otherwise again.
      const double number = static_cast<double>(m) / kPowersOfTen[tag - kTagDecimal];
      int scale = 0;
      int64_t mantissa = 0;
      if (!DecimalOf(number, &scale, &mantissa) || scale != tag - kTagDecimal || mantissa != m) {
        return false;
      }
      value->number = number;
      break;
    }
  }
  value->kind = ValueKind::kNumber;
  value->text.clear();
  value->list.clear();
  return true;
}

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

namespace {

template <typename Numbering>
void EncodeShared(const Document& doc, Numbering& texts, std::string* into) {
  std::string& out = *into;
  out.clear();
  out.push_back(static_cast<char>(kSharedFormat));
  size_t place = 0;
  util::PutVarint64(&out, doc.items.size());
  for (const Item& item : doc.items) {
    AppendField(item.name, texts, true, &place, &out);
    const Value& v = item.value;
    switch (v.kind) {
      case ValueKind::kNumber: {
        int scale = 0;
        int64_t m = 0;
        if (DecimalOf(v.number, &scale, &m)) {
          out.push_back(static_cast<char>(kTagDecimal + scale));
          util::PutVarint64(&out, (static_cast<uint64_t>(m) << 1) ^ static_cast<uint64_t>(m >> 63));
        } else {
          out.push_back(static_cast<char>(kTagNumber));
          util::PutFixed64(&out, std::bit_cast<uint64_t>(v.number));
        }
        break;
      }
      case ValueKind::kTimeDate:
        out.push_back(static_cast<char>(kTagTimeDate));
        out.append(reinterpret_cast<const char*>(v.timedate.data()), v.timedate.size());
        break;
      case ValueKind::kText:
        out.push_back(static_cast<char>(kTagText));
        AppendField(v.text, texts, v.text.size() <= TextTable::kMostSharedValueBytes, &place, &out);
        break;
      case ValueKind::kTextList:
        out.push_back(static_cast<char>(kTagList));
        util::PutVarint64(&out, v.list.size());
        for (const std::string& entry : v.list) {
          AppendField(entry, texts, entry.size() <= TextTable::kMostSharedValueBytes, &place, &out);
        }
        break;
    }
  }
  util::PutFixed32(&out, util::Crc32(out));
}

}  // namespace

void EncodeDocument(const Document& doc, TextTable* texts, std::string* into) {
  auto number = [texts](std::string_view text, size_t place, uint32_t* n) {
    return texts->NumberOf(text, n, place);
  };
  EncodeShared(doc, number, into);
}

bool EncodeDocumentFound(const Document& doc, const TextTable& texts, TextTable::Places* places,
                         std::string* into) {
  // A full table stays full: a text it lacks then is spelled out, as the writing thread would.
  const bool full = texts.size() == TextTable::kMostTexts;
  bool missing = false;
  auto number = [&](std::string_view text, size_t place, uint32_t* n) {
    if (texts.Find(text, n, places, place)) return true;
    if (!full) missing = true;
    return false;
  };
  EncodeShared(doc, number, into);
  return !missing;
}

Error DecodeDocument(std::string_view stored, Document* doc) {
  return DecodeDocument(stored, nullptr, doc);
}

Error DecodeDocument(std::string_view stored, const TextTable* texts, Document* doc) {
  const Error damaged(kDamaged, "a stored document fails its checks");
  if (stored.size() < 1 + 1 + kChecksumBytes) return damaged;
  const std::string_view body = stored.substr(0, stored.size() - kChecksumBytes);
  if (util::DecodeFixed32(stored.data() + body.size()) != util::Crc32(body)) return damaged;

  Reader r(body);
  uint8_t format;
  uint64_t count;
  if (!r.ReadByte(&format) || (format != kFormat && format != kSharedFormat)) return damaged;
  if (format == kSharedFormat && texts == nullptr) return damaged;
  // Each item takes at least two bytes, which bounds a damaged count.
  if (!r.ReadVarint64(&count) || count > r.remaining()) return damaged;
  std::vector<Item>& items = doc->items;
  size_t n = 0;
  for (uint64_t i = 0; i < count; ++i, ++n) {
    if (n == items.size()) items.emplace_back();
    const bool read = format == kFormat ? r.String(&items[n].name) && ReadValue(&r, &items[n].value)
                                        : ReadField(&r, *texts, &items[n].name) &&
                                              ReadSharedValue(&r, *texts, &items[n].value);
    if (!read) return damaged;
  }
  items.resize(n);
  if (!r.empty()) return damaged;
  return Error();
}

}  // namespace store
