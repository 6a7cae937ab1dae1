// The docdb process: hands the arguments and the standard streams to RunDocdb.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "docdb/commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  docdb::Console console{std::cin, std::cout, std::cerr};
  console.err_is_terminal = isatty(STDERR_FILENO) == 1;
  struct stat in_stat;
  // Only a regular file has a size that says how much input will come; for a pipe or a terminal
  // in_size keeps its default.
  if (fstat(STDIN_FILENO, &in_stat) == 0 && S_ISREG(in_stat.st_mode)) {
    console.in_size = static_cast<uint64_t>(in_stat.st_size);
  }
  const int status = docdb::RunDocdb(args, console);
  // Buffered output may fail only now, so flush before choosing the status. An earlier failure
  // keeps its own status.
  std::cout.flush();
  if (!std::cout && status == docdb::kExitOk) {
    std::cerr << "docdb: cannot write standard output\n";
    return docdb::kExitRefused;
  }
  return status;
}
