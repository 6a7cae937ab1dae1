// Cutting UTF-8 texts to a byte limit without splitting a character. Shared by the store's cuts
// of long summary values and the report's cut of a shown value. Pure functions; no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace store {

// The longest prefix of `text` of at most `max_bytes` that does not end inside a UTF-8 sequence:
// a well-formed multibyte character that the limit would split is dropped whole. Bytes that are
// not UTF-8 are cut exactly at the limit, so a text that was never UTF-8 loses nothing more.
std::string_view CutAtUtf8Boundary(std::string_view text, size_t max_bytes);

}  // namespace store
