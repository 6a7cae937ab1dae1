// How a Database works, chosen by whoever opens or makes it (Database::Open, Database::Create)
// and kept by it until it closes. The defaults suit a listing and an import on an ordinary
// machine; tests and tools lower them to reach on a small store the paths of a large one.
#pragma once

#include <chrono>
#include <cstddef>

#include "util/entry_format.h"

namespace store {

struct Options {
  // How long a write waits for the store's one writer to finish before it gives up (kBusy).
  // Zero gives up at once; on a server, where a lock's wait is counted in milliseconds, after
  // one millisecond.
  std::chrono::milliseconds writer_wait{5000};

  // Bytes of index rows that building a whole view index sorts in memory; past that they are
  // sorted in runs written to a temporary file and merged back. With the writer's page cache and
  // the sort's own references, a build stays well under 512 MiB. At least 1.
  size_t index_sort_budget = size_t{256} << 20;

  // Bytes of entries (as a batch counts them) between two split keys that building a whole view
  // index records: the points at which a listing may cut the walk into ranges read side by side.
  // Three batches: a range is read in about as many steps as a reader keeps batches under way.
  // At least 1.
  size_t index_split_bytes = 3 * util::kMaxBatchBytes;

  // Connections a listing reads one view on at once, each on a thread of its own, when the view
  // has split keys. Zero: as many as the processors the process may use, up to 3, and 4 where it
  // may use more than 4, which keep up with the report and keep a listing's memory near that of
  // one connection (each holds its page cache, a buffer of rows and a few batches). On a server,
  // whose own processors do most of the work of each connection, 3 whatever the processors here.
  size_t read_lanes = 0;
  // On a server, how long a listing waits for the connections after its first to join its
  // snapshot, all together, before it reads on its one connection instead: behind a pooler whose
  // server connections are all taken, one by the listing itself, they would not come before it
  // ends. A connection comes in a few milliseconds otherwise. Zero: one connection always.
  std::chrono::milliseconds read_group_wait{250};

  // Connections a file's writer reads the documents on at once, each on a thread of its own,
  // when it builds a whole view index in a write that has changed no document. Zero: one for
  // every two processors the process may use past the first, up to 3 (none on two processors,
  // where the build's own threads already use them all); 1 or more: that many, whatever the
  // processors.
  size_t document_scan_lanes = 0;

  // Whether a listing reads ahead of its caller on threads of its own. kAuto: when the process may
  // use more than one processor; on one, those threads would only take turns with the caller,
  // so the caller reads and checks each batch itself when it asks for it, on one lane.
  enum class ReadAhead { kAuto, kOn, kOff };
  ReadAhead read_ahead = ReadAhead::kAuto;

  // Threads a listing reads ahead on when it reads in ranges, any of which reads any lane; at
  // least 2. Zero: one for each lane, and one more (mostly for cutting the ranges' entries into
  // batches) when the processors the process may use leave it one beside the report's thread and
  // the lanes'; a thread more than there are processors only takes turns with the others.
  size_t read_threads = 0;
};

}  // namespace store
