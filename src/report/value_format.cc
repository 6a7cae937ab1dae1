#include "report/value_format.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/client.h"
#include "client/status.h"
#include "report/console.h"
#include "report/entry_layout.h"
#include "report/number_format.h"
#include "report/visible_text.h"
#include "util/utf8.h"

namespace {

// A longer value is rendered as if it were this long: a text shows at most 97 bytes.
constexpr uint16_t kLongestShownValue = 99;
constexpr char kValueSeparator[] = "    ";
constexpr char kEmptyValue[] = "  *  ";
constexpr char kLineEnd[] = "\r\n";

// One entry's line is laid out in place in the console stream's buffer and taken from there as
// it stands: each value rendered straight into its place, its separators, the line end. At its
// longest: every value at its longest with each of its bytes a line feed (which go out as two),
// the empty mark's five bytes, the line end, and the 15 bytes that the words a text is copied in
// may write past its end.
constexpr size_t kLongestLine =
    kMaxPrintedValues * (2 * (kValueTextSize - 1) + sizeof kEmptyValue - 1) + sizeof kLineEnd - 1 +
    15;
static_assert(kLongestLine <= kConsoleLineRoom);

Status Reduced(Status status) { return status & kStatusCodeMask; }

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// High bits set where a byte of `word` lies below 0x0B (as in "Bit Twiddling Hacks": exact for
// whether there is one, if not for which), so where it may be a zero byte or a line feed; tabs
// and the other low controls come along and then take the way that finds nothing to change.
uint64_t LowBytes(uint64_t word) { return (word - 0x0B * kOnes) & ~word & kHighBits; }

// `word` with its bytes from the `kept`-th on (kept <= 8) set to 0xFF, which is not low. Two
// shifts of half the width each, as one of 64 bits would be undefined.
uint64_t KeepBytes(uint64_t word, size_t kept) {
  const size_t half = 4 * kept;
  return word | (std::endian::native == std::endian::little ? ~uint64_t{0} << half << half
                                                            : ~uint64_t{0} >> half >> half);
}

// Copies the `length` bytes at `from` to `to` and tells whether they may hold a zero byte or a
// line feed. In whole 8-byte words when the `readable` bytes at `from` cover them, so that the
// copy and the look at its bytes are one; a text of up to 16 bytes, as most shown values are,
// always as two words (one SSE2 register where the processor has it, a handful of instructions
// where the words take a few dozen), so that its length picks no way through the loop. `to` takes
// up to 15 bytes more than `length` then, and in any case up to 7 bytes past `to + length` must be
// readable.
[[gnu::always_inline]] inline bool CopyText(char* to, const char* from, size_t length,
                                            size_t readable) {
  uint64_t low = 0;
  if (length <= 16 && readable >= 16) {
#if defined(__SSE2__)
    // One 16-byte register: its bytes at or below 0x0A found by an unsigned minimum, the
    // comparison's mask cut to the text's length.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const __m128i low_bytes = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x0A)), bytes);
    return (static_cast<uint32_t>(_mm_movemask_epi8(low_bytes)) & ((uint32_t{1} << length) - 1)) !=
           0;
#else
    uint64_t words[2];
    std::memcpy(words, from, sizeof words);
    std::memcpy(to, words, sizeof words);
    const size_t first = length < 8 ? length : 8;
    return (LowBytes(KeepBytes(words[0], first)) | LowBytes(KeepBytes(words[1], length - first))) !=
           0;
#endif
  }
  if (readable >= ((length + 7) & ~size_t{7})) {
    for (size_t i = 0; i < length; i += 8) {
      uint64_t word;
      std::memcpy(&word, from + i, sizeof word);
      std::memcpy(to + i, &word, sizeof word);
      low |= LowBytes(length - i < 8 ? KeepBytes(word, length - i) : word);
    }
    return low != 0;
  }
  std::memcpy(to, from, length);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, to + i, sizeof word);
    low |= LowBytes(word);
  }
  if (i < length) {
    uint64_t word;
    std::memcpy(&word, to + i, sizeof word);
    low |= LowBytes(KeepBytes(word, length - i));
  }
  return low != 0;
}

// The entries of a list (the data after its type code) joined with "," into `text`, cut at
// kValueTextSize - 1 bytes, terminated; sets *length to the bytes before the terminator and *low
// to whether they may hold a zero byte or a line feed. The bytes from the list up to
// `readable_end` are readable, or when that is null only its entries are; `text` has
// kValueTextSize + 16 bytes of room.
[[gnu::always_inline]] inline Status JoinInto(const uint8_t* list, const uint8_t* readable_end,
                                              char* text, size_t* length, bool* low) {
  constexpr size_t kRoom = kValueTextSize - 1;
  size_t used = 0;
  bool any_low = false;
  const uint16_t count = ReadU16(list);
  for (uint16_t i = 0; i < count && used < kRoom; ++i) {
    char* entry = nullptr;
    uint16_t entry_length = 0;
    Status status = TextListEntry(list, 0, i, &entry, &entry_length);
    if (status != kStatusOk) {
      text[0] = '\0';
      *length = 0;
      return Reduced(status);
    }
    if (i > 0) text[used++] = ',';
    const size_t bytes = util::CutAtUtf8Boundary({entry, entry_length}, kRoom - used).size();
    const size_t readable =
        readable_end != nullptr
            ? static_cast<size_t>(readable_end - reinterpret_cast<const uint8_t*>(entry))
            : entry_length;
    any_low |= CopyText(text + used, entry, bytes, readable);
    used += bytes;
    if (bytes < entry_length) break;  // a cut entry ends the text, even when it left room
  }
  text[used] = '\0';
  *length = used;
  *low = any_low;
  return kStatusOk;
}

// Makes the `length` bytes of a text at `text` what "%s" and the stream print of them: up to its
// first zero byte, then on a terminal with its control characters shown as '?', else with each
// line feed as "\r\n" (the bytes after the text take the carriage returns). Returns the length.
size_t FinishText(char* text, size_t length, bool terminal) {
  const void* zero = std::memchr(text, '\0', length);
  if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - text);
  if (terminal) return ShowControlsVisibly(text, length);
  size_t feeds = 0;
  for (size_t i = 0; i < length; ++i) feeds += text[i] == '\n';
  const size_t finished = length + feeds;
  // From the end, so that every byte moves once and none is overwritten before it has moved.
  char* from = text + length;
  char* to = text + finished;
  while (from != to) {
    const char c = *--from;
    *--to = c;
    if (c == '\n') *--to = '\r';
  }
  return finished;
}

// Checks one non-empty value as CheckPrintedValue does and renders it at `out` as it is
// printed, setting *end past it: one look at its type for both. The bytes from the value up to
// `readable_end` are readable. 0; kDamagedEntry, with *damaged set, for a value that fails the
// check; or the failing status of a client renderer. *end is left unset unless 0.
[[gnu::always_inline]] inline Status RenderValue(const uint8_t* value, uint16_t length,
                                                 const uint8_t* readable_end, bool terminal,
                                                 char* out, char** end, bool* damaged) {
  const uint8_t* data = value + kTypeCodeSize;
  size_t text_length = 0;
  bool low = false;
  switch (ReadU16(value)) {
    case kTypeNumber: {
      if (length != kFixedValueSize) {
        *damaged = true;
        return kStatusDamagedEntry;
      }
      double number;
      std::memcpy(&number, data, sizeof number);
      text_length = FormatNumber(number, out);
      break;
    }
    case kTypeTimeDate: {
      if (length != kFixedValueSize) {
        *damaged = true;
        return kStatusDamagedEntry;
      }
      constexpr uint16_t kTimeDateLimit = 80;
      TimeDate when;
      std::memcpy(when.Bytes, data, sizeof when.Bytes);
      uint16_t rendered = 0;
      Status status = TimeDateToText(nullptr, nullptr, &when, out, kTimeDateLimit, &rendered);
      if (status != kStatusOk) return Reduced(status);
      // A rendered time/date holds no zero byte and no line feed, so it goes out whole.
      text_length = rendered < kTimeDateLimit ? rendered : kTimeDateLimit;
      break;
    }
    case kTypeText: {
      // A long text is cut back to its last whole character within the shown length.
      const uint16_t shown = length >= 100 ? kLongestShownValue : length;
      const char* text = reinterpret_cast<const char*>(data);
      text_length =
          util::CutAtUtf8Boundary({text, length - kTypeCodeSize}, shown - kTypeCodeSize).size();
      low = CopyText(out, text, text_length, static_cast<size_t>(readable_end - data));
      break;
    }
    case kTypeTextList: {
      if (ValidateTextList(data, length - kTypeCodeSize) != kStatusOk) {
        *damaged = true;
        return kStatusDamagedEntry;
      }
      Status status = JoinInto(data, readable_end, out, &text_length, &low);
      if (status != kStatusOk) return status;
      break;
    }
    default:
      break;
  }
  if (terminal || low) text_length = FinishText(out, text_length, terminal);
  *end = out + text_length;
  return kStatusOk;
}

}  // namespace

Status PrintEntryValues(const uint8_t* table) {
  return PrintEntryLine(table, table + TableLength(table), ConsoleOnTerminal());
}

Status PrintEntryLine(const uint8_t* table, const uint8_t* readable_end, bool terminal) {
  const uint16_t count = ItemCount(table);
  uint16_t printed = count;
  // The message goes out ahead of the values, so such a table is checked whole first.
  if (count > kMaxPrintedValues) {
    Status status = CheckSummaryTable(table);
    if (status != kStatusOk) return status;
    printed = kMaxPrintedValues;
    ConsoleWriteText("Summary contains ");
    ConsoleWriteInt(count);
    ConsoleWriteText(" items - only printing the first ");
    ConsoleWriteInt(kMaxPrintedValues);
    ConsoleWriteText(" items\n");
  }
  // Each value is checked as it is reached, its line laid out meanwhile in the stream's buffer,
  // which takes none of it before ConsoleLineEnd: a damaged table still prints nothing.
  const size_t table_length = TableLength(table);
  size_t at = kTableHeaderSize + 2 * static_cast<size_t>(count);
  if (table_length < at) return kStatusDamagedEntry;
  char* out = ConsoleLineStart();
  for (uint16_t i = 0; i < printed; ++i) {
    const uint16_t length = ValueLength(table, i);
    if (length == 0) {
      std::memcpy(out, kEmptyValue, sizeof kEmptyValue - 1);
      out += sizeof kEmptyValue - 1;
      continue;
    }
    if (length < kTypeCodeSize || length > table_length - at) return kStatusDamagedEntry;
    const uint8_t* value = table + at;
    at += length;
    char* end = out;
    bool damaged = false;
    Status status = RenderValue(value, length, readable_end, terminal, out, &end, &damaged);
    if (damaged) return kStatusDamagedEntry;
    if (status != kStatusOk) {
      // Damage further on still wins over the failure: nothing of a damaged table is printed.
      if (CheckSummaryTable(table) != kStatusOk) return kStatusDamagedEntry;
      ConsoleLineEnd(out, false);  // what was printed before the failing value stays printed
      return status;
    }
    std::memcpy(end, kValueSeparator, sizeof kValueSeparator - 1);
    out = end + sizeof kValueSeparator - 1;
  }
  std::memcpy(out, kLineEnd, sizeof kLineEnd - 1);
  ConsoleLineEnd(out + sizeof kLineEnd - 1, true);
  return kStatusOk;
}

Status JoinTextList(const uint8_t* list, char* text) {
  // Only the entries' bytes are known to be readable here, and `text` has no room past
  // kValueTextSize: the join goes through a buffer of its own.
  char joined[kValueTextSize + 16];
  size_t length = 0;
  bool low = false;
  Status status = JoinInto(list, nullptr, joined, &length, &low);
  std::memcpy(text, joined, length + 1);
  return status;
}
