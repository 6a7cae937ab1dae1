#include "store/backend/backend_factory.h"

#include "store/location.h"
#include "store/postgres/postgres_backend.h"
#include "store/sqlite/sqlite_backend.h"

namespace store {

Error OpenBackend(const std::string& location, bool writable, std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) return OpenPostgresBackend(location, writable, out);
  return OpenSqliteBackend(location, writable, out);
}

Error CreateBackend(const std::string& location, std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) return CreatePostgresBackend(location, out);
  return CreateSqliteBackend(location, out);
}

}  // namespace store
