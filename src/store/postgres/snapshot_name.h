// The name of a snapshot that one connection exports (pg_export_snapshot) and a read connection
// opened during its read imports (SET TRANSACTION SNAPSHOT), so that both see the same state. The
// server takes no parameter in that statement, so the name is spliced into it as a literal: only
// a name of the form the server gives out passes, and only through SetSnapshotStatement. Pure
// functions, tested in tests/store/postgres_snapshot_test.cc; the backend owns the names it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace store {

// The server's names are hex numbers joined by dashes ("00000003-0000001B-1": at most 28
// characters); a name far longer than that is none of the server's.
constexpr size_t kMaxSnapshotName = 64;

// True for a name the server could have given out: hex digits and dashes, 1 to kMaxSnapshotName
// of them. Nothing that passes can end the literal it goes into.
bool IsSnapshotName(std::string_view name);

// The statement that imports the snapshot `name`; none when IsSnapshotName refuses the name.
std::optional<std::string> SetSnapshotStatement(std::string_view name);

}  // namespace store
