#include "client/registry.h"

namespace client {

Registry& TheRegistry() {
  // Never destroyed: handles may still be closed from static destructors of the program.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace client
