// What the collation module, a shared object of its own (store-collation.so), hands the engine's
// collation (engine/collation.h): the code that needs ICU, so that ICU's libraries are loaded
// only by a process that compares texts or matches a name beyond ASCII, never by a listing that
// finds its view by an ASCII name. Both sides are built from one tree and carry the stamp the
// server module carries (backend/server_module.h); the module owns the table, and each collator
// it makes belongs to whoever asked for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/error.h"

namespace store {

// ICU's root collator at tertiary strength, normalizing. One thread at a time.
class IcuCollator {
 public:
  virtual ~IcuCollator() = default;
  // Appends ICU's sort key of `utf8`, given in its compared form, without the zero terminator.
  virtual void AppendKey(std::string_view utf8, std::string* key) = 0;
  // ICU's version of the collation rules ("72.1").
  virtual std::string Version() const = 0;
};

struct CollationModule {
  // First, so that the stamp of a module built against other headers can still be read.
  const char* stamp;
  // kInternal when ICU or its data cannot make the collator or the normalizer.
  Error (*create_collator)(std::unique_ptr<IcuCollator>* out);
  // As Collator::ComparedForm (engine/collation.h). Throws std::bad_alloc when memory runs out.
  std::string_view (*compared_form)(std::string_view utf8, std::string* storage);
  // `utf8` as names are matched, in UTF-8: decomposed, case folded and decomposed again, so that
  // two names fold alike when they are canonically equivalent once case is set aside. Throws
  // std::bad_alloc when memory runs out.
  void (*fold_name)(std::string_view utf8, std::string* folded);
};

}  // namespace store

// The module's one exported symbol: its table, which lives as long as the process.
#define VIEWLIST_COLLATION_MODULE_ENTRY "viewlist_collation_module"
extern "C" const store::CollationModule* viewlist_collation_module();
