/*
 * Packs sorted index rows into a blob and walks them back. For writing, AppendGroupRow lays the
 * rows out one after another, and EncodeGroup puts a kind byte, the row count and, for LZ4, the
 * uncompressed size in front. For reading, GroupReader::Open checks that header and fills a
 * reusable buffer, then Next parses one row at a time. Each key is rebuilt from the one before it,
 * so a group can only be read from its start.
 */
#include "store/sqlite/entry_group.h"

#include <lz4.h>

#include <algorithm>

#include "util/coding.h"

namespace store {
namespace {

constexpr uint8_t kRawGroup = 0;
constexpr uint8_t kLz4Group = 1;
// No group is ever this large; a blob claiming more is damaged, not a reason to allocate it.
constexpr uint64_t kMostGroupBytes = uint64_t{1} << 30;

size_t SharedLength(std::string_view a, std::string_view b) {
  const size_t most = std::min(a.size(), b.size());
  size_t n = 0;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

// After "abcd", the key "abxy" is written as shared 2, suffix length 2 and the bytes "xy". A row
// whose key equals `previous` has an empty suffix.
void AppendGroupRow(std::string_view previous, const EntryRow& row, std::string* rows) {
  const size_t shared = SharedLength(previous, row.key);
  util::PutVarint64(rows, shared);
  util::PutVarint64(rows, row.key.size() - shared);
  rows->append(row.key.substr(shared));
  util::PutFixed32(rows, row.checksum);
  util::PutFixed32(rows, row.id);
  util::PutVarint64(rows, row.refs);
  util::PutVarint64(rows, row.summary.size());
  rows->append(row.summary);
}

void EncodeGroup(std::string_view rows, size_t count, std::string* blob) {
  blob->clear();
  const int bound = LZ4_compressBound(static_cast<int>(rows.size()));
  std::string header;
  util::PutVarint64(&header, count);
  util::PutVarint64(&header, rows.size());
  // Room for LZ4's worst case, so that it compresses straight into its final place behind the
  // header; the blob is cut to size afterwards.
  blob->resize(1 + header.size() + static_cast<size_t>(bound));
  const int packed = bound > 0 ? LZ4_compress_default(rows.data(), blob->data() + 1 + header.size(),
                                                      static_cast<int>(rows.size()), bound)
                               : 0;
  // LZ4 must win with its header counted: 40 rows of 6000 bytes have a 3-byte header, so a packed
  // size of 5996 is taken and 5997 is stored raw. A bound or result of 0, LZ4's sign of failure,
  // also falls through to raw.
  if (packed > 0 && static_cast<size_t>(packed) + header.size() < rows.size()) {
    (*blob)[0] = static_cast<char>(kLz4Group);
    std::copy(header.begin(), header.end(), blob->begin() + 1);
    blob->resize(1 + header.size() + static_cast<size_t>(packed));
    return;
  }
  blob->clear();
  blob->push_back(static_cast<char>(kRawGroup));
  util::PutVarint64(blob, count);
  blob->append(rows);
}

bool GroupReader::Open(std::string_view first_key, std::string_view blob) {
  size_ = 0;
  key_.assign(first_key);
  at_ = count_ = yielded_ = 0;
  // Stays set until every check has passed, so that Next yields nothing after a failed Open.
  damaged_ = true;
  util::Reader in(blob);
  uint8_t kind = 0;
  uint64_t count = 0;
  if (!in.ReadByte(&kind) || !in.ReadVarint64(&count) || count == 0 || count > kMostGroupBytes) {
    return false;
  }
  uint64_t size = 0;
  if (kind == kRawGroup) {
    size = in.remaining();
  } else if (kind == kLz4Group) {
    // LZ4 makes no block more than 255 times smaller: a claim past that is damage, and no
    // reason to allocate.
    if (!in.ReadVarint64(&size) || size == 0 || size > kMostGroupBytes ||
        in.remaining() > kMostGroupBytes || size > in.remaining() * 255) {
      return false;
    }
  } else {
    return false;
  }
  // The buffer only grows; size_, not capacity_, marks where the current group's bytes end.
  if (size > capacity_) {
    buffer_.reset(new char[size]);
    capacity_ = size;
  }
  if (kind == kRawGroup) {
    std::copy(in.rest().begin(), in.rest().end(), buffer_.get());
  } else {
    const int got = LZ4_decompress_safe(in.rest().data(), buffer_.get(),
                                        static_cast<int>(in.remaining()), static_cast<int>(size));
    // A block that decodes to fewer bytes than claimed would leave an earlier group's bytes at the
    // buffer's end.
    if (got < 0 || static_cast<uint64_t>(got) != size) return false;
  }
  // Every row takes several bytes.
  if (count > size) return false;
  size_ = size;
  count_ = count;
  damaged_ = false;
  return true;
}

namespace {

// A varint at `p`, before `end`: its value into *v and the byte after it, or null when it runs
// past `end` or past 64 bits. Nearly all of a group's are one byte.
inline const char* Varint(const char* p, const char* end, uint64_t* v) {
  if (p < end && static_cast<uint8_t>(*p) < 0x80) {
    *v = static_cast<uint8_t>(*p);
    return p + 1;
  }
  // Longer varints, and an empty range, take the checked reader; what it has left gives the
  // position after the value.
  util::Reader in(std::string_view(p, static_cast<size_t>(end - p)));
  if (!in.ReadVarint64(v)) return nullptr;
  return end - in.remaining();
}

}  // namespace

bool GroupReader::Next(EntryRow* row) {
  if (damaged_) return false;
  if (yielded_ == count_) {
    // Bytes past the last row are damage too.
    damaged_ = at_ != size_;
    return false;
  }
  const char* p = buffer_.get() + at_;
  const char* const end = buffer_.get() + size_;
  uint64_t shared = 0, suffix = 0, refs = 0, summary = 0;
  // Lengths are compared with the bytes left rather than added to `p` first, since a damaged
  // length could carry the pointer past the buffer.
  if ((p = Varint(p, end, &shared)) == nullptr || shared > key_.size() ||
      (p = Varint(p, end, &suffix)) == nullptr || suffix > static_cast<size_t>(end - p)) {
    damaged_ = true;
    return false;
  }
  const char* const suffix_bytes = p;
  p += suffix;
  if (end - p < 8) {
    damaged_ = true;
    return false;
  }
  row->checksum = util::DecodeFixed32(p);
  row->id = util::DecodeFixed32(p + 4);
  p += 8;
  if ((p = Varint(p, end, &refs)) == nullptr || refs > UINT32_MAX ||
      (p = Varint(p, end, &summary)) == nullptr || summary > static_cast<size_t>(end - p)) {
    damaged_ = true;
    return false;
  }
  // key_ still holds the previous key here, and is changed only once the whole row has parsed:
  // "abcd" cut to 2 and given "xy" becomes "abxy". This is what ends the life of the last row's
  // key view.
  key_.resize(shared);
  key_.append(suffix_bytes, suffix);
  row->key = key_;
  row->summary = std::string_view(p, summary);
  row->refs = static_cast<uint32_t>(refs);
  at_ = static_cast<size_t>(p + summary - buffer_.get());
  ++yielded_;
  return true;
}

bool DecodeGroup(std::string_view first_key, std::string_view blob, std::vector<OwnedRow>* rows,
                 GroupReader* reader_given) {
  GroupReader own;
  GroupReader& reader = reader_given != nullptr ? *reader_given : own;
  if (!reader.Open(first_key, blob)) {
    rows->clear();
    return false;
  }
  // Open has refused a count above the uncompressed size, which bounds this reservation.
  rows->reserve(reader.count());
  EntryRow row;
  size_t n = 0;
  while (reader.Next(&row)) {
    if (n == rows->size()) rows->emplace_back();
    OwnedRow& owned = (*rows)[n++];
    owned.key.assign(row.key);
    owned.id = row.id;
    owned.checksum = row.checksum;
    owned.refs = row.refs;
    owned.summary.assign(row.summary);
  }
  rows->resize(n);
  // Damage midway leaves the rows decoded so far in *rows, so callers must heed the result. The
  // first key is compared because a row sharing only part of first_key would still parse.
  return !reader.damaged() && !rows->empty() && (*rows)[0].key == first_key;
}

// Takes rows `from` up to but not including `to`, at least one. The first is measured against its
// own key, so its suffix is empty and rows[from].key must be kept to open the blob with.
size_t EncodeOwnedGroup(const std::vector<OwnedRow>& rows, size_t from, size_t to,
                        std::string* blob, std::string* packed_given) {
  std::string own;
  std::string& packed = packed_given != nullptr ? *packed_given : own;
  packed.clear();
  std::string_view previous = rows[from].key;
  for (size_t i = from; i < to; ++i) {
    AppendGroupRow(previous, rows[i].view(), &packed);
    previous = rows[i].key;
  }
  EncodeGroup(packed, to - from, blob);
  return packed.size();
}

}  // namespace store
