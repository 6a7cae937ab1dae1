// The statuses the client layer itself hands across its boundary, beside the store's storage
// failures that it passes on unchanged (0x01xx for the database file, 0x02xx for what is in it).
// A status keeps its number for good: the report program and its callers act on them.
#pragma once

#include "client/types.h"

constexpr Status kStatusNameTooLong = 0x0301;
constexpr Status kStatusNoName = 0x0302;        // end of input before a name was given
constexpr Status kStatusDamagedEntry = 0x0303;  // a summary table breaks the entry buffer layout
constexpr Status kStatusBadTimeDate = 0x0304;
constexpr Status kStatusBadTextList = 0x0305;  // malformed list, or entry index out of range
constexpr Status kStatusBadArgument = 0x0306;  // an operation called with what it does not support
constexpr Status kStatusBadHandle = 0x0307;    // unknown, closed or stale handle
constexpr Status kStatusOutOfMemory = 0x0308;
constexpr Status kStatusOutputFailed = 0x0309;  // standard output could not be written
constexpr Status kStatusInternal = 0x03FF;
constexpr Status kStatusHelpShown = 0x8001;  // usage or version printed; silent, exit status 0
