// Getting the database and view names: from the arguments when exactly two follow the program
// name, else from two prompts on the console. The caller owns both buffers.
#pragma once

#include <cstddef>

#include "client/types.h"

// A name buffer: at most 255 bytes and the terminator.
constexpr size_t kNameSize = 256;

// Fills both buffers (kNameSize bytes each). Refuses, before anything is opened, a name longer
// than 255 bytes (kNameTooLong), a name holding a zero byte, which would silently name something
// else (kBadArgument), and end of input before any byte of a name (kNoName). On a failure the
// remaining prompt is not shown.
Status AcquireNames(int argc, char** argv, char* database_name, char* view_name);
