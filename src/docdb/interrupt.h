// Lets a long import stop cleanly on Ctrl-C or SIGTERM: while an InterruptGuard lives, such
// signals, any number of them, only raise a flag that the import checks between documents, so it
// can roll back and remove a database file it made. SIGKILL remains the way to end it at once.
#pragma once

#include <csignal>

namespace docdb {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();  // restores the handlers that were there before
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool Interrupted();

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace docdb
