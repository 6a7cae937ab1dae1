// One report line from one summary table: each of the first 20 values rendered as text and
// followed by four spaces, an empty value as "  *  ", the line ended by a newline. Numbers,
// texts and unknown type codes are rendered here; time/dates and text-list entries through the
// client operations, whose failing status ends the line unfinished and is handed back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/types.h"

// The one text buffer a value is rendered into, terminator included.
constexpr size_t kValueTextSize = 100;

// Prints the values of the summary table at `table` and the newline. The table's header and
// declared length must lie in readable memory; the rest is checked before anything is printed
// (kDamagedEntry). Returns 0, or a failing status reduced to its low 14 bits.
Status PrintEntryValues(const uint8_t* table);
// The same for the batch walk, which has checked only that the table lies whole inside the
// batch: the values are checked as they are reached, and a damaged table still prints nothing.
// The bytes from the table up to `readable_end` (the end of the batch that holds it) are
// readable, so that short texts can be copied in whole words; `terminal` is ConsoleOnTerminal's,
// asked once for the batch.
Status PrintEntryLine(const uint8_t* table, const uint8_t* readable_end, bool terminal);

// Joins the entries of the text list at `list` (the data after its type code) with "," into
// `text`, a buffer of kValueTextSize bytes, terminated; a join too long for it is cut to the
// first kValueTextSize - 1 bytes. The list must be well formed (ValidateTextList).
Status JoinTextList(const uint8_t* list, char* text);
