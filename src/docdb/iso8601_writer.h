// Writing time/dates in ISO 8601, as docdb exports and lists them: the form that the store's
// ParseIso8601 (store/iso8601_parser.h) reads back to the same parts, so that an export imports
// again unchanged. Pure functions; no state.
#pragma once

#include <string>

#include "store/timedate.h"

namespace docdb {

// "Z" for offset 0; a fraction of two digits when the value is whole hundredths, as before
// milliseconds were kept, else three.
std::string FormatIso8601(const store::TimeDateParts& parts);

}  // namespace docdb
