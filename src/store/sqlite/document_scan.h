// Reads the documents table in number order on a few read connections at once, for the writer of
// an index build whose transaction has changed no document: the readers see what the writer sees,
// since no commit can come between while it holds the write lock, and stepping SQLite's rows was
// most of what the build's calling thread did while the pool computed entries. Each reader takes
// stripes of numbers in turn and hands them over in pieces, a few at most waiting, so the caller
// visits every document in number order with memory bounded whatever the store's size. Part of
// the SQLite backend: the connections are the caller's, opened, inside their reads and closed by
// it; the threads live for one scan.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

namespace store {

// Visits every document numbered `first` to `last` on the calling thread, in number order, read
// on `readers` (one thread each). Failures name `path`. A visit's failure ends the scan with it.
Error ScanDocumentsOnReaders(
    const std::vector<sqlite3*>& readers, uint32_t first, uint32_t last, const std::string& path,
    const std::function<Error(uint32_t id, std::string_view stored)>& visit);

}  // namespace store
