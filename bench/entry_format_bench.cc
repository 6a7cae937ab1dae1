// How fast the report turns one summary table into its line: a typical document entry of a
// listing (an amount, a customer name, a date and time, a two-entry text list) rendered into
// memory, so the figure is the formatting alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/types.h"
#include "report/console.h"
#include "report/value_format.h"
#include "store/text_list.h"
#include "store/timedate.h"

namespace {

void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

std::string TypedValue(uint16_t type, const std::string& data) {
  std::string value;
  PutU16(&value, type);
  return value + data;
}

std::string TypicalTable() {
  double amount = 48213.57;
  std::string number(8, '\0');
  std::memcpy(number.data(), &amount, 8);
  store::TimeDateParts when;
  when.has_date = when.has_time = true;
  when.year = 2026, when.month = 7, when.day = 14, when.hour = 9, when.minute = 30;
  when.offset_minutes = 60;
  store::TimeDateBytes time = *store::EncodeTimeDate(when);
  std::string list;
  std::vector<std::string> tags = {"wholesale", "export"};
  store::AppendTextList(tags, &list);
  std::vector<std::string> values = {
      TypedValue(kTypeNumber, number), TypedValue(kTypeText, "Lindqvist"),
      TypedValue(kTypeTimeDate, std::string(time.begin(), time.end())),
      TypedValue(kTypeTextList, list)};
  std::string table;
  size_t length = 4 + 2 * values.size();
  for (const std::string& v : values) length += v.size();
  PutU16(&table, static_cast<uint16_t>(length));
  PutU16(&table, static_cast<uint16_t>(values.size()));
  for (const std::string& v : values) PutU16(&table, static_cast<uint16_t>(v.size()));
  for (const std::string& v : values) table += v;
  return table;
}

void BM_PrintTypicalEntry(benchmark::State& state) {
  const std::string table = TypicalTable();
  std::string sink;
  sink.reserve(1 << 16);
  ConsoleUseMemory(&sink);
  for (auto _ : state) {
    sink.clear();
    if (PrintEntryValues(reinterpret_cast<const uint8_t*>(table.data())) != 0) {
      state.SkipWithError("the entry did not print");
      break;
    }
    benchmark::DoNotOptimize(sink.data());
  }
  ConsoleUseStandardOutput();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PrintTypicalEntry);

}  // namespace
