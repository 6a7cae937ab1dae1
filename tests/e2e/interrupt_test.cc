// docdb import stopped by signals, as Ctrl-C, `timeout` and a kill of the process group deliver
// them: however many arrive, and of whichever kind, the import ends the way one signal ends it,
// with 130, a message saying nothing was imported, and no file left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::TempDir;

// Waits until the import has made its private file, so that it is under way when signalled.
bool WaitForPrivateFile(const std::string& folder) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(".")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(InterruptTest, AnyNumberOfSignalsEndAnImportAsOneDoes) {
  const std::vector<std::vector<int>> cases = {{SIGINT},
                                               {SIGTERM},
                                               {SIGINT, SIGINT},
                                               {SIGTERM, SIGTERM},
                                               {SIGINT, SIGTERM, SIGINT, SIGTERM}};
  for (const std::vector<int>& signals : cases) {
    const std::string what = ::testing::PrintToString(signals);
    TempDir dir;
    const std::string db = dir.File("new.db");
    // Standard input stays open: the import waits for more when the signals come.
    Child import(DOCDB_BIN, {"import", db, "-"});
    const std::string lines =
        JsonLines(0, 1999, [](int i) { return JsonDocument().Number("N", i); });
    import.Write(lines);
    ASSERT_TRUE(WaitForPrivateFile(dir.path())) << what;
    for (int signal : signals) {
      import.Kill(signal);
      // Apart, so that each is delivered on its own rather than merged with the one before.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string out, err;
    EXPECT_EQ(import.Finish(&out, &err), 130) << what << ": " << err;
    EXPECT_EQ(err, "docdb: interrupted; nothing was imported\n") << what;
    EXPECT_EQ(out, "") << what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << what;
  }
}

}  // namespace
