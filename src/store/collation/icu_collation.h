// The ICU code behind the collation module's table (collation_module.h): the collator, the
// compared form of texts and the folding of names. Built into the module alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/collation/collation_module.h"

namespace store {

Error CreateIcuCollator(std::unique_ptr<IcuCollator>* out);
std::string_view IcuComparedForm(std::string_view utf8, std::string* storage);
void IcuFoldName(std::string_view utf8, std::string* folded);

}  // namespace store
