// The server backend's module, looked for beside the program: missing, not a shared object, or
// writable by others, a server location fails with the file and the reason (viewlist framed and
// 255, docdb 2) and file databases list as ever; the module in place, the location is checked
// by it. Each case runs copies of the programs in a folder of its own. A program started with
// more rights than its starter (set-user-ID) never loads the module beside it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/child.h"
#include "support/run_as_user.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ServerModuleTest, AMissingOrRefusedModuleIsNamedAndFilesListAsEver) {
  if (fs::exists(SERVER_MODULE_INSTALLED)) {
    GTEST_SKIP() << "an installed module at " << SERVER_MODULE_INSTALLED << " would be found";
  }
  enum class Module { kNone, kNotElf, kGroupWritable, kReal };
  const struct {
    const char* what;
    Module module;
    const char* reason;  // how the message ends; empty: the module is loaded
  } cases[] = {
      {"none", Module::kNone, "cannot be loaded: No such file or directory)"},
      {"not a shared object", Module::kNotElf, "cannot be loaded: invalid ELF header)"},
      {"writable by its group", Module::kGroupWritable,
       "cannot be loaded: writable by others than its owner)"},
      {"the build's own", Module::kReal, ""},
  };
  const std::string location = "postgresql://sales:Secret4711@db1.invalid/orders?hots=db2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string viewlist = dir.File("viewlist"), docdb = dir.File("docdb");
    const std::string module = dir.File("store-postgres.so");
    fs::copy_file(VIEWLIST_BIN, viewlist);
    fs::copy_file(DOCDB_BIN, docdb);
    // The other module, which the file database below needs, in its place.
    fs::copy_file(COLLATION_MODULE, dir.File("store-collation.so"));
    ASSERT_EQ(chmod(dir.File("store-collation.so").c_str(), 0644), 0);
    if (c.module == Module::kNotElf) WriteFile(module, "#!/bin/sh\n" + std::string(4096, '#'));
    if (c.module == Module::kGroupWritable || c.module == Module::kReal) {
      fs::copy_file(SERVER_MODULE, module);
      ASSERT_EQ(chmod(module.c_str(), c.module == Module::kReal ? 0644 : 0664), 0);
    }

    ProcessResult listing = RunProcess(viewlist, {location, "Plain"});
    ProcessResult views = RunProcess(docdb, {"views", location});
    EXPECT_EQ(listing.exit_code, 255);
    EXPECT_EQ(views.exit_code, 2);
    // viewlist's text is its one fixed text for every location.
    const struct {
      const std::string& said;
      const char* cannot_open;
    } told[] = {{listing.out, "Database file cannot be opened: "},
                {views.err, "Database cannot be opened: "}};
    for (const auto& [said, cannot_open] : told) {
      EXPECT_EQ(said.find("Secret4711"), std::string::npos) << said;
      if (c.module == Module::kReal) {
        // Loaded: the location is the module's to check, before any connection.
        EXPECT_NE(said.find("Invalid argument: "), std::string::npos) << said;
        EXPECT_NE(said.find("(invalid URI query parameter: \"hots\")"), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find(std::string(cannot_open) +
                            "postgresql://sales@db1.invalid/orders?hots=db2 (the server backend /"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(std::string("store-postgres.so ") + c.reason), std::string::npos)
            << said;
      }
    }
    EXPECT_TRUE(listing.out.starts_with("\r\r\n")) << listing.out;
    EXPECT_TRUE(listing.out.ends_with(")\r\r\n\r\r\n")) << listing.out;
    EXPECT_TRUE(views.err.starts_with("docdb: ")) << views.err;

    // A file needs no server module.
    const std::string db = dir.File("plain.db");
    ASSERT_EQ(RunProcess(docdb, {"import", db, "-"}, "{\"Region\": \"North\"}\n").exit_code, 0);
    ASSERT_EQ(RunProcess(docdb, {"view", db, "Plain", "--column", "Region"}).exit_code, 0);
    ProcessResult listed = RunProcess(viewlist, {db, "Plain"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, "\r\nNorth    \r\n\r\nProgram completed successfully.\r\n");
  }
}

// Run by another user, a set-user-ID copy is a process with rights that user lacks: the folder it
// was started from is the user's to choose (a hard link), so the module beside it stays unloaded
// and only the installed one would be.
TEST(ServerModuleTest, ASetUserIdProgramLoadsNoModuleBesideIt) {
  const std::optional<testing_support::UserId> user = testing_support::UnprivilegedUser();
  if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root, to make a set-user-ID program";
  if (fs::exists(SERVER_MODULE_INSTALLED)) {
    GTEST_SKIP() << "an installed module at " << SERVER_MODULE_INSTALLED << " would be found";
  }
  TempDir dir;
  struct statvfs mount;
  if (statvfs(dir.path().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << dir.path() << " is on a file system that ignores set-user-ID";
  }
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string viewlist = dir.File("viewlist");
  fs::copy_file(VIEWLIST_BIN, viewlist);
  fs::copy_file(SERVER_MODULE, dir.File("store-postgres.so"));
  ASSERT_EQ(chmod(dir.File("store-postgres.so").c_str(), 0644), 0);
  const std::string location = "postgresql://db1.invalid/orders?hots=db2";
  for (const bool set_user_id : {false, true}) {
    SCOPED_TRACE(set_user_id);
    ASSERT_EQ(chmod(viewlist.c_str(), set_user_id ? 04755 : 0755), 0);
    const uid_t uid = user->uid;
    const gid_t gid = user->gid;
    testing_support::Child listing(viewlist, {location, "Plain"}, [uid, gid] {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    });
    std::string out;
    EXPECT_EQ(listing.Finish(&out), 255);
    if (set_user_id) {
      EXPECT_NE(out.find(std::string("(the server backend ") + SERVER_MODULE_INSTALLED +
                         " cannot be loaded: No such file or directory)"),
                std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find("(invalid URI query parameter: \"hots\")"), std::string::npos) << out;
    }
  }
}

}  // namespace
