#include "store/engine/view_record.h"

#include <cstdint>

#include "util/coding.h"
#include "util/crc32.h"

namespace store {
namespace {

// Layout: version byte, then name, aliases, conditions and columns, each string as a 32-bit
// length and its bytes, each list as a 32-bit count; a 32-bit CRC of everything before it ends
// the record. Integers little-endian. A condition is its item and text; in version 2 then its
// comparison and a flags byte (kTextOnly). Version 2 is written only for a view whose selection
// compares more than texts for equality, so that every other record keeps the bytes of version
// 1, which earlier versions read.
constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kComparingRecordVersion = 2;
constexpr uint8_t kTextOnly = 1;
constexpr uint8_t kCategorized = 1;
constexpr uint8_t kDescending = 2;

void PutString(std::string_view s, std::string* out) {
  util::PutFixed32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

// The bounded reader, with strings and counts as this layout holds them.
class Reader : public util::Reader {
 public:
  using util::Reader::Reader;
  bool String(std::string* s) {
    uint32_t n;
    std::string_view bytes;
    if (!ReadFixed32(&n) || !ReadBytes(n, &bytes)) return false;
    s->assign(bytes);
    return true;
  }
  // A count no larger than the bytes left could hold, so a damaged count allocates nothing huge.
  bool Count(uint32_t* n) { return ReadFixed32(n) && *n <= remaining(); }
};

}  // namespace

std::string EncodeViewRecord(const ViewDefinition& view) {
  std::string out;
  const bool comparing = view.ComparesValues();
  out.push_back(static_cast<char>(comparing ? kComparingRecordVersion : kRecordVersion));
  PutString(view.name, &out);
  util::PutFixed32(&out, static_cast<uint32_t>(view.aliases.size()));
  for (const std::string& alias : view.aliases) PutString(alias, &out);
  util::PutFixed32(&out, static_cast<uint32_t>(view.selection.size()));
  for (const Condition& c : view.selection) {
    PutString(c.item, &out);
    PutString(c.text, &out);
    if (comparing) {
      out.push_back(static_cast<char>(c.op));
      out.push_back(static_cast<char>(c.text_only ? kTextOnly : 0));
    }
  }
  util::PutFixed32(&out, static_cast<uint32_t>(view.columns.size()));
  for (const Column& c : view.columns) {
    PutString(c.item, &out);
    out.push_back(
        static_cast<char>((c.categorized ? kCategorized : 0) | (c.descending ? kDescending : 0)));
  }
  util::PutFixed32(&out, util::Crc32(out));
  return out;
}

Error DecodeViewRecord(std::string_view record, ViewDefinition* view) {
  const Error damaged(kDamaged, "a stored view definition");
  if (record.size() < 5) return damaged;
  std::string_view body = record.substr(0, record.size() - 4);
  uint32_t stored_crc;
  Reader tail(record.substr(record.size() - 4));
  if (!tail.ReadFixed32(&stored_crc) || stored_crc != util::Crc32(body)) return damaged;

  Reader in(body);
  ViewDefinition v;
  uint8_t version;
  uint32_t n;
  if (!in.ReadByte(&version) || (version != kRecordVersion && version != kComparingRecordVersion) ||
      !in.String(&v.name)) {
    return damaged;
  }
  if (!in.Count(&n)) return damaged;
  v.aliases.resize(n);
  for (std::string& alias : v.aliases) {
    if (!in.String(&alias)) return damaged;
  }
  if (!in.Count(&n)) return damaged;
  v.selection.resize(n);
  for (Condition& c : v.selection) {
    if (!in.String(&c.item) || !in.String(&c.text)) return damaged;
    if (version == kComparingRecordVersion) {
      uint8_t op, flags;
      if (!in.ReadByte(&op) || op > static_cast<uint8_t>(Comparison::kGreaterEqual) ||
          !in.ReadByte(&flags) || (flags & ~kTextOnly) != 0) {
        return damaged;
      }
      c.op = static_cast<Comparison>(op);
      c.text_only = (flags & kTextOnly) != 0;
    }
  }
  if (!in.Count(&n)) return damaged;
  v.columns.resize(n);
  for (Column& c : v.columns) {
    uint8_t flags;
    if (!in.String(&c.item) || !in.ReadByte(&flags)) return damaged;
    c.categorized = (flags & kCategorized) != 0;
    c.descending = (flags & kDescending) != 0;
  }
  if (!in.empty()) return damaged;
  *view = std::move(v);
  return Error();
}

}  // namespace store
