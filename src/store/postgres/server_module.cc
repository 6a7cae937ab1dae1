// The entry point of the server backend's module (store/backend/server_module.h); built into the
// module alone, which exports this symbol and nothing else.
#include "store/backend/server_module.h"

#include "store/postgres/location_check.h"
#include "store/postgres/postgres_backend.h"

extern "C" __attribute__((visibility("default"))) const store::ServerModule*
viewlist_server_module() {
  static const store::ServerModule module = {VIEWLIST_MODULE_STAMP, &store::CheckServerLocation,
                                             &store::OpenPostgresBackend,
                                             &store::CreatePostgresBackend};
  return &module;
}
