#include "store/engine/view_record.h"

#include <cstdint>

#include "store/crc32.h"

namespace store {
namespace {

// Layout: version byte, then name, aliases, conditions and columns, each string as a 32-bit
// length and its bytes, each list as a 32-bit count; a 32-bit CRC of everything before it ends
// the record. Integers little-endian.
constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kCategorized = 1;
constexpr uint8_t kDescending = 2;

void PutU32(uint32_t v, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutString(std::string_view s, std::string* out) {
  PutU32(static_cast<uint32_t>(s.size()), out);
  out->append(s);
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(uint8_t* v) {
    if (in_.empty()) return false;
    *v = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool U32(uint32_t* v) {
    if (in_.size() < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= uint32_t{static_cast<uint8_t>(in_[i])} << (8 * i);
    in_.remove_prefix(4);
    return true;
  }
  bool String(std::string* s) {
    uint32_t n;
    if (!U32(&n) || n > in_.size()) return false;
    s->assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  // A count no larger than the bytes left could hold, so a damaged count allocates nothing huge.
  bool Count(uint32_t* n) { return U32(n) && *n <= in_.size(); }
  bool AtEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

std::string EncodeViewRecord(const ViewDefinition& view) {
  std::string out;
  out.push_back(static_cast<char>(kRecordVersion));
  PutString(view.name, &out);
  PutU32(static_cast<uint32_t>(view.aliases.size()), &out);
  for (const std::string& alias : view.aliases) PutString(alias, &out);
  PutU32(static_cast<uint32_t>(view.selection.size()), &out);
  for (const Condition& c : view.selection) {
    PutString(c.item, &out);
    PutString(c.text, &out);
  }
  PutU32(static_cast<uint32_t>(view.columns.size()), &out);
  for (const Column& c : view.columns) {
    PutString(c.item, &out);
    out.push_back(
        static_cast<char>((c.categorized ? kCategorized : 0) | (c.descending ? kDescending : 0)));
  }
  PutU32(Crc32(out), &out);
  return out;
}

Error DecodeViewRecord(std::string_view record, ViewDefinition* view) {
  const Error damaged(kDamaged, "a stored view definition");
  if (record.size() < 5) return damaged;
  std::string_view body = record.substr(0, record.size() - 4);
  uint32_t stored_crc;
  Reader tail(record.substr(record.size() - 4));
  if (!tail.U32(&stored_crc) || stored_crc != Crc32(body)) return damaged;

  Reader in(body);
  ViewDefinition v;
  uint8_t version;
  uint32_t n;
  if (!in.U8(&version) || version != kRecordVersion || !in.String(&v.name)) return damaged;
  if (!in.Count(&n)) return damaged;
  v.aliases.resize(n);
  for (std::string& alias : v.aliases) {
    if (!in.String(&alias)) return damaged;
  }
  if (!in.Count(&n)) return damaged;
  v.selection.resize(n);
  for (Condition& c : v.selection) {
    if (!in.String(&c.item) || !in.String(&c.text)) return damaged;
  }
  if (!in.Count(&n)) return damaged;
  v.columns.resize(n);
  for (Column& c : v.columns) {
    uint8_t flags;
    if (!in.String(&c.item) || !in.U8(&flags)) return damaged;
    c.categorized = (flags & kCategorized) != 0;
    c.descending = (flags & kDescending) != 0;
  }
  if (!in.AtEnd()) return damaged;
  *view = std::move(v);
  return Error();
}

}  // namespace store
