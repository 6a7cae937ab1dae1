/*
 * Lists a view by reading its index in batches, printing each before asking for the next.
 * ProgramMain opens the database, finds the view and opens its index in that order, since each
 * step needs what the one before yielded. ListIndex then loops over the reads and hands each
 * locked batch to PrintBatch. A failing status ends the work at once and is returned after what is
 * still open has been closed.
 */
#include "report/view_walk.h"

#include "client/client.h"
#include "client/status.h"
#include "report/console.h"
#include "report/entry_layout.h"
#include "report/names.h"
#include "report/value_format.h"

namespace {

constexpr uint16_t kViewClass = 8;
constexpr char kViewPattern[] = "-G40n";
constexpr uint32_t kReadMask = 0x2001;  // identifiers and summary values

// Clears the bits above the code: 0x4103 becomes 0x0103.
Status Reduced(Status status) { return status & kStatusCodeMask; }

// Reads and prints every batch of an open index. 0, or the first failing status; *no_buffer
// tells that the reading ended on a batch without a buffer.
Status ListIndex(ViewIndexHandle index, bool* no_buffer) {
  *no_buffer = false;
  // Shared by all the reads; set up afresh inside the loop, it would send each read back to the
  // start.
  EntryPosition position;
  position.Depth = 0;
  position.Count = 0;
  for (;;) {
    BufferHandle buffer = 0;
    uint16_t length = 0;
    uint32_t count = 0;
    uint16_t signals = 0;
    Status status = ZOXReadEntries(index, &position, 1, 1, 1, 0xFFFFFFFF, kReadMask, &buffer,
                                   &length, nullptr, &count, &signals);
    if (status != kStatusOk) return Reduced(status);
    if (buffer == 0) {
      *no_buffer = true;
      return kStatusOk;
    }
    const void* entries = LockBuffer(buffer);
    if (entries == nullptr) {
      status = kStatusBadHandle;
    } else {
      status = PrintBatch(static_cast<const uint8_t*>(entries), length, count);
      UnlockBuffer(buffer);
    }
    // Reached whether or not the lock worked, and ahead of the returns below, so a failing batch
    // is released too.
    FreeBuffer(buffer);
    if (status != kStatusOk) return status;
    // Nobody reads what a failed output would carry; stop before reading the rest of the view.
    if (ConsoleFailed()) return kStatusOutputFailed;
    // Tested only after printing, since the last batch has entries to show as well.
    if ((signals & kSignalMore) == 0) return kStatusOk;
  }
}

}  // namespace

Status PrintBatch(const uint8_t* entries, size_t length, uint32_t count) {
  ConsoleWrite("\n", 1);
  const bool terminal = ConsoleOnTerminal();
  const uint8_t* entry = entries;
  size_t left = length;
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry_size = 0;
    // `left` bounds the entry before its flag is read. In a 60-byte batch with entries of 24 and
    // 36 bytes it goes 60, 36, 0.
    Status status = CheckEntry(entry, left, &entry_size);
    if (status != kStatusOk) return status;
    if ((ReadU32(entry) & kCategoryEntryFlag) != 0) {
      // Nothing of a damaged entry is printed, its mark neither.
      status = CheckSummaryTable(entry + kEntryIdSize);
      if (status != kStatusOk) return status;
      ConsoleWriteText("CATEGORY: ");
    }
    status = PrintEntryLine(entry + kEntryIdSize, entries + length, terminal);
    if (status != kStatusOk) return status;
    entry += entry_size;
    left -= entry_size;
  }
  return left == 0 ? kStatusOk : Status{kStatusDamagedEntry};
}

Status ProgramMain(int argc, char** argv) {
  char database_name[kNameSize];
  char view_name[kNameSize];
  Status status = AcquireNames(argc, argv, database_name, view_name);
  if (status != kStatusOk) return Reduced(status);

  DatabaseHandle database = 0;
  status = OpenDatabase(database_name, &database);
  if (status != kStatusOk) return Reduced(status);

  DocumentId view = 0;
  status = FindDesignElement(database, view_name, kViewClass, kViewPattern, &view, 0);
  if (status != kStatusOk) {
    // The caller gets the lookup's status; that of this close is dropped.
    CloseDatabase(database);
    return Reduced(status);
  }

  ViewIndexHandle index = 0;
  status =
      OpenViewIndex(database, database, view, 0, 0, &index, nullptr, nullptr, nullptr, nullptr);
  if (status != kStatusOk) {
    CloseDatabase(database);
    return Reduced(status);
  }

  bool no_buffer = false;
  status = ListIndex(index, &no_buffer);
  if (status != kStatusOk || no_buffer) {
    CloseViewIndex(index);
    CloseDatabase(database);
    if (status != kStatusOk) return status;
    // A batch without a buffer ends the listing as a success, without the completion line.
    ConsoleWriteText("\nEmpty buffer returned by ZOXReadEntries.\n");
    return ConsoleFailed() ? Status{kStatusOutputFailed} : kStatusOk;
  }

  // The index goes first, as it was opened on the database. After a complete listing a failing
  // close still fails the run, without the completion line.
  status = CloseViewIndex(index);
  if (status != kStatusOk) {
    CloseDatabase(database);
    return Reduced(status);
  }
  status = CloseDatabase(database);
  if (status != kStatusOk) return Reduced(status);

  ConsoleWriteText("\nProgram completed successfully.\n");
  return ConsoleFailed() ? Status{kStatusOutputFailed} : kStatusOk;
}
