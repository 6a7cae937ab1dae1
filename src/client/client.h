// The client operations: the one door through which the report program reaches the runtime, a
// database, its views and the renderers of time/dates, text lists and statuses. Every operation
// returns a Status or nothing and lets no exception escape. Handles name objects owned by the
// client layer; a handle that is unknown, closed or stale gets an error status, never a crash.
#pragma once

#include <cstdint>

#include "client/types.h"

// Runtime ------------------------------------------------------------------------------------

Status InitRuntime(int argc, char** argv);
// May replace the count and vector (the replacements stay valid until TermRuntime). "--help",
// "-h" or "--version" as the only argument prints usage or version and returns kStatusHelpShown,
// a silent status whose StartupStatusText result is 0.
Status AdjustArguments(int argc, char** argv, int* out_argc, char*** out_argv);
using ConsoleEntryRoutine = int (*)(int argc, char** argv);
Status PrepareRun(ConsoleEntryRoutine entry, int argc, char** argv, void* reserved1,
                  void* reserved2);
void FinishRun(int argc, char** argv);
void TermRuntime();

// Fill `buffer` with the terminated text of `status`, at most `limit` bytes in all, terminator
// included; when `status` is the last failure inside the client layer, its detail (a path, a
// view name) follows the text. StartupStatusText returns the process exit status for a failed
// start-up (small and non-zero, 0 for the help and version exits); RunStatusText returns the text's
// length.
uint32_t StartupStatusText(Status status, char* buffer, uint16_t limit);
uint16_t RunStatusText(Status status, char* buffer, uint16_t limit);

// Databases and views ----------------------------------------------------------------------------

Status OpenDatabase(const char* path, DatabaseHandle* out_database);
Status CloseDatabase(DatabaseHandle database);

// Finds a design element by name or alias, ignoring case. Class 8 with pattern "-G40n" are views.
Status FindDesignElement(DatabaseHandle database, const char* name, uint16_t element_class,
                         const char* pattern, DocumentId* out_id, uint32_t reserved);

// Opens the index of a view. The listing shows the view as it stood at this call.
Status OpenViewIndex(DatabaseHandle view_database, DatabaseHandle data_database, DocumentId view_id,
                     uint16_t flags, uint32_t reserved, ViewIndexHandle* out_index, void* reserved1,
                     void* reserved2, void* reserved3, void* reserved4);
Status CloseViewIndex(ViewIndexHandle index);

// Reads the next batch of entries after `position` into a new buffer, in the entry buffer layout,
// at most kMaxBatchBytes long; *out_buffer_length, when asked for, gets its length in bytes.
// The report program calls it with skip 1/1, return 1/0xFFFFFFFF and read mask 0x2001; any other
// constants get kBadArgument. A position whose Depth and Count are 0 starts from the first entry;
// any other must be one this index wrote on an earlier call (kBadArgument otherwise), and Count
// then holds the entries returned so far. A view with no entries gives a buffer of 0 entries.
Status ZOXReadEntries(ViewIndexHandle index, EntryPosition* position, uint16_t skip_navigator,
                      uint32_t skip_count, uint16_t return_navigator, uint32_t return_count,
                      uint32_t read_mask, BufferHandle* out_buffer, uint16_t* out_buffer_length,
                      uint32_t* out_skipped, uint32_t* out_count, uint16_t* out_signal_flags);

// Buffers ---------------------------------------------------------------------------------------

// Returns the first byte of the buffer, or nullptr for an unknown handle.
void* LockBuffer(BufferHandle buffer);
void UnlockBuffer(BufferHandle buffer);
void FreeBuffer(BufferHandle buffer);

// Renderers -------------------------------------------------------------------------------------

// Renders a time/date in at most `limit` unterminated bytes; their count goes to *out_length.
Status TimeDateToText(const void* international, const void* format, const TimeDate* value,
                      char* buffer, uint16_t limit, uint16_t* out_length);
// Checks that a text list of `length` bytes (after its type code) is well formed, so that
// TextListEntry reads nothing outside it. kBadTextList when it is not.
Status ValidateTextList(const void* list, uint16_t length);
// Points *out_text at entry `index` of a text list (the data after its type code, beginning with
// its 16-bit entry count) and stores its length. The bytes stay inside the list.
Status TextListEntry(const void* list, uint16_t prefix, uint16_t index, char** out_text,
                     uint16_t* out_length);
