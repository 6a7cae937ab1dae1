// How fast the report turns summary tables into lines: a typical document entry of a listing (an
// amount, a customer name, a date and time, a two-entry text list) rendered into memory, so the
// figure is the formatting alone; and whole batches of such entries with varied values, as the
// benchmark database holds them, walked and written through the console stream to /dev/null, so
// the figure is the report thread's own cost per entry, whatever the reading costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/types.h"
#include "report/console.h"
#include "report/value_format.h"
#include "report/view_walk.h"
#include "util/text_list.h"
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

std::string DocumentTable(double amount, const std::string& customer, int month, int day, int hour,
                          int minute, int offset_minutes, std::vector<std::string> tags) {
  std::string number(8, '\0');
  std::memcpy(number.data(), &amount, 8);
  store::TimeDateParts when;
  when.has_date = when.has_time = true;
  when.year = 2026, when.month = month, when.day = day, when.hour = hour, when.minute = minute;
  when.offset_minutes = offset_minutes;
  store::TimeDateBytes time = *store::EncodeTimeDate(when);
  std::string list;
  util::AppendTextList(tags, &list);
  std::vector<std::string> values = {
      TypedValue(kTypeNumber, number), TypedValue(kTypeText, customer),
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

std::string TypicalTable() {
  return DocumentTable(48213.57, "Lindqvist", 7, 14, 9, 30, 60, {"wholesale", "export"});
}

// One full batch of document entries with the benchmark generator's spread of values.
std::string VariedBatch(uint32_t* count) {
  const char* const names[] = {"Smith",         "Jones",     "\xC3\x81lvarez", "Novak",
                               "Okafor",        "Lindqvist", "Petrov",         "Tanaka",
                               "M\xC3\xBCller", "Rossi",     "Dubois",         "Kowalski",
                               "Nakamura",      "Silva",     "Haddad",         "Byrne"};
  const char* const tags[] = {"retail", "online", "wholesale", "priority", "export", "repeat"};
  std::mt19937_64 random(3);
  std::string batch;
  *count = 0;
  for (;;) {
    const std::string table =
        DocumentTable(static_cast<double>(random() % 10000000) / 100, names[random() % 16],
                      static_cast<int>(random() % 12) + 1, static_cast<int>(random() % 28) + 1,
                      static_cast<int>(random() % 24), static_cast<int>(random() % 60), 0,
                      {tags[random() % 6], tags[random() % 6]});
    if (batch.size() + 4 + table.size() > 65535) return batch;
    const uint32_t id = *count + 1;
    batch.append(reinterpret_cast<const char*>(&id), 4);
    batch += table;
    ++*count;
  }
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

void BM_PrintBatchToDevNull(benchmark::State& state) {
  uint32_t count = 0;
  const std::string batch = VariedBatch(&count);
  // The console writes to standard output, which the benchmark's own report needs afterwards.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  ConsoleUseStandardOutput();
  for (auto _ : state) {
    if (PrintBatch(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), count) != 0) {
      state.SkipWithError("the batch did not print");
      break;
    }
  }
  ConsoleFlush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  ConsoleUseStandardOutput();
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_PrintBatchToDevNull);

}  // namespace
