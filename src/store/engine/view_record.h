// The stored form of a view definition: a small versioned binary record with a checksum, so that
// a damaged definition is reported instead of taken for another view.
#pragma once

#include <string>
#include <string_view>

#include "store/error.h"
#include "store/view_definition.h"

namespace store {

std::string EncodeViewRecord(const ViewDefinition& view);
// kDamaged when the checksum, the version or the structure does not hold.
Error DecodeViewRecord(std::string_view record, ViewDefinition* view);

}  // namespace store
