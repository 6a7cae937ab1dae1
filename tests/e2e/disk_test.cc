// docdb import when the database cannot grow (a full disk, shown by a file size limit) or cannot
// be written at all (a file and folder of another user): a clear message, a failing status, and
// the database exactly as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/run_as_user.h"
#include "support/subprocess.h"

namespace {

using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunAsUser;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::UnprivilegedUser;
using testing_support::UserId;
using testing_support::WriteFile;

namespace fs = std::filesystem;

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string seed = JsonLines(0, 199, [](int i) {
      return JsonDocument()
          .Text("Name", "seed" + std::to_string(i))
          .Text("Group", "g" + std::to_string(i % 4));
    });
    const std::string more = JsonLines(0, 19999, [](int i) {
      return JsonDocument()
          .Text("Name", "more" + std::to_string(i))
          .Text("Group", "g" + std::to_string(i % 4))
          .Text("Pad", std::string(50, 'x'));
    });
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db_, "-"}, seed).exit_code, 0);
    ASSERT_EQ(RunProcess(DOCDB_BIN,
                         {"view", db_, "Groups", "--column", "Group:category", "--column", "Name"})
                  .exit_code,
              0);
    WriteFile(input_, more);
    before_export_ = Export();
    before_listing_ = Listing();
  }

  std::string Export() {
    ProcessResult run = RunProcess(DOCDB_BIN, {"export", db_});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
  std::string Listing() {
    ProcessResult run = RunProcess(VIEWLIST_BIN, {db_, "Groups"});
    EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 200);
    return run.out;
  }
  void ExpectUnchanged() {
    EXPECT_TRUE(Export() == before_export_) << "the documents changed";
    EXPECT_TRUE(Listing() == before_listing_) << "the view changed";
  }

  // Runs `docdb import target input` with `prepare` applied in the child; returns the status and
  // standard error.
  static int Import(const std::string& docdb, const std::string& target, const std::string& input,
                    const std::function<void()>& prepare, std::string* err) {
    Child import(docdb, {"import", target, input}, prepare);
    return import.Finish(nullptr, err);
  }

  TempDir dir_;
  const std::string db_ = dir_.File("data.db");
  const std::string input_ = dir_.File("more.jsonl");
  std::string before_export_, before_listing_;
};

// The import needs megabytes; the limit lets no file grow past a little more than the database.
std::function<void()> FileSizeLimit(rlim_t bytes) {
  return [bytes] {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
    const rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  };
}

TEST_F(DiskTest, FullDiskDuringImportFailsClearlyAndChangesNothing) {
  const rlim_t limit = fs::file_size(db_) + 64 * 1024;
  std::string err;
  EXPECT_EQ(Import(DOCDB_BIN, db_, input_, FileSizeLimit(limit), &err), 2);
  EXPECT_NE(err.find("Disk is full"), std::string::npos) << err;
  ExpectUnchanged();
  // With room again the same import goes through.
  EXPECT_EQ(Import(DOCDB_BIN, db_, input_, {}, &err), 0) << err;
  EXPECT_NE(Export(), before_export_);
}

TEST_F(DiskTest, FullDiskWhileMakingADatabaseLeavesNoFile) {
  const std::string made = dir_.File("made.db");
  std::string err;
  EXPECT_EQ(Import(DOCDB_BIN, made, input_, FileSizeLimit(256 * 1024), &err), 2);
  EXPECT_NE(err.find("Disk is full"), std::string::npos) << err;
  EXPECT_EQ(err.find(".new-"), std::string::npos) << "the message names a private file: " << err;
  for (const auto& file : fs::directory_iterator(dir_.path())) {
    const std::string name = file.path().filename().string();
    EXPECT_TRUE(name.starts_with("data.db") || name == "more.jsonl") << "left behind: " << name;
  }
}

// Root writes whatever the file modes say, so the import runs as an unprivileged user.
TEST_F(DiskTest, ReadOnlyDatabaseIsReportedAsSuchAndChangesNothing) {
  const std::optional<UserId> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user";
  const RunAsUser as_user(*user);
  // The user may read everything and write nothing: not the file, nor (second case) the folder.
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(db_, fs::perms(0444));
  fs::permissions(input_, fs::perms(0444));
  struct Case {
    const char* what;
    fs::perms folder;
    std::string target;
  } cases[] = {
      {"read-only file in a shared folder", fs::perms(0777), db_},
      {"read-only file in a read-only folder", fs::perms(0755), db_},
      {"new file in a read-only folder", fs::perms(0755), dir_.File("new.db")},
  };
  for (const Case& c : cases) {
    fs::permissions(dir_.path(), c.folder);
    std::string err;
    const int status = Import(as_user.docdb(), c.target, input_, as_user.Become(), &err);
    if (status == 126) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(status, 2) << c.what;
    EXPECT_NE(err.find("cannot be written"), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(fs::exists(dir_.File("new.db"))) << c.what;
  }
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(db_, fs::perms(0644));
  ExpectUnchanged();
}

// A reader keeps its snapshot through the files SQLite keeps beside the database, which it cannot
// make where the folder is not its to write. There it reads the file as it stands, whether or
// not anything could change it, and makes nothing.
TEST_F(DiskTest, DatabaseInAFolderTheReaderCannotWrite) {
  const std::optional<UserId> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user";
  const RunAsUser as_user(*user);
  // As docdb leaves a new database: checkpointed, with no files beside it yet.
  fs::remove(db_ + "-wal");
  fs::remove(db_ + "-shm");
  fs::permissions(dir_.path(), fs::perms(0755));
  for (fs::perms mode : {fs::perms(0444), fs::perms(0644)}) {
    fs::permissions(db_, mode);
    Child listing(as_user.viewlist(), {db_, "Groups"}, as_user.Become());
    std::string out, err;
    const int status = listing.Finish(&out, &err);
    if (status == 126) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(err, "");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out == before_listing_) << out.substr(0, 300);
    Child exported(as_user.docdb(), {"export", db_}, as_user.Become());
    std::string documents, summary;
    EXPECT_EQ(exported.Finish(&documents, &summary), 0) << summary;
    EXPECT_TRUE(documents == before_export_);
    EXPECT_FALSE(fs::exists(db_ + "-wal"));
    EXPECT_FALSE(fs::exists(db_ + "-shm"));
  }
  fs::permissions(db_, fs::perms(0644));
  ExpectUnchanged();
}

}  // namespace
