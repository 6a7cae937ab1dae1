#include "docdb/new_database.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "store/location.h"

namespace docdb {
namespace {

void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((path + suffix).c_str());
  }
}

const char* WhatIsThere(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISREG(st.st_mode)) return st.st_size == 0 ? "an empty file" : "a file";
  return "a special file";
}

}  // namespace

NewDatabase::~NewDatabase() {
  if (!published_ && !private_path_.empty()) RemoveFiles(private_path_);
}

store::Error NewDatabase::Create(std::unique_ptr<store::Database>* db) {
  // A server's store is made by one transaction of its own: no private name to publish.
  if (store::IsServerLocation(path_)) {
    published_ = true;
    return store::Database::Create(path_, db);
  }
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) {
    return store::Error(store::kDatabaseExists, path_ + " (" + WhatIsThere(st) + ")");
  }
  const std::filesystem::path target(path_);
  std::random_device seed;
  std::mt19937_64 random(seed() ^ static_cast<uint64_t>(::getpid()) << 32);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Cut so that the private name stays within the longest file name a folder takes.
    const std::string name = "." + target.filename().string().substr(0, 200) + ".new-" +
                             std::to_string(random() % 1000000000);
    private_path_ = (target.parent_path() / name).string();
    store::Error e = store::Database::Create(private_path_, db);
    if (e.code() != store::kDatabaseExists) {
      if (!e) return e;
      e = AboutPath(e);
      private_path_.clear();  // a failed create leaves nothing of ours to remove
      return e;
    }
  }
  private_path_.clear();
  return store::Error(store::kCannotOpen, path_ + " (no free private name beside it)");
}

store::Error NewDatabase::Publish() {
  if (store::IsServerLocation(path_)) return store::Error();
  struct stat st;
  if (::stat((private_path_ + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
    return store::Error(store::kInternal, path_ + " (the new database was not checkpointed)");
  }
  // Neither way replaces: a database that appeared at the path meanwhile stays as it is. A
  // file system without the no-replace rename still has hard links.
  int moved =
      ::renameat2(AT_FDCWD, private_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    moved = ::link(private_path_.c_str(), path_.c_str());
  }
  if (moved != 0) {
    const int saved = errno;
    if (saved == EEXIST) return store::Error(store::kDatabaseExists, path_);
    if (saved == ENOSPC) return store::Error(store::kDiskFull, path_);
    if (saved == EROFS || saved == EACCES || saved == EPERM) {
      return store::Error(store::kReadOnly, path_);
    }
    return store::Error(store::kCannotOpen, path_ + " (" + std::strerror(saved) + ")");
  }
  published_ = true;
  RemoveFiles(private_path_);
  return store::Error();
}

store::Error NewDatabase::AboutPath(const store::Error& e) const {
  return e ? store::Error(e.code(), AboutPath(e.detail())) : e;
}

std::string NewDatabase::AboutPath(std::string message) const {
  if (private_path_.empty()) return message;
  for (size_t at = 0; (at = message.find(private_path_, at)) != std::string::npos;) {
    message.replace(at, private_path_.size(), path_);
    at += path_.size();
  }
  return message;
}

}  // namespace docdb
