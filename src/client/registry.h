// What the client layer holds between calls: the open databases, view indexes and batch
// buffers behind their handles, and the most recent failure with its detail for the status
// texts. One process-wide registry guarded by one mutex; every client operation takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "client/handle_table.h"
#include "client/read_ahead.h"
#include "client/types.h"
#include "store/database.h"
#include "store/error.h"

namespace client {

struct OpenDatabase {
  std::unique_ptr<store::Database> database;
};

struct OpenIndex {
  DatabaseHandle database = 0;
  std::unique_ptr<store::ViewReader> reader;
  uint32_t nonce = 0;  // tells this index from any earlier one that had the same handle
  uint32_t walk = 0;   // how many reads from the start were begun; only the latest may go on
  std::unique_ptr<ReadAhead> ahead;  // borrows `reader`, so it is declared, and ends, after it
};

struct Buffer {
  std::string bytes;
  uint32_t locks = 0;
};

struct Registry {
  std::mutex mutex;
  HandleTable<OpenDatabase, DatabaseHandle, 16> databases;
  HandleTable<OpenIndex, ViewIndexHandle, 8> indexes;
  HandleTable<Buffer, BufferHandle, 16> buffers;
  uint32_t next_nonce = 1;
  int runtime_starts = 0;
  uint16_t last_failure = 0;
  std::string last_failure_detail;

  // Notes the failure for RunStatusText and returns its status.
  Status Fail(const store::Error& error) {
    last_failure = error.code();
    last_failure_detail = error.detail();
    return error.code();
  }
  Status Fail(uint16_t code, std::string detail = {}) { return Fail(store::Error(code, detail)); }
  void CloseAll() {
    buffers.Clear();
    indexes.Clear();
    databases.Clear();
  }
};

Registry& TheRegistry();

// Runs `body` with the registry locked, turning any exception into a failing status, so that none
// crosses the client boundary.
template <typename Body>
Status Guarded(Body body) {
  Registry& registry = TheRegistry();
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    try {
      return body(registry);
    } catch (const std::bad_alloc&) {
      return registry.Fail(store::kOutOfMemory);
    } catch (...) {
      return registry.Fail(store::kInternal, "unexpected failure inside the client layer");
    }
  } catch (...) {
    return store::kInternal;  // the lock itself failed
  }
}

// For operations that hold no handle and are called once per listed value: `body` returns a
// store::Error and runs unlocked; the registry is locked only to note a failure.
template <typename Body>
Status Unguarded(Body body) {
  store::Error error;
  try {
    error = body();
  } catch (const std::bad_alloc&) {
    error = store::Error(store::kOutOfMemory);
  } catch (...) {
    error = store::Error(store::kInternal, "unexpected failure inside the client layer");
  }
  if (!error) return kStatusOk;
  return Guarded([&](Registry& r) { return r.Fail(error); });
}

}  // namespace client
