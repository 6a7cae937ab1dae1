/*
 * Builds the text in a fixed buffer: each Put function writes at the position it is given and
 * returns the one after, so parts the value lacks leave no gap.
 */
#include "docdb/iso8601_writer.h"

#include "store/timedate_digits.h"

namespace docdb {
namespace {

using store::TimeDateParts;

using store::timedate_digits::PutDate;
using store::timedate_digits::PutOffset;
using store::timedate_digits::PutTime;

// "9999-12-31T23:59:59.999-23:59" and a little room.
constexpr size_t kMaxIso8601Text = 32;

}  // namespace

std::string FormatIso8601(const TimeDateParts& parts) {
  char buf[kMaxIso8601Text];
  char* out = buf;
  if (parts.has_date) out = PutDate(out, parts);
  if (parts.has_date && parts.has_time) *out++ = 'T';
  if (parts.has_time) out = PutTime(out, parts);
  // A date alone gets no zone, and a time alone only when it is zoned.
  if (parts.has_time && (parts.has_date || parts.zoned)) {
    if (parts.offset_minutes == 0) {
      *out++ = 'Z';
    } else {
      out = PutOffset(out, parts.offset_minutes);
    }
  }
  return std::string(buf, out);
}

}  // namespace docdb
