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
#include "client/status.h"
#include "client/types.h"
#include "store/database.h"
#include "store/error.h"

namespace client {

// A failing status with what it concerned (a path, a view name), or none when status is 0.
struct Failure {
  Status status = kStatusOk;
  std::string detail;
  Failure() = default;
  Failure(Status s, std::string d = {}) : status(s), detail(std::move(d)) {}
  // The store's failures pass on as statuses of the same number (status_text.cc holds them
  // apart from the client's own).
  Failure(const store::Error& e) : status(e.code()), detail(e.detail()) {}
  explicit operator bool() const { return status != kStatusOk; }
};

struct OpenDatabase {
  std::unique_ptr<store::Database> database;
};

struct OpenIndex {
  DatabaseHandle database = 0;
  std::unique_ptr<store::ViewReader> reader;
  uint32_t nonce = 0;  // tells this index from any earlier one that had the same handle
  uint32_t walk = 0;   // how many reads from the start were begun; only the latest may go on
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
  Status Fail(const Failure& failure) {
    last_failure = failure.status;
    last_failure_detail = failure.detail;
    return failure.status;
  }
  Status Fail(Status status, std::string detail = {}) { return Fail(Failure(status, detail)); }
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
      return registry.Fail(kStatusOutOfMemory);
    } catch (...) {
      return registry.Fail(kStatusInternal, "unexpected failure inside the client layer");
    }
  } catch (...) {
    return kStatusInternal;  // the lock itself failed
  }
}

// For operations that hold no handle and are called once per listed value: `body` returns a
// Failure and runs unlocked; the registry is locked only to note a failure.
template <typename Body>
Status Unguarded(Body body) {
  Failure error;
  try {
    error = body();
  } catch (const std::bad_alloc&) {
    error = Failure(kStatusOutOfMemory);
  } catch (...) {
    error = Failure(kStatusInternal, "unexpected failure inside the client layer");
  }
  if (!error) return kStatusOk;
  return Guarded([&](Registry& r) { return r.Fail(error); });
}

}  // namespace client
