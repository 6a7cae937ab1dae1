// The one place that turns a database's location into a Backend: a PostgreSQL connection URI
// (location.h) opens the server backend, anything else is a file path for the SQLite backend.
// The engine opens and makes stores through these two calls and names no backend.
#pragma once

#include <memory>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/options.h"

namespace store {

// Opens the existing store at `location`, never making one: kDatabaseNotFound when there is no
// database there. `writable` false opens it read-only. A writer waits for another as long as
// options.writer_wait says.
Error OpenBackend(const std::string& location, bool writable, const Options& options,
                  std::unique_ptr<Backend>* out);
// Makes a new, empty store for `location`, which becomes visible there on Backend::Publish;
// kDatabaseExists when there is something at the location already.
Error CreateBackend(const std::string& location, const Options& options,
                    std::unique_ptr<Backend>* out);

}  // namespace store
