// Database paths that name something other than a database file: a named pipe, a folder, a
// device, a symbolic link loop. Each run ends promptly with a clear message and a failing status,
// and leaves what is there as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::TempDir;

namespace fs = std::filesystem;

struct Outcome {
  bool ended = false;
  int status = -1;
  std::string out, err;
};

// Runs `program` and kills it if it has not ended after 10 seconds: a run that waits forever on
// what it opened is the fault looked for here.
Outcome RunBriefly(const std::string& program, const std::vector<std::string>& args) {
  Child child(program, args);
  child.CloseInput();
  Outcome outcome;
  outcome.ended = child.WaitFor(std::chrono::seconds(10), &outcome.status);
  if (!outcome.ended) child.Kill(SIGKILL);
  outcome.status = child.Finish(&outcome.out, &outcome.err);
  return outcome;
}

TEST(OddFilesTest, PathsThatAreNoDatabaseFileFailPromptlyAndClearly) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.db"), folder = dir.File("folder.db"),
                    loop = dir.File("loop.db");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(folder);
  fs::create_symlink(loop, loop);
  for (const std::string& path : {fifo, folder, loop, std::string("/dev/null")}) {
    Outcome listed = RunBriefly(VIEWLIST_BIN, {path, "View"});
    EXPECT_TRUE(listed.ended) << path << ": the listing waits on it";
    EXPECT_EQ(listed.status, 255) << path;
    EXPECT_NE(listed.out.find(path), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err, "") << path;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"export", path},
                                                 {"import", path, "/dev/null"},
                                                 {"view", path, "V", "--column", "A"}}) {
      Outcome run = RunBriefly(DOCDB_BIN, args);
      EXPECT_TRUE(run.ended) << args[0] << " " << path << ": waits on it";
      EXPECT_EQ(run.status, 2) << args[0] << " " << path << ": " << run.err;
      EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  EXPECT_TRUE(fs::is_symlink(loop));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
