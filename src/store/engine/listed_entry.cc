// Decoding the entry buffer layout (summary_table.h) back into values, for programs that take a
// listing as data rather than as text.
#include "store/listed_entry.h"

#include <bit>
#include <cstring>

#include "util/text_list.h"
#include "util/coding.h"
#include "util/entry_format.h"

namespace store {
namespace {

// A value is a 2-byte type and its data, so a number takes 10 bytes. No bytes at all means no
// value, while a text type with nothing after it is an empty text.
bool DecodeValue(std::string_view bytes, std::optional<Value>* value) {
  if (bytes.empty()) {
    value->reset();
    return true;
  }
  if (bytes.size() < 2) return false;
  const uint16_t type = util::DecodeFixed16(bytes.data());
  const std::string_view data = bytes.substr(2);
  switch (type) {
    case util::kEntryTypeNumber:
      if (data.size() != 8) return false;
      *value = Value::Number(std::bit_cast<double>(util::DecodeFixed64(data.data())));
      return true;
    case util::kEntryTypeTimeDate: {
      if (data.size() != 8) return false;
      TimeDateBytes t;
      std::memcpy(t.data(), data.data(), t.size());
      *value = Value::Time(t);
      return true;
    }
    case util::kEntryTypeText:
      *value = Value::Text(std::string(data));
      return true;
    case util::kEntryTypeTextList: {
      // The list is validated before its count is read and trusted for the allocation below.
      if (!util::TextListIsValid(data)) return false;
      const auto* list = reinterpret_cast<const uint8_t*>(data.data());
      const uint16_t count = util::DecodeFixed16(list);
      std::vector<std::string> entries(count);
      for (uint16_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        uint16_t length = 0;
        if (!util::TextListAt(list, i, &text, &length)) return false;
        entries[i].assign(text, length);
      }
      *value = Value::TextList(std::move(entries));
      return true;
    }
  }
  return false;
}

// Reads an id, the table's length, a count, that many 2-byte value lengths, then the values end to
// end. The table's length includes itself and the count: a number and a missing value give 4 + 2 *
// 2 + 10 = 18, of which 14 bytes remain to be read.
bool DecodeEntry(util::Reader* in, ListedEntry* entry) {
  uint32_t id = 0;
  uint16_t table_length = 0, count = 0;
  if (!in->ReadFixed32(&id) || !in->ReadFixed16(&table_length) || !in->ReadFixed16(&count)) {
    return false;
  }
  const size_t header = 4 + 2 * size_t{count};
  // The first test keeps table_length - 4 from wrapping around and the length array inside the
  // table.
  if (table_length < header || size_t{table_length} - 4 > in->remaining()) return false;
  std::string_view table;
  if (!in->ReadBytes(table_length - 4, &table)) return false;
  std::string_view data = table.substr(2 * size_t{count});
  entry->category = (id & util::kCategoryEntryBit) != 0;
  entry->id = entry->category ? 0 : id;
  // A category's level is its number of columns, its own value being the last: three values make
  // level 3.
  entry->level = entry->category ? count : 0;
  entry->values.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t length = util::DecodeFixed16(table.data() + 2 * size_t{i});
    if (length > data.size() || !DecodeValue(data.substr(0, length), &entry->values[i])) {
      return false;
    }
    // Moves on to the next value; whatever remains after the last one makes the entry damaged.
    data.remove_prefix(length);
  }
  // A category entry holds its own value, and nothing is left over.
  return data.empty() && (!entry->category || count > 0);
}

}  // namespace

// The batch must hold exactly `count` entries. On failure the list is emptied, so the caller never
// sees entries decoded halfway.
Error DecodeEntries(std::string_view batch, uint32_t count, std::vector<ListedEntry>* entries) {
  entries->resize(count);
  util::Reader in(batch);
  for (ListedEntry& entry : *entries) {
    if (!DecodeEntry(&in, &entry)) {
      entries->clear();
      return Error(kDamaged, "an entry of a view");
    }
  }
  if (!in.empty()) {
    entries->clear();
    return Error(kDamaged, "an entry of a view");
  }
  return Error();
}

}  // namespace store
