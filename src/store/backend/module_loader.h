// Finds and loads the store's modules, each once per process the first time it is needed, and
// never unloads them: the server backend's (server_module.h) for the first server location, which
// the factory asks for, and the collation module (collation/collation_module.h) for the first
// collator or non-ASCII name, which the engine's collation asks for.
//
// Where it looks, and why that is safe: beside the running program, as it is installed (the
// package's private folder, VIEWLIST_MODULE_FROM_BIN from the program's folder) or as the build
// tree holds it (in the program's own folder), and then in the folder compiled in for the
// installed package. The program's folder comes from the kernel (/proc/self/exe), never from the
// current folder, PATH, argv[0] or any other variable; a process started with more rights than
// its starter (set-user-ID, capabilities: AT_SECURE) looks only in the compiled-in folder. The
// file found must be owned by root, by the user running the program or by the owner of the
// program's file, and writable by nobody else; it is checked on the opened file and loaded from
// that same file, so that it cannot be swapped in between.
#pragma once

#include "store/backend/server_module.h"
#include "store/collation/collation_module.h"
#include "store/error.h"

namespace store {

// The module's table, or kCannotOpen saying which file is missing or refused and why.
Error LoadServerModule(const ServerModule** module);
Error LoadCollationModule(const CollationModule** module);

}  // namespace store
