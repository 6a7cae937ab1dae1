// A listing whose reader goes away: after the first line (`| head -1`), or before anything was
// written. The run ends promptly with the failing status, and says nothing on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

class BrokenOutputTest : public ::testing::Test {
 protected:
  // A listing of `documents` entries of about 100 bytes.
  std::string MakeDatabase(int documents) {
    const std::string db = dir_.File(std::to_string(documents) + ".db");
    const std::string jsonl = JsonLines(0, documents - 1, [](int i) {
      return JsonDocument().Number("N", i).Text("Pad", std::string(90, 'p'));
    });
    EXPECT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, jsonl).exit_code, 0);
    EXPECT_EQ(RunProcess(DOCDB_BIN, {"view", db, "Numbers", "--column", "N", "--column", "Pad"})
                  .exit_code,
              0);
    return db;
  }
  TempDir dir_;
};

TEST_F(BrokenOutputTest, HeadTakingOneLineEndsTheListingQuietly) {
  // Far more than a pipe holds, so the listing is still writing when head leaves.
  const std::string db = MakeDatabase(5000);
  ProcessResult shell =
      RunProcess("/bin/bash", {"-c", "'" + std::string(VIEWLIST_BIN) + "' '" + db +
                                         "' Numbers | head -1; echo ${PIPESTATUS[0]}"});
  EXPECT_EQ(shell.out, "\r\n255\n");  // the listing's first line is empty
  EXPECT_EQ(shell.err, "");
}

TEST_F(BrokenOutputTest, PipeClosedBeforeTheFirstWriteFailsTheRun) {
  for (int documents : {3, 5000}) {  // written at exit, or while listing
    const std::string db = MakeDatabase(documents);
    // Standard output is a pipe whose reading end is gone before the program starts.
    Child listing(VIEWLIST_BIN, {db, "Numbers"}, [] {
      int p[2];
      if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(125);
      close(p[0]);
      close(p[1]);
    });
    int status = -1;
    ASSERT_TRUE(listing.WaitFor(std::chrono::seconds(30), &status)) << "hangs on " << documents;
    std::string out, err;
    EXPECT_EQ(listing.Finish(&out, &err), 255) << documents;
    EXPECT_EQ(err, "") << documents;
  }
}

}  // namespace
