// Summary values, tables and entries byte by byte as the entry buffer lays them out, to build
// test input and to take batches apart again: shared by the store's, the client's and the
// report's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/text_list.h"
#include "store/timedate.h"
#include "util/coding.h"
#include "util/entry_format.h"

namespace entry_bytes {

inline std::string U16(uint16_t v) {
  std::string out;
  util::PutFixed16(&out, v);
  return out;
}
inline std::string U32(uint32_t v) {
  std::string out;
  util::PutFixed32(&out, v);
  return out;
}

inline std::string Typed(uint16_t type, const std::string& data) { return U16(type) + data; }
inline std::string Number(double v) {
  std::string data(8, '\0');
  std::memcpy(data.data(), &v, 8);
  return Typed(util::kEntryTypeNumber, data);
}
inline std::string Text(const std::string& text) { return Typed(util::kEntryTypeText, text); }
inline std::string List(const std::vector<std::string>& entries) {
  std::string data;
  util::AppendTextList(entries, &data);
  return Typed(util::kEntryTypeTextList, data);
}
inline std::string Date(int year, int month, int day) {
  store::TimeDateParts parts;
  parts.has_date = true;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  auto bytes = store::EncodeTimeDate(parts);
  EXPECT_TRUE(bytes.has_value());
  return Typed(util::kEntryTypeTimeDate, std::string(bytes->begin(), bytes->end()));
}
inline std::string BadDate() { return Typed(util::kEntryTypeTimeDate, std::string(8, '\xFF')); }
const std::string kEmpty;  // an empty value: no type code, no data

// A summary table of the given values (kEmpty for an empty one), its lengths as they are.
inline std::string Table(const std::vector<std::string>& values) {
  std::string lengths, data;
  for (const std::string& v : values) {
    lengths += U16(static_cast<uint16_t>(v.size()));
    data += v;
  }
  return U16(static_cast<uint16_t>(4 + lengths.size() + data.size())) +
         U16(static_cast<uint16_t>(values.size())) + lengths + data;
}

inline std::string Entry(uint32_t id, const std::string& table) { return U32(id) + table; }

inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The entries of a batch, each its identifier and summary table, walked by the tables' lengths.
// A batch that does not split into whole entries fails the test.
inline std::vector<std::string> SplitEntries(const std::string& batch) {
  std::vector<std::string> entries;
  size_t at = 0;
  while (at + 8 <= batch.size()) {
    const size_t size = 4 + util::DecodeFixed16(batch.data() + at + 4);
    if (at + size > batch.size()) break;
    entries.push_back(batch.substr(at, size));
    at += size;
  }
  EXPECT_EQ(at, batch.size()) << "a batch that is not whole entries";
  return entries;
}
inline uint32_t EntryId(const std::string& entry) { return util::DecodeFixed32(entry.data()); }
inline std::string EntryTable(const std::string& entry) { return entry.substr(4); }

}  // namespace entry_bytes
