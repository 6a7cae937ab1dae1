// docdb's commands, each a plain function over a Console so that tests can run them with
// captured streams. Each returns the process exit status. Standard output carries only what a
// command is asked for (documents, the list of views); the closing line that says what a command
// did goes to standard error, so that a change that committed is never reported as failed just
// because that line could not be written.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "docdb/progress.h"
#include "store/database.h"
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
  bool err_is_terminal = false;  // draw the progress of imports and index builds on `err`
  uint64_t in_size = 0;          // the size of `in` when known (a file), else 0
  std::chrono::milliseconds progress_delay = kProgressDelay;  // before a progress line shows
  store::Options store_options = {};  // how the command opens and makes databases (docdb --wait)
};

// The whole program: parses `args` (without the program name) and runs the command.
int RunDocdb(const std::vector<std::string>& args, Console& console);

int CreateCommand(const std::string& db_path, Console& console);
// Every file in turn, in one transaction; "-", or no file at all, reads `console.in`. Gzip input
// is inflated as it is read.
int ImportCommand(const std::string& db_path, const std::vector<std::string>& files,
                  Console& console);
int ViewCommand(const std::string& db_path, const std::string& title,
                const std::vector<std::string>& selects, const std::vector<std::string>& columns,
                Console& console);
// Removes the view that `name` answers to, with its index.
int DeleteViewCommand(const std::string& db_path, const std::string& name, Console& console);
int ViewsCommand(const std::string& db_path, Console& console);
// The view definitions first, then the documents, unless `documents_only`.
int ExportCommand(const std::string& db_path, bool documents_only, Console& console);
// The documents of the given numbers, one JSON line each, as export writes them.
int GetCommand(const std::string& db_path, const std::vector<std::string>& ids, Console& console);
// `all` removes every document; `ids` must then be empty.
int DeleteCommand(const std::string& db_path, const std::vector<std::string>& ids, bool all,
                  Console& console);
int CompactCommand(const std::string& db_path, Console& console);

// A document number as typed: false with *error set unless it is 1 to kMaxDocumentId.
bool ParseDocumentNumber(const std::string& text, uint32_t* id, std::string* error);

// Writes a command's closing line, with its line end, to the error stream. A failure to write it
// changes nothing: what it reports has already happened.
void Say(Console& console, const std::string& line);

// Writes "docdb: MESSAGE" to the console's error stream and returns `status`.
int Fail(Console& console, int status, const std::string& message);
// The same for an error from the store about the database at `db_path`, in the words that fit
// that location (store::CodeTextAt).
int FailStore(Console& console, const store::Error& error, const std::string& db_path);
// Opens the database at `db_path` for writing and starts the command's one transaction:
// kExitOk, or the exit status of the failure it has reported. `txn` must go before `db`.
int BeginWriteAt(const std::string& db_path, Console& console, std::unique_ptr<store::Database>* db,
                 std::unique_ptr<store::WriteTransaction>* txn);

}  // namespace docdb
