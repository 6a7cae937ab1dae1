/*
 * Writes documents and view definitions as single JSON lines by appending to a string the caller
 * owns, and quotes names for error messages. AppendDocumentLine and AppendViewLine build their
 * lines from AppendJsonString and AppendJsonNumber, which take care of escaping, invalid UTF-8 and
 * exact numbers. The layout has to stay in step with what the line reader accepts. Nothing is kept
 * between calls, and a document that cannot be written leaves the output as it was.
 */
#include "docdb/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "docdb/iso8601_writer.h"
#include "store/timedate.h"

namespace docdb {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Bytes are compared as unsigned, because a plain char may be signed and would make those from
  // 0x80 up negative. `i` must be inside `s`.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // Covers continuation bytes without a lead, 0xC0 and 0xC1, which could only start overlong
    // forms, and everything above 0xF4.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, and this test also keeps the
  // reads below in range.
  if (i + length > s.size()) return 0;
  // The second byte has its own bounds. ED A0 80, a surrogate, fails here because A0 is above 9F,
  // although all its bits have the usual pattern.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

// Copies runs of unchanged bytes in one go: plain_start marks where the run begins, and it is
// flushed only when a byte needs replacing or the text ends.
void AppendJsonString(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t plain_start = 0;  // bytes from here up to i go out unchanged
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length != 0) {
        // The whole sequence stays in the run; stepping one byte at a time would take its
        // continuation bytes for invalid ones.
        i += length;
        continue;
      }
    }
    out->append(text.data() + plain_start, i - plain_start);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
        } else {
          out->append("\xEF\xBF\xBD");  // U+FFFD for a byte outside valid UTF-8
        }
    }
    // Moves on by one byte even after an invalid one, so a cut-off E2 82 becomes two U+FFFD, one
    // for each byte.
    ++i;
    plain_start = i;
  }
  out->append(text.data() + plain_start, text.size() - plain_start);
  out->push_back('"');
}

bool AppendJsonNumber(double number, std::string* out) {
  if (!std::isfinite(number)) return false;
  if (number == 0 && std::signbit(number)) {
    // "-0" would read back as the integer zero, losing the sign.
    out->append("-0.0");
    return true;
  }
  char buffer[64];
  // Without a format, to_chars writes the shortest text that reads back to the same double, which
  // fits the buffer easily.
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, number);
  // Integers past 2^53 in plain digits would read back through the integer path; scientific form
  // keeps them on the correctly rounded floating-point path.
  if (std::fabs(number) >= 9007199254740992.0 &&
      std::memchr(buffer, 'e', result.ptr - buffer) == nullptr) {
    // 2^53 first comes out as 9007199254740992, without an "e", and is rewritten as
    // 9.007199254740992e+15. A number such as 1e+22 is already in that form and is left alone.
    result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  }
  out->append(buffer, result.ptr);
  return true;
}

std::string QuoteForMessage(std::string_view text) {
  constexpr size_t kShown = 60;
  size_t cut = text.size();
  if (cut > kShown) {
    // Steps back from the middle of a character so that the cut does not split it. With a
    // three-byte character at bytes 58 to 60, cut goes from 60 to 58 and the character is left out
    // whole.
    cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string json;
  AppendJsonString(text.substr(0, cut), &json);
  // JSON leaves DEL and the C1 controls as they are, but a message may go to a terminal.
  std::string quoted;
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c == 0x7F ? c : next);
      quoted += escaped;
      if (c == 0xC2) ++i;
    } else {
      quoted.push_back(json[i]);
    }
  }
  // Goes in before the closing quote, so the dots stand inside the quoted text.
  if (cut < text.size()) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

bool AppendDocumentLine(const store::Document& doc, std::string* out, std::string* error) {
  // The output may already hold earlier lines, so a failure cuts back to this point and not to
  // empty.
  const size_t start = out->size();
  out->append("{\"$id\": ");
  out->append(std::to_string(doc.id));
  for (const store::Item& item : doc.items) {
    // The separator needs no test for the first item, because "$id" always stands before it.
    out->append(", ");
    AppendJsonString(item.name, out);
    out->append(": ");
    const store::Value& value = item.value;
    switch (value.kind) {
      case store::ValueKind::kNumber:
        if (!AppendJsonNumber(value.number, out)) {
          out->resize(start);
          *error = "item " + QuoteForMessage(item.name) + " holds a number that is not finite";
          return false;
        }
        break;
      case store::ValueKind::kText:
        AppendJsonString(value.text, out);
        break;
      case store::ValueKind::kTextList:
        out->push_back('[');
        for (size_t k = 0; k < value.list.size(); ++k) {
          if (k != 0) out->append(", ");
          AppendJsonString(value.list[k], out);
        }
        out->push_back(']');
        break;
      case store::ValueKind::kTimeDate: {
        std::optional<store::TimeDateParts> parts = store::DecodeTimeDate(value.timedate.data());
        if (!parts) {
          out->resize(start);
          *error = "item " + QuoteForMessage(item.name) + " holds a damaged time/date";
          return false;
        }
        out->append("{\"$time\": \"");
        out->append(FormatIso8601(*parts));
        out->append("\"}");
        break;
      }
      default:
        out->resize(start);
        *error = "item " + QuoteForMessage(item.name) + " holds a value of unknown kind";
        return false;
    }
  }
  out->append("}\n");
  return true;
}

// "$view" is the only key on the line, as the reader demands.
void AppendViewLine(const store::ViewDefinition& view, std::string* out) {
  out->append("{\"$view\": ");
  AppendViewObject(view, out);
  out->append("}\n");
}

// Cannot fail, and writes all four keys even when a list is empty.
void AppendViewObject(const store::ViewDefinition& view, std::string* out) {
  out->append("{\"name\": ");
  AppendJsonString(view.name, out);
  out->append(", \"aliases\": [");
  for (size_t i = 0; i < view.aliases.size(); ++i) {
    if (i != 0) out->append(", ");
    AppendJsonString(view.aliases[i], out);
  }
  out->append("], \"select\": [");
  for (size_t i = 0; i < view.selection.size(); ++i) {
    const store::Condition& condition = view.selection[i];
    out->append(i != 0 ? ", {\"item\": " : "{\"item\": ");
    AppendJsonString(condition.item, out);
    // Equality is left implied, and the reader starts from "=" when "op" is missing.
    if (condition.op != store::Comparison::kEqual) {
      out->append(", \"op\": ");
      AppendJsonString(store::ComparisonSymbol(condition.op), out);
    }
    // "text" meets texts alone, as every selection did before comparisons; "value" meets
    // numbers and time/dates too.
    out->append(condition.text_only ? ", \"text\": " : ", \"value\": ");
    AppendJsonString(condition.text, out);
    out->push_back('}');
  }
  out->append("], \"columns\": [");
  for (size_t i = 0; i < view.columns.size(); ++i) {
    const store::Column& column = view.columns[i];
    out->append(i != 0 ? ", {\"item\": " : "{\"item\": ");
    AppendJsonString(column.item, out);
    if (column.categorized) out->append(", \"category\": true");
    if (column.descending) out->append(", \"descending\": true");
    out->push_back('}');
  }
  out->append("]}");
}

}  // namespace docdb
