// What the server backend's module, a shared object of its own (store-postgres.so, so that
// libpq and the libraries it needs are loaded only for a server location), hands the factory that
// opens it: one entry point that returns the backend's three calls. Both sides are built from one
// tree, against these very headers, which the stamp names; a module whose stamp differs is
// refused, since the C++ types passed between them could differ too. The module owns the table.
#pragma once

#include <memory>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/options.h"

namespace store {

struct ServerModule {
  // First, so that the stamp of a module built against other headers can still be read.
  const char* stamp;
  // No error when the server's client library would take `location`; otherwise kBadArgument
  // with `shown` and the reason (postgres/location_check.h).
  Error (*check_location)(const std::string& location, const std::string& shown);
  // As OpenBackend and CreateBackend (backend_factory.h) for a server location.
  Error (*open)(const std::string& location, bool writable, const Options& options,
                std::unique_ptr<Backend>* out);
  Error (*create)(const std::string& location, const Options& options,
                  std::unique_ptr<Backend>* out);
};

}  // namespace store

// The module's one exported symbol: its table, which lives as long as the process.
#define VIEWLIST_SERVER_MODULE_ENTRY "viewlist_server_module"
extern "C" const store::ServerModule* viewlist_server_module();
