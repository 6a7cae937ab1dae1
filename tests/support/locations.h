// Where a test's databases live, so that one test runs against a database file and against a
// database on the test server alike (pg_server.h provides the server).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace testing_support {

enum class Backing { kFile, kServer };
const char* BackingName(Backing backing);
// Test names and messages show the backing by name.
void PrintTo(Backing backing, std::ostream* out);

// Hands out fresh locations of one backing, with no database at them yet, and removes them all
// when it goes: files in a temporary folder, or fresh empty databases on the test server.
class Locations {
 public:
  explicit Locations(Backing backing) : backing_(backing) {}
  // `name` tells the test's locations apart.
  std::string Make(const std::string& name);

 private:
  Backing backing_;
  TempDir dir_;
  std::vector<std::unique_ptr<PgDatabase>> databases_;
};

}  // namespace testing_support
