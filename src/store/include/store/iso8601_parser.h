// Reading ISO 8601 time/dates into the store's parts: what docdb imports ({"$time": "..."}) and
// the operand of a view's condition on a time/date. A text that is not one is refused with what
// is wrong with it. Writing the form back is docdb's (docdb/iso8601_writer.h). Pure functions; no
// state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/timedate.h"

namespace store {

// The extended forms of ISO 8601 and RFC 3339: a date "2026-12-22"; a time of day "08:30",
// "08:30:00", "08:30:00.123"; a date and time joined by "T" (or a space, as RFC 3339 allows),
// such as "2026-12-22T11:06:57.123Z". A date and time needs a zone, a time of day may have one:
// "Z", "+01:00", "+0100" or "+01". A fraction takes "." or "," and any number of digits, of which
// those past the third must be zeros: the value holds milliseconds, and finer precision is
// refused rather than rounded away. On failure, nullopt and, when `problem` is given, what is
// wrong ("February 2026 has no day 30", "a leap second (second 60) cannot be stored").
std::optional<TimeDateParts> ParseIso8601(std::string_view text, std::string* problem = nullptr);

}  // namespace store
