/*
 * Packs column values into one table with their lengths in front, shortening texts and lists when
 * the whole would be too big. BuildSummaryTable sums the encoded lengths with FullLength, asks
 * CommonLimit for a shared cap only when the variable values exceed their budget, then appends
 * each value through AppendValue and fills in the lengths reserved at the front. FullLength and
 * AppendValue must agree byte for byte, or the sizes planned are not the sizes written.
 */
#include "store/engine/summary_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "util/coding.h"
#include "util/text_list.h"
#include "util/utf8.h"

namespace store {
namespace {

constexpr size_t kTypeBytes = 2;
constexpr size_t kMaxListEntries = 0xFFFF;

void AppendU16(size_t v, std::string* out) { util::PutFixed16(out, static_cast<uint16_t>(v)); }

bool IsVariable(const Value* v) {
  return v != nullptr && (v->kind == ValueKind::kText || v->kind == ValueKind::kTextList);
}

// The encoded length of a value before any cut (capped where it could overflow nothing useful).
size_t FullLength(const Value* v) {
  if (v == nullptr) return 0;
  switch (v->kind) {
    case ValueKind::kNumber:
    case ValueKind::kTimeDate:
      return kTypeBytes + 8;
    case ValueKind::kText:
      return kTypeBytes + v->text.size();
    case ValueKind::kTextList: {
      // Two bytes hold the entry count and two more precede each entry as its length, so a list of
      // "ab" and "c" takes 2 + 2 + 4 + 3 = 11.
      size_t n = kTypeBytes + 2;
      for (const std::string& e : v->list) n += 2 + e.size();
      return n;
    }
  }
  return 0;
}

// Appends the value, type code first, in at most `limit` bytes (only texts and lists get cut).
void AppendValue(const Value& v, size_t limit, std::string* out) {
  switch (v.kind) {
    case ValueKind::kNumber: {
      AppendU16(kSummaryNumber, out);
      const uint64_t bits = std::bit_cast<uint64_t>(v.number);
      util::PutFixed64(out, bits);
      return;
    }
    case ValueKind::kTimeDate:
      AppendU16(kSummaryTimeDate, out);
      out->append(reinterpret_cast<const char*>(v.timedate.data()), v.timedate.size());
      return;
    case ValueKind::kText:
      AppendU16(kSummaryText, out);
      out->append(util::CutAtUtf8Boundary(v.text, limit > kTypeBytes ? limit - kTypeBytes : 0));
      return;
    case ValueKind::kTextList: {
      AppendU16(kSummaryTextList, out);
      if (limit >= FullLength(&v) && v.list.size() <= kMaxListEntries) {
        util::AppendTextList(v.list, out);  // nothing to cut
        return;
      }
      std::vector<std::string> kept;
      // With limit 13, a list of "abcd" and "efgh" has room 9: the first entry takes 6, and the 3
      // left hold a length and "e".
      size_t room = limit > kTypeBytes + 2 ? limit - kTypeBytes - 2 : 0;
      for (const std::string& entry : v.list) {
        if (kept.size() == kMaxListEntries || room < 2) break;
        if (2 + entry.size() <= room) {
          kept.push_back(entry);
          room -= 2 + entry.size();
          continue;
        }
        const std::string_view cut = util::CutAtUtf8Boundary(entry, room - 2);
        if (!cut.empty()) kept.emplace_back(cut);
        // Stopping at the first entry that does not fit keeps the result a beginning of the list,
        // even when a later entry would be short enough.
        break;
      }
      util::AppendTextList(kept, out);
      return;
    }
  }
}

// The largest per-value limit under which the variable values fit `budget` together.
size_t CommonLimit(const std::vector<size_t>& lengths, size_t budget) {
  size_t low = 0, high = 0;
  for (size_t n : lengths) high = std::max(high, n);
  auto total = [&](size_t limit) {
    size_t sum = 0;
    for (size_t n : lengths) sum += std::min(n, limit);
    return sum;
  };
  if (total(high) <= budget) return high;
  // Throughout the search low fits the budget and high does not. Lengths 10, 50 and 100 with
  // budget 100 give 45, since 10 + 45 + 45 = 100, while a limit of 46 makes 102.
  while (low + 1 < high) {
    const size_t mid = low + (high - low) / 2;
    (total(mid) <= budget ? low : high) = mid;
  }
  return low;
}

}  // namespace

std::string BuildSummaryTable(std::span<const Value* const> values, size_t max_bytes) {
  std::string table;
  BuildSummaryTable(values, max_bytes, &table);
  return table;
}

void BuildSummaryTable(std::span<const Value* const> values, size_t max_bytes, std::string* out) {
  size_t fixed = 4 + 2 * values.size();
  size_t variable_total = 0;
  for (const Value* v : values) (IsVariable(v) ? variable_total : fixed) += FullLength(v);
  // As long as max_bytes covers 4 + 12 per value, at least 10 bytes remain here for each variable
  // value, so the limit never falls below 10 and a type code and list count always fit.
  const size_t budget = max_bytes > fixed ? max_bytes - fixed : 0;
  // Nearly always everything fits, and no value is cut.
  size_t limit = SIZE_MAX;
  if (variable_total > budget) {
    std::vector<size_t> variable;
    for (const Value* v : values) {
      if (IsVariable(v)) variable.push_back(FullLength(v));
    }
    limit = CommonLimit(variable, budget);
  }

  std::string& table = *out;
  table.clear();
  table.reserve(fixed + std::min(variable_total, budget));
  AppendU16(0, &table);  // the length, filled in last
  AppendU16(values.size(), &table);
  const size_t lengths_at = table.size();
  table.append(2 * values.size(), '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == nullptr) continue;
    const size_t start = table.size();
    AppendValue(*values[i], limit, &table);
    const size_t length = table.size() - start;
    // A max_bytes below 65536 keeps each length within these two bytes; absent values keep the
    // zeros already there.
    table[lengths_at + 2 * i] = static_cast<char>(length & 0xFF);
    table[lengths_at + 2 * i + 1] = static_cast<char>(length >> 8);
  }
  table[0] = static_cast<char>(table.size() & 0xFF);
  table[1] = static_cast<char>(table.size() >> 8);
}

}  // namespace store
