#include "store/backend/backend_factory.h"

#include "store/backend/module_loader.h"
#include "store/location.h"
#include "store/sqlite/sqlite_backend.h"

namespace store {
namespace {

// The server backend's module, loaded on the first server location, and the location checked
// with it before any server is tried.
Error ServerModuleFor(const std::string& location, const ServerModule** module) {
  if (Error e = LoadServerModule(module)) {
    return Error(e.code(), RedactLocation(location) + " (" + e.detail() + ")");
  }
  // A mistake in the location is named before any server is tried.
  return (*module)->check_location(location, RedactLocation(location));
}

}  // namespace

Error OpenBackend(const std::string& location, bool writable, const Options& options,
                  std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) {
    const ServerModule* module = nullptr;
    if (Error e = ServerModuleFor(location, &module)) return e;
    return module->open(location, writable, options, out);
  }
  return OpenSqliteBackend(location, writable, options, out);
}

Error CreateBackend(const std::string& location, const Options& options,
                    std::unique_ptr<Backend>* out) {
  if (IsServerLocation(location)) {
    const ServerModule* module = nullptr;
    if (Error e = ServerModuleFor(location, &module)) return e;
    return module->create(location, options, out);
  }
  return CreateSqliteBackend(location, options, out);
}

}  // namespace store
