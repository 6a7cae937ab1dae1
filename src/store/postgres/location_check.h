// A server location's syntax checked before any connection is tried: libpq's own parser
// (PQconninfoParse) for the URI or keyword=value string, and the values libpq would refuse only
// once connecting (a port or timeout that is no number, an sslmode it does not know). A mistake
// is an invalid argument that says what is wrong, instead of a server that "cannot be reached";
// the message never quotes a value that might be a password. Owns nothing it is given.
#pragma once

#include <string>

#include "store/error.h"

namespace store {

// No error when libpq would take `location`; otherwise kBadArgument with `shown` (the location
// as messages name it) and the reason.
Error CheckServerLocation(const std::string& location, const std::string& shown);

}  // namespace store
