// Lets one docdb at a time make the database at a file path. Two imports that find no database
// there would each build one under a private name, and the second to finish would find the path
// taken and lose its work; with this lock the second waits, as a second writer waits for the
// first, and then finds the database the first made and imports into it like any writer.
//
// The lock is an flock on a hidden file beside the database (".NAME.new-lock"), which its holder
// removes before letting go; a docdb killed meanwhile leaves the file unlocked, so it holds no
// one up and is safe to delete. The lock is the holder's until Release or destruction.
#pragma once

#include <chrono>
#include <string>

namespace docdb {

class CreationLock {
 public:
  CreationLock() = default;
  ~CreationLock() { Release(); }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

  // Takes the lock for making `db_path`, waiting up to `wait` while another docdb holds it.
  // False when it is still held then. A folder where the lock file cannot be made gets no lock
  // and true: making the database there fails anyway, with its own reason.
  bool Acquire(const std::string& db_path, std::chrono::milliseconds wait);
  void Release();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace docdb
