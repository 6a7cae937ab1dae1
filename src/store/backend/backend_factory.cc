#include "store/backend/backend_factory.h"

#include "store/location.h"
#include "store/postgres/location_check.h"
#include "store/postgres/postgres_backend.h"
#include "store/sqlite/sqlite_backend.h"

namespace store {

Error OpenBackend(const std::string& location, bool writable, const Options& options,
                  std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) {
    // A mistake in the location is named before any server is tried.
    if (Error bad = CheckServerLocation(location, RedactLocation(location))) return bad;
    return OpenPostgresBackend(location, writable, options, out);
  }
  return OpenSqliteBackend(location, writable, options, out);
}

Error CreateBackend(const std::string& location, const Options& options,
                    std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) {
    if (Error bad = CheckServerLocation(location, RedactLocation(location))) return bad;
    return CreatePostgresBackend(location, options, out);
  }
  return CreateSqliteBackend(location, options, out);
}

}  // namespace store
