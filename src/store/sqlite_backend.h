// The embedded Backend: one SQLite file in WAL mode, marked as ours by its application id and
// carrying its format version as the user version. Recognises a file from its raw header before
// SQLite sees it, so that a file of any other kind is refused untouched.
#pragma once

#include <memory>
#include <string>

#include "store/backend.h"
#include "store/error.h"

namespace store {

constexpr uint32_t kSqliteApplicationId = 0x564C4442;  // "VLDB"
constexpr uint32_t kSqliteFormatVersion = 1;

// Opens an existing store; never creates a file. `writable` false opens it read-only.
Error OpenSqliteBackend(const std::string& path, bool writable, std::unique_ptr<Backend>* out);
// Makes a new, empty store at a path where nothing exists yet.
Error CreateSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out);

}  // namespace store
