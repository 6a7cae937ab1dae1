// Stored texts made safe for a terminal: a value's control characters, which a terminal would act
// on (colours, titles, cursor moves, line breaks inside one entry's line), are shown as '?', as
// ls shows them. Used only when standard output is a terminal; into a file or a pipe a value's
// bytes go out exactly as stored.
#pragma once

#include <cstddef>

// Rewrites `text` in place: each C0 control (0x00..0x1F), DEL (0x7F) and C1 control (U+0080..
// U+009F, two bytes in UTF-8) becomes one '?'. Returns the new length, never more than `length`.
size_t ShowControlsVisibly(char* text, size_t length);
