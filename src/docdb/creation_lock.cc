#include "docdb/creation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace docdb {
namespace {

std::string LockPathFor(const std::string& db_path) {
  const std::filesystem::path target(db_path);
  // Cut as the private names of a database being made are, within the longest file name.
  return (target.parent_path() / ("." + target.filename().string().substr(0, 200) + ".new-lock"))
      .string();
}

}  // namespace

bool CreationLock::Acquire(const std::string& db_path, std::chrono::milliseconds wait) {
  Release();
  const std::string path = LockPathFor(db_path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before removed the file it held: locked, it is nobody's lock any more, and
      // the one now at the path (if any) is the one to take.
      struct stat held, named;
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        path_ = path;
        fd_ = fd;
        return true;
      }
      ::close(fd);
      continue;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void CreationLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, so that no one takes a lock on a file about to go.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace docdb
