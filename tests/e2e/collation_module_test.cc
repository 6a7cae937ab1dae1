// The collation module, looked for beside the program as the server backend's module is: a
// listing that finds its view by an ASCII name never needs it, and lists as ever without it;
// whatever needs collation (a write, a name beyond ASCII) fails with the file and the reason when
// it is missing, not a shared object, writable by others or another module, and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(CollationModuleTest, OnlyWhatNeedsCollationNeedsTheModuleAndAMissingOneIsNamed) {
  if (fs::exists(COLLATION_MODULE_INSTALLED)) {
    GTEST_SKIP() << "an installed module at " << COLLATION_MODULE_INSTALLED << " would be found";
  }
  enum class Module { kNone, kNotElf, kGroupWritable, kOther, kReal };
  const struct {
    const char* what;
    Module module;
    const char* reason;  // how the message ends; empty: the module is loaded
  } cases[] = {
      {"none", Module::kNone, "cannot be loaded: No such file or directory"},
      {"not a shared object", Module::kNotElf, "cannot be loaded: invalid ELF header"},
      {"writable by its group", Module::kGroupWritable,
       "cannot be loaded: writable by others than its owner"},
      {"the server module in its place", Module::kOther,
       "cannot be loaded: it has no viewlist_collation_module"},
      {"the build's own", Module::kReal, ""},  // last: it defines the view the others may not
  };
  // Made by the build's own docdb, which has its module; "Été" answers only by folding.
  TempDir made;
  const std::string db = made.File("sales.db");
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, "{\"Region\": \"North\"}\n").exit_code, 0);
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db, "Plain|Été", "--column", "Region"}).exit_code, 0);
  const std::string listed = "\r\nNorth    \r\n\r\nProgram completed successfully.\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string viewlist = dir.File("viewlist"), docdb = dir.File("docdb");
    const std::string module = dir.File("store-collation.so");
    fs::copy_file(VIEWLIST_BIN, viewlist);
    fs::copy_file(DOCDB_BIN, docdb);
    if (c.module == Module::kNotElf) WriteFile(module, "#!/bin/sh\n" + std::string(4096, '#'));
    if (c.module == Module::kOther) fs::copy_file(SERVER_MODULE, module);
    if (c.module == Module::kGroupWritable || c.module == Module::kReal) {
      fs::copy_file(COLLATION_MODULE, module);
    }
    if (fs::exists(module)) {
      ASSERT_EQ(chmod(module.c_str(), c.module == Module::kGroupWritable ? 0664 : 0644), 0);
    }

    ProcessResult ascii = RunProcess(viewlist, {db, "PLAIN"});
    EXPECT_EQ(ascii.exit_code, 0);
    EXPECT_EQ(ascii.out, listed);

    const std::string fresh = dir.File("fresh.db");
    ProcessResult folded = RunProcess(viewlist, {db, "été"});
    ProcessResult import = RunProcess(docdb, {"import", fresh, "-"}, "{\"Region\": \"South\"}\n");
    ProcessResult view = RunProcess(docdb, {"view", db, "Other", "--column", "Region"});
    if (c.module == Module::kReal) {
      EXPECT_EQ(folded.exit_code, 0);
      EXPECT_EQ(folded.out, listed);
      EXPECT_EQ(import.exit_code, 0) << import.err;
      EXPECT_EQ(view.exit_code, 0) << view.err;
      continue;
    }
    EXPECT_EQ(folded.exit_code, 255);
    EXPECT_TRUE(
        folded.out.starts_with("\r\r\nDatabase file cannot be opened: the collation module /"))
        << folded.out;
    EXPECT_TRUE(
        folded.out.ends_with(std::string("store-collation.so ") + c.reason + "\r\r\n\r\r\n"))
        << folded.out;
    for (const ProcessResult* write : {&import, &view}) {
      EXPECT_EQ(write->exit_code, 2);
      EXPECT_TRUE(write->err.starts_with("docdb: ")) << write->err;
      EXPECT_NE(write->err.find(std::string("store-collation.so ") + c.reason), std::string::npos)
          << write->err;
    }
    // Nothing was made or changed: no new database, and the view is not defined.
    EXPECT_FALSE(fs::exists(fresh));
    ProcessResult views = RunProcess(DOCDB_BIN, {"views", db});
    EXPECT_EQ(views.exit_code, 0);
    EXPECT_EQ(views.out.find("Other"), std::string::npos) << views.out;
  }
}

}  // namespace
