// docdb's commands, each a plain function over a Console so that tests can run them with
// captured streams. Each returns the process exit status and ends by writing one line that says
// what it did (export writes that line on standard error, keeping standard output pure JSON Lines).
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "store/error.h"

namespace docdb {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;   // the command line or the input was refused, or output failed
constexpr int kExitDatabase = 2;  // the database refused or failed
constexpr int kExitInterrupted = 130;  // an import stopped by Ctrl-C, and rolled back

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;  // draw an import's progress line on `err`
  uint64_t in_size = 0;          // the size of `in` when known (a file), else 0
};

// The whole program: parses `args` (without the program name) and runs the command.
int RunDocdb(const std::vector<std::string>& args, Console& console);

int CreateCommand(const std::string& db_path, Console& console);
// `file` empty or "-" reads `console.in`.
int ImportCommand(const std::string& db_path, const std::string& file, Console& console);
int ViewCommand(const std::string& db_path, const std::string& title,
                const std::vector<std::string>& selects, const std::vector<std::string>& columns,
                Console& console);
int ViewsCommand(const std::string& db_path, Console& console);
int ExportCommand(const std::string& db_path, Console& console);
int DeleteCommand(const std::string& db_path, const std::vector<std::string>& ids,
                  Console& console);

// Writes "docdb: MESSAGE" to the console's error stream and returns `status`.
int Fail(Console& console, int status, const std::string& message);
// The same for an error from the store.
int FailStore(Console& console, const store::Error& error);

}  // namespace docdb
