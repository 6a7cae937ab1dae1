#include "store/backend/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace store {
namespace {

// What a module is to the loader: its file, its entry point, and how messages name it.
struct ModuleKind {
  const char* file;
  const char* entry;
  const char* what;
};
constexpr ModuleKind kServer = {"store-postgres.so", VIEWLIST_SERVER_MODULE_ENTRY,
                                "the server backend"};
constexpr ModuleKind kCollation = {"store-collation.so", VIEWLIST_COLLATION_MODULE_ENTRY,
                                   "the collation module"};

// The folder of the running program's file, symbolic links resolved; empty when the kernel
// cannot say.
std::string ProgramFolder(uid_t* owner) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  path[length] = '\0';
  struct stat st;
  if (stat(path, &st) != 0) return std::string();
  *owner = st.st_uid;
  std::string folder(path, static_cast<size_t>(length));
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

// `relative` from `folder`, its leading ".." taken off the folder: the folder has no symbolic
// link left in it, so that is where the file system would go.
std::string Join(std::string folder, std::string_view relative) {
  while (relative.starts_with("../") && folder.size() > 1) {
    folder.erase(folder.rfind('/'));
    if (folder.empty()) folder = "/";
    relative.remove_prefix(3);
  }
  return folder + (folder.ends_with('/') ? "" : "/") + std::string(relative);
}

std::vector<std::string> Candidates(const char* file, uid_t* program_owner) {
  std::vector<std::string> paths;
  if (getauxval(AT_SECURE) == 0) {
    const std::string folder = ProgramFolder(program_owner);
    if (!folder.empty()) {
      if (sizeof VIEWLIST_MODULE_FROM_BIN > 1) {
        paths.push_back(Join(folder, VIEWLIST_MODULE_FROM_BIN "/") + file);
      }
      paths.push_back(folder + "/" + file);
    }
  }
  paths.push_back(std::string(VIEWLIST_MODULE_INSTALLED) + "/" + file);
  return paths;
}

Error Refused(const ModuleKind& kind, const std::string& path, const std::string& why) {
  return Error(kCannotOpen, std::string(kind.what) + " " + path + " cannot be loaded: " + why);
}

// Loads the module at `path`: *missing when there is no such file, so that the next place is
// tried.
Error LoadFrom(const ModuleKind& kind, const std::string& path, uid_t program_owner, void** handle,
               bool* missing) {
  *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT || errno == ENOTDIR;
    return Refused(kind, path, std::strerror(errno));
  }
  struct stat st;
  Error e;
  if (fstat(fd, &st) != 0) {
    e = Refused(kind, path, std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    e = Refused(kind, path, "not a regular file");
  } else if (st.st_uid != 0 && st.st_uid != geteuid() && st.st_uid != program_owner) {
    e = Refused(kind, path, "owned by another user than root, this user or the program's owner");
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    e = Refused(kind, path, "writable by others than its owner");
  } else {
    // The file checked is the file loaded: through its descriptor, not its name again.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    *handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (*handle == nullptr) {
      // The loader names the descriptor's path; the file's own is named already.
      const char* text = dlerror();
      std::string why = text != nullptr ? text : "it cannot be loaded";
      if (why.starts_with(opened + ": ")) why.erase(0, opened.size() + 2);
      e = Refused(kind, path, why);
    }
  }
  close(fd);
  return e;
}

// Opens the module's file: its handle, and the path it was found at.
Error Open(const ModuleKind& kind, void** handle, std::string* path) {
  uid_t program_owner = 0;
  const std::vector<std::string> paths = Candidates(kind.file, &program_owner);
  Error first;
  for (const std::string& candidate : paths) {
    bool missing = false;
    Error e = LoadFrom(kind, candidate, program_owner, handle, &missing);
    if (!e) {
      *path = candidate;
      return Error();
    }
    if (!missing) return e;
    if (!first) first = std::move(e);
  }
  // Named as the package installs it: that is where it belongs.
  return first;
}

template <typename Table>
struct Loaded {
  const Table* module = nullptr;
  Error error;
};

// The module's table, its entry point called as the very type it has, and its stamp checked
// (the table's first member, server_module.h and collation_module.h).
template <typename Table>
Loaded<Table> Load(const ModuleKind& kind) {
  Loaded<Table> l;
  void* handle = nullptr;
  std::string path;
  if ((l.error = Open(kind, &handle, &path))) return l;
  using Entry = const Table* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kind.entry));
  const Table* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr) {
    l.error = Refused(kind, path, std::string("it has no ") + kind.entry);
  } else if (table->stamp == nullptr || std::strcmp(table->stamp, VIEWLIST_MODULE_STAMP) != 0) {
    l.error = Refused(kind, path, "it belongs to another build of viewlist");
  } else {
    l.module = table;
  }
  return l;
}

}  // namespace

// Each once per process, whichever thread asks first; a failure stays the answer.
Error LoadServerModule(const ServerModule** module) {
  static const Loaded<ServerModule> loaded = Load<ServerModule>(kServer);
  *module = loaded.module;
  return loaded.error;
}

Error LoadCollationModule(const CollationModule** module) {
  static const Loaded<CollationModule> loaded = Load<CollationModule>(kCollation);
  *module = loaded.module;
  return loaded.error;
}

}  // namespace store
