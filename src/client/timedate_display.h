// Time/dates as a listing shows them: "2026-12-22", "08:30:00", "08:30:00 +01:00",
// "2026-12-22 11:06:57 +01:00" (UTC as +00:00), with the seconds' fraction when it is not zero in
// two digits when the value is whole hundredths, as it was before milliseconds were kept (".25",
// ".05", ".50"), and otherwise three (".123"). The client's alone: the renderers write every
// listed value with FormatBytesForDisplay, straight from the store's encoding (store/timedate.h).
// Pure functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/timedate.h"

namespace client {

// The longest text of any value, with room to spare.
constexpr size_t kMaxTimeDateText = 32;

std::string FormatForDisplay(const store::TimeDateParts& parts);
// The same into `out`, which holds at least kMaxTimeDateText bytes; returns the length written
// (no terminator).
size_t FormatForDisplay(const store::TimeDateParts& parts, char* out);

// store::DecodeTimeDate and FormatForDisplay in one step, as a listing renders each value: the
// same text into `out` (at least kMaxTimeDateText bytes, of which only the returned count is
// written), or 0 when the bytes are not a valid encoding.
size_t FormatBytesForDisplay(const uint8_t* bytes, char* out);

}  // namespace client
