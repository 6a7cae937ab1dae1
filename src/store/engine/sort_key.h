// Sort keys of single column values: byte strings whose memcmp order is the view's order and of
// which none is a prefix of another, so that keys of several columns can be laid end to end.
// Pure functions; view_entries builds entry keys from them.
//
// Kinds sort absent, then numbers, then time/dates, then texts. Numbers sort numerically (-0
// equals 0, NaN after every other number); time/dates as AppendTimeDateSortKey orders them; texts
// and text lists by collation, a list entry by entry, a text as a list of that one entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "store/document.h"
#include "store/engine/collation.h"
#include "store/timedate.h"

namespace store {

void AppendAbsentKey(std::string* key);
void AppendNumberKey(double number, std::string* key);
// Bytes that are not a valid time/date sort after every valid one, by their bytes.
void AppendTimeDateKey(const TimeDateBytes& bytes, std::string* key);
// The part of a time/date's key after its kind tag: bytes that order time/dates
// chronologically as instants under memcmp, prefix-free. Times of day alone first, by
// time of day (a zoned one by its time of day in UTC, just after an unzoned one at that time);
// then every dated value by its instant, a date alone standing for the start of its day UTC and
// sorting just before a date and time at that instant. Date-times, and zoned times of day,
// written in different zones at the same instant get equal keys.
void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key);
void AppendTextKey(std::string_view text, const Collator& collator, std::string* key);
void AppendTextListKey(std::span<const std::string> list, const Collator& collator,
                       std::string* key);
// The key of `value`, or of an absent value when it is null; complemented when `descending`.
void AppendValueKey(const Value* value, bool descending, const Collator& collator,
                    std::string* key);

}  // namespace store
