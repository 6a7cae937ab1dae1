// A database that docdb makes is built under a private name beside its path and put in place only
// when complete, in one step that never replaces a file: a process killed at any moment leaves
// either no database at the path or the whole one, never a half-made file. A kill can leave the
// private file behind; its name starts with "." and ends in ".new-" and a number.
#pragma once

#include <memory>
#include <string>

#include "store/database.h"

namespace docdb {

class NewDatabase {
 public:
  explicit NewDatabase(std::string path) : path_(std::move(path)) {}
  ~NewDatabase();  // removes the private file unless published
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;

  // Makes the empty database under its private name; kDatabaseExists when `path` exists.
  store::Error Create(std::unique_ptr<store::Database>* db);
  // Puts the closed database at `path`; kDatabaseExists when another process made one there
  // meanwhile. The database must have been closed first, so that nothing is left in its WAL.
  store::Error Publish();
  // An error or a message about the private file, told about `path`.
  store::Error AboutPath(const store::Error& e) const;
  std::string AboutPath(std::string message) const;

 private:
  std::string path_;
  std::string private_path_;
  bool published_ = false;
};

}  // namespace docdb
