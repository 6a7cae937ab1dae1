// Stored texts holding control characters, listed to a real pseudo-terminal: the terminal is
// shown them as '?', so a value cannot recolour it, retitle it or break an entry's line; into a
// pipe the same listing keeps the bytes as stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/child.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::RunProcess;
using testing_support::TempDir;

// Everything `program` writes to standard output when that is a terminal in raw mode (so the
// terminal's own line handling adds no carriage returns).
std::string ListOnTerminal(const std::vector<std::string>& args, int* exit_code) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::string shown;
  {
    Child listing(VIEWLIST_BIN, args, [slave] {
      if (dup2(slave, 1) < 0) _exit(125);
    });
    close(slave);
    char buffer[4096];
    while (true) {  // until the child's end closes the terminal (EIO)
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    *exit_code = listing.Finish();
  }
  close(master);
  return shown;
}

TEST(TerminalTest, ControlCharactersInStoredTextsReachATerminalAsQuestionMarks) {
  TempDir dir;
  const std::string db = dir.File("t.db");
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"},
                       R"({"k": "\u001b]0;pwned\u0007\u001b[31mred", "n": 1})"
                       "\n"
                       R"({"k": "two\nlines\u009b2J", "n": 2, "l": ["a\tb", "c"]})"
                       "\n")
                .exit_code,
            0);
  ASSERT_EQ(
      RunProcess(DOCDB_BIN, {"view", db, "v", "--column", "n", "--column", "k", "--column", "l"})
          .exit_code,
      0);
  const std::string tail = "\r\nProgram completed successfully.\r\n";
  int status = -1;
  EXPECT_EQ(ListOnTerminal({db, "v"}, &status),
            "\r\n1    ?]0;pwned??[31mred      *  \r\n2    two?lines?2J    a?b,c    \r\n" + tail);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {db, "v"}).out,
            "\r\n1    \x1B]0;pwned\x07\x1B[31mred      *  \r\n2    two\r\nlines\xC2\x9B"
            "2J    a\tb,c    \r\n" +
                tail);
}

}  // namespace
