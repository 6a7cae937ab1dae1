// The program's main routine: gets the two names, opens the database, finds the view, reads its
// index batch by batch and prints one line per entry, then closes what it opened. ProgramMain
// owns the names, the database, the index, the read position and the one batch that exists at a
// time; it prints no message for a failure, only returns the status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/types.h"

// Lists the view. 0 when it was listed (or a batch came back without a buffer), else the
// failing status with bits 14 and 15 cleared.
Status ProgramMain(int argc, char** argv);

// Prints one locked batch of `count` entries held in the `length` bytes at `entries`: an empty
// line, then each entry's line with "CATEGORY: " ahead of a category entry. An entry that does
// not lie whole inside the bytes, or bytes left over after the last entry, end the batch with
// kDamagedEntry; a formatter's failing status ends it at once.
Status PrintBatch(const uint8_t* entries, size_t length, uint32_t count);
