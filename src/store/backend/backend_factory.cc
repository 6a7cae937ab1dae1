#include "store/backend/backend_factory.h"

#include "store/location.h"
#include "store/postgres/postgres_backend.h"
#include "store/sqlite/sqlite_backend.h"

namespace store {

Error OpenBackend(const std::string& location, bool writable, const Options& options,
                  std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) return OpenPostgresBackend(location, writable, options, out);
  return OpenSqliteBackend(location, writable, options, out);
}

Error CreateBackend(const std::string& location, const Options& options,
                    std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) return CreatePostgresBackend(location, options, out);
  return CreateSqliteBackend(location, options, out);
}

}  // namespace store
