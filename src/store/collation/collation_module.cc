// The entry point of the collation module (store/collation/collation_module.h); built into the
// module alone, which exports this symbol and nothing else.
#include "store/collation/collation_module.h"

#include "store/collation/icu_collation.h"

extern "C" __attribute__((visibility("default"))) const store::CollationModule*
viewlist_collation_module() {
  static const store::CollationModule module = {VIEWLIST_MODULE_STAMP, &store::CreateIcuCollator,
                                                &store::IcuComparedForm, &store::IcuFoldName};
  return &module;
}
