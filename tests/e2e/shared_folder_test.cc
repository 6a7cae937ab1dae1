// A database that one user owns, in a folder that everyone may write, listed by another user:
// the listing leaves no file that is not the owner's, so the owner's next import goes through,
// whether or not the files SQLite keeps beside a database are there yet. A listing by the other
// user keeps its snapshot while the owner writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/run_as_user.h"
#include "support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::RunAsUser;
using testing_support::TempDir;
using testing_support::UnprivilegedUser;
using testing_support::UserId;
using testing_support::UserWithoutAccount;
using testing_support::WriteFile;

class SharedFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Two users: nobody owns the database, and a user id with no account (root may become any)
    // lists it.
    const std::optional<UserId> owner = geteuid() == 0 ? UnprivilegedUser() : std::nullopt;
    const std::optional<UserId> lister = owner ? UserWithoutAccount(*owner) : std::nullopt;
    if (!lister) GTEST_SKIP() << "needs root and an unprivileged user";
    owner_.emplace(*owner);
    lister_.emplace(*lister);
    fs::permissions(dir_.path(), fs::perms(01777));
    WriteFile(seed_, JsonLines(0, 4999, [](int i) { return Document("seed", i); }));
    WriteFile(more_, JsonLines(1, 2, [](int i) { return Document("more", i); }));
    ASSERT_EQ(DocdbAsOwner({"import", db_, seed_}), 0);
    ASSERT_EQ(DocdbAsOwner({"view", db_, "Names", "--column", "Name", "--column", "Pad"}), 0);
    // Without the files beside it: as a database is made, and as earlier versions left one.
    if (!GetParam()) {
      fs::remove(db_ + "-wal");
      fs::remove(db_ + "-shm");
    }
  }

  static JsonDocument Document(const std::string& name, int i) {
    return JsonDocument()
        .Text("Name", name + std::to_string(100000 + i))
        .Text("Pad", std::string(80, 'p'));
  }
  static int Run(const RunAsUser& as, const std::string& program,
                 const std::vector<std::string>& args, std::string* out = nullptr) {
    Child child(program, args, as.Become());
    std::string err;
    const int status = child.Finish(out, &err);
    EXPECT_EQ(err.find("docdb:"), std::string::npos) << err;
    return status;
  }
  int DocdbAsOwner(const std::vector<std::string>& args) {
    return Run(*owner_, owner_->docdb(), args);
  }
  std::string ListAsLister() {
    std::string out;
    EXPECT_EQ(Run(*lister_, lister_->viewlist(), {db_, "Names"}, &out), 0) << out.substr(0, 300);
    return out;
  }
  void ExpectEveryFileTheOwners() {
    for (const auto& file : fs::directory_iterator(dir_.path())) {
      struct stat st;
      ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
      if (file.path().filename().string().starts_with("data.db")) {
        EXPECT_EQ(st.st_uid, owner_->user().uid) << file.path();
        EXPECT_EQ(st.st_mode & 07777, 0644u) << file.path();
      }
    }
  }

  std::optional<RunAsUser> owner_, lister_;
  TempDir dir_;
  const std::string db_ = dir_.File("data.db");
  const std::string seed_ = dir_.File("seed.jsonl");
  const std::string more_ = dir_.File("more.jsonl");
};

TEST_P(SharedFolderTest, AnotherUsersListingLeavesTheOwnerAbleToWrite) {
  const std::string before = ListAsLister();
  EXPECT_NE(before.find("seed104999"), std::string::npos);
  ExpectEveryFileTheOwners();
  ASSERT_EQ(DocdbAsOwner({"import", db_, more_}), 0);
  const std::string after = ListAsLister();
  EXPECT_NE(after.find("more100002"), std::string::npos);
  EXPECT_EQ(after.size(), before.size() + 2 * (10 + 4 + 80 + 6));
  ExpectEveryFileTheOwners();
}

TEST_P(SharedFolderTest, AnotherUsersListingKeepsItsSnapshotWhileTheOwnerWrites) {
  const std::string before = ListAsLister();
  Child listing(lister_->viewlist(), {db_, "Names"}, lister_->Become());
  // The listing is far longer than a pipe holds: it waits to write, its read under way.
  std::string out = listing.ReadOut(4096);
  ASSERT_EQ(out.size(), 4096u);
  ASSERT_EQ(DocdbAsOwner({"import", db_, more_}), 0);
  if (!GetParam()) {
    // Compacting would rewrite the file under a listing that reads it as it stands: refused.
    Child compact(owner_->docdb(), {"compact", db_}, owner_->Become());
    std::string err;
    EXPECT_NE(compact.Finish(nullptr, &err), 0);
    EXPECT_NE(err.find("another user's listing reads the file itself"), std::string::npos) << err;
  }
  std::string rest;
  EXPECT_EQ(listing.Finish(&rest), 0);
  EXPECT_TRUE(out + rest == before) << "the listing did not keep its snapshot";
  // Compacting the file afterwards gives the space back: no listing reads it any more.
  EXPECT_EQ(DocdbAsOwner({"compact", db_}), 0);
  EXPECT_NE(ListAsLister().find("more100002"), std::string::npos);
  ExpectEveryFileTheOwners();
}

// Listings by earlier versions made these files as the lister: the owner is told which file
// stops the write, and whose it is.
TEST_P(SharedFolderTest, OwnerStoppedByAnotherUsersFileIsToldWhich) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = db_ + suffix;
    if (!fs::exists(side)) WriteFile(side, "");
    ASSERT_EQ(::chown(side.c_str(), lister_->user().uid, lister_->user().gid), 0);
    fs::permissions(side, fs::perms(0644));
  }
  Child import(owner_->docdb(), {"import", db_, more_}, owner_->Become());
  std::string err;
  EXPECT_EQ(import.Finish(nullptr, &err), 2);
  EXPECT_NE(err.find("cannot be written by this user: it belongs to user " +
                     std::to_string(lister_->user().uid)),
            std::string::npos)
      << err;
}

INSTANTIATE_TEST_SUITE_P(SideFiles, SharedFolderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "None"; });

}  // namespace
