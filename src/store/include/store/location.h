// A database's location: a file path, or a PostgreSQL connection URI for a database on a server.
// Messages, status texts and progress lines name a location only in its shown form, so that a
// password given in a URI never leaves the process.
#pragma once

#include <string>
#include <string_view>

namespace store {

// True for a PostgreSQL connection URI (postgresql:// or postgres://); anything else is a path.
bool IsServerLocation(std::string_view location);

// The location as messages name it: a path as it is, a URI through RedactLocation.
std::string ShownLocation(std::string_view location);

// The URI without its secrets: the password of its user part and any password or sslpassword
// parameter are dropped. Everything else, TLS settings included, is kept as written.
std::string RedactLocation(std::string_view uri);

}  // namespace store
