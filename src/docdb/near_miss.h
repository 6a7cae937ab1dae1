// Suggestions for a mistyped word ("did you mean ..."): which of the names a program knows is
// close enough to what the user typed to be a slip of the keyboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace docdb {

// The names nearest to `typed` (several when equally near), ignoring case and leading dashes;
// empty when none is near enough to be what was meant. Near enough: a few letters wrong, missing,
// extra or swapped, or the start of only one name.
std::vector<std::string> NearMisses(std::string_view typed, const std::vector<std::string>& names);

// `did you mean "--column"?`, `did you mean "view" or "views"?`; empty for no names.
std::string DidYouMean(const std::vector<std::string>& names);

}  // namespace docdb
