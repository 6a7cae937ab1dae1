// Builds summary values, tables and entries byte by byte as ZOXReadEntries lays them out, and
// points the console at a string for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/types.h"
#include "report/console.h"
#include "store/text_list.h"
#include "store/timedate.h"

namespace entry_bytes {

inline std::string U16(uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

inline std::string Typed(uint16_t type, const std::string& data) { return U16(type) + data; }
inline std::string Number(double v) {
  std::string data(8, '\0');
  std::memcpy(data.data(), &v, 8);
  return Typed(kTypeNumber, data);
}
inline std::string Text(const std::string& text) { return Typed(kTypeText, text); }
inline std::string List(const std::vector<std::string>& entries) {
  std::string data;
  store::AppendTextList(entries, &data);
  return Typed(kTypeTextList, data);
}
inline std::string Date(int year, int month, int day) {
  store::TimeDateParts parts;
  parts.has_date = true;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  auto bytes = store::EncodeTimeDate(parts);
  EXPECT_TRUE(bytes.has_value());
  return Typed(kTypeTimeDate, std::string(bytes->begin(), bytes->end()));
}
inline std::string BadDate() { return Typed(kTypeTimeDate, std::string(8, '\xFF')); }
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

// Sends the console to `out` while a test runs.
class CapturedConsole : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleUseMemory(&out); }
  void TearDown() override { ConsoleUseStandardOutput(); }
  std::string out;
};

}  // namespace entry_bytes
