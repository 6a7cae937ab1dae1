// A database that can be read lists for whoever reads it, wherever it is, and the listing makes
// no file beside it: on a read-only file system, with a -wal that holds changes and no -shm beside
// it, read-only by its mode. A write that cannot be made says why (the file system, the file's
// mode, its folder), and making a read-only database writable again is enough to write it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

struct User {
  const char* name;
  RunAsUser as;
};

// The names of the files in `folder`.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(folder)) names.insert(file.path().filename());
  return names;
}

// Bind-mounts a folder read-only at another for as long as it lives.
class ReadOnlyMount {
 public:
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // False when this process may not mount (no privilege, a container that forbids it).
  bool Mount(const std::string& folder, const std::string& at) {
    at_ = at;
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_ = true;
    return ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<UserId> owner = geteuid() == 0 ? UnprivilegedUser() : std::nullopt;
    const std::optional<UserId> other = owner ? UserWithoutAccount(*owner) : std::nullopt;
    if (!other) GTEST_SKIP() << "needs root and an unprivileged user";
    owner_.emplace(User{"the owner", RunAsUser(*owner)});
    other_.emplace(User{"another user", RunAsUser(*other)});
    root_.emplace(User{"root", RunAsUser(UserId{0, 0})});
    viewlist_ = root_->as.viewlist();
    docdb_ = root_->as.docdb();
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directory(data_);
    Chown(data_);
    WriteFile(seed_, JsonLines(0, 4999, [](int i) { return Document("seed", i); }));
    WriteFile(more_, JsonLines(1, 2, [](int i) { return Document("more", i); }));
    ASSERT_EQ(Run(*owner_, docdb_, {"import", db_, seed_}), 0);
    ASSERT_EQ(Run(*owner_, docdb_, {"view", db_, "Names", "--column", "Name", "--column", "Pad"}),
              0);
    ASSERT_EQ(Run(*owner_, viewlist_, {db_, "Names"}, &before_), 0);
  }

  static JsonDocument Document(const std::string& name, int i) {
    return JsonDocument()
        .Text("Name", name + std::to_string(100000 + i))
        .Text("Pad", std::string(80, 'p'));
  }
  int Run(const User& user, const std::string& program, const std::vector<std::string>& args,
          std::string* out = nullptr, std::string* err = nullptr) {
    if (out != nullptr) out->clear();
    if (err != nullptr) err->clear();
    Child child(program, args, user.as.Become());
    return child.Finish(out, err);
  }
  void Chown(const std::string& path) {
    const UserId& owner = owner_->as.user();
    ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.gid), 0) << path;
  }

  // Leaves the database with changes in its -wal: an import while a listing still reads, so that
  // its writer is not the last connection to close and moves nothing into the file. Returns the
  // listing with them.
  std::string ImportLeavingTheWal() {
    Child listing(viewlist_, {db_, "Names"});
    EXPECT_EQ(listing.ReadOut(4096).size(), 4096u);  // a pipe's worth: the read is under way
    EXPECT_EQ(Run(*owner_, docdb_, {"import", db_, more_}), 0);
    EXPECT_GT(fs::file_size(db_ + "-wal"), 0u);
    // Copied while the listing holds the files open, as they stand.
    fs::create_directory(media_);
    Chown(media_);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::copy_file(db_ + suffix, media_ + "/data.db" + suffix);
      Chown(media_ + "/data.db" + suffix);
    }
    listing.Finish();
    // Checkpointed, as the owner's writes leave it: the copy keeps the changes in its -wal.
    EXPECT_EQ(Run(*owner_, docdb_, {"compact", db_}), 0);
    std::string after;
    EXPECT_EQ(Run(*owner_, viewlist_, {db_, "Names"}, &after), 0);
    EXPECT_NE(after.find("more100002"), std::string::npos);
    return after;
  }

  std::optional<User> root_, owner_, other_;
  std::string viewlist_, docdb_;  // copies that every user may run
  TempDir dir_;
  const std::string data_ = dir_.File("data");
  const std::string db_ = data_ + "/data.db";
  const std::string media_ = dir_.File("media");
  const std::string seed_ = dir_.File("seed.jsonl");
  const std::string more_ = dir_.File("more.jsonl");
  std::string before_;
};

// On a read-only file system no file beside the database can be made, whoever reads it: each
// way the files beside it can be left lists for root, the owner and anyone, and a write is told
// why it cannot be made.
TEST_F(FileAccessTest, DatabaseOnAReadOnlyFileSystemListsForEveryone) {
  const std::string after = ImportLeavingTheWal();
  const std::string mounted = dir_.File("mounted");
  fs::create_directory(mounted);
  ReadOnlyMount mount;
  if (!mount.Mount(media_, mounted)) GTEST_SKIP() << "cannot mount here";
  const std::string db = mounted + "/data.db";
  struct Case {
    const char* files;
    std::vector<const char*> remove;  // from the copy, before it is mounted
  } cases[] = {
      {"a -wal holding changes and its -shm", {}},
      {"a -wal holding changes and no -shm", {"-shm"}},
  };
  for (const Case& c : cases) {
    for (const char* suffix : c.remove) {
      ASSERT_EQ(::unlink((media_ + "/data.db" + suffix).c_str()), 0);  // through the writable side
    }
    for (const User* user : {&*root_, &*owner_, &*other_}) {
      SCOPED_TRACE(std::string(c.files) + ", listed by " + user->name);
      std::string out, err;
      EXPECT_EQ(Run(*user, viewlist_, {db, "Names"}, &out, &err), 0) << out.substr(0, 300);
      EXPECT_EQ(err, "");
      EXPECT_TRUE(out == after) << out.substr(0, 300);
      std::string exported;
      EXPECT_EQ(Run(*user, docdb_, {"export", db}, &exported, &err), 0) << err;
      EXPECT_NE(exported.find("more100002"), std::string::npos);
    }
  }
  // And as a database is left once its writer has closed, checkpointed, with or without the two
  // files beside it (the listing of the original database is over: its files are as they were).
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(db_ + suffix, media_ + "/data.db" + suffix, fs::copy_options::overwrite_existing);
    Chown(media_ + "/data.db" + suffix);
  }
  for (bool kept : {true, false}) {
    if (!kept) {
      for (const char* suffix : {"-wal", "-shm"}) ::unlink((media_ + "/data.db" + suffix).c_str());
    }
    for (const User* user : {&*root_, &*owner_, &*other_}) {
      SCOPED_TRACE(std::string(kept ? "both files kept" : "no file beside it") + ", listed by " +
                   user->name);
      std::string out, err;
      EXPECT_EQ(Run(*user, viewlist_, {db, "Names"}, &out, &err), 0) << out.substr(0, 300);
      EXPECT_TRUE(out == after) << out.substr(0, 300);
    }
  }
  for (const User* user : {&*root_, &*owner_}) {
    std::string err;
    EXPECT_EQ(Run(*user, docdb_, {"import", db, more_}, nullptr, &err), 2) << user->name;
    EXPECT_NE(err.find("Database cannot be written"), std::string::npos) << err;
    EXPECT_NE(err.find("read-only file system"), std::string::npos) << err;
  }
}

// Where the folder lets another user make files, that user reads a -wal holding changes without
// the -shm beside it through an index of its own, and makes neither; it keeps its snapshot while
// the owner writes, who goes on writing.
TEST_F(FileAccessTest, WalWithoutItsIndexListsForAnotherUserAndMakesNothing) {
  const std::string after = ImportLeavingTheWal();
  fs::permissions(media_, fs::perms(01777));
  ASSERT_EQ(::unlink((media_ + "/data.db-shm").c_str()), 0);
  const std::string db = media_ + "/data.db";
  const std::set<std::string> files = FilesIn(media_);
  std::string out, err;
  EXPECT_EQ(Run(*other_, viewlist_, {db, "Names"}, &out, &err), 0) << out.substr(0, 300);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(out == after) << out.substr(0, 300);
  EXPECT_EQ(FilesIn(media_), files);

  Child listing(viewlist_, {db, "Names"}, other_->as.Become());
  const std::string begun = listing.ReadOut(4096);
  ASSERT_EQ(begun.size(), 4096u);
  EXPECT_EQ(Run(*owner_, docdb_, {"import", db, more_}, nullptr, &err), 0) << err;
  // Moving the WAL into the file would change what the listing reads: refused while it reads.
  EXPECT_NE(Run(*owner_, docdb_, {"compact", db}, nullptr, &err), 0);
  EXPECT_NE(err.find("another user's listing reads the file itself"), std::string::npos) << err;
  std::string rest;
  EXPECT_EQ(listing.Finish(&rest), 0);
  EXPECT_TRUE(begun + rest == after) << "the listing did not keep its snapshot";
  EXPECT_EQ(Run(*owner_, docdb_, {"compact", db}, nullptr, &err), 0) << err;
  EXPECT_EQ(Run(*other_, viewlist_, {db, "Names"}, &out), 0);
  EXPECT_EQ(out.size(), after.size() + 2 * (10 + 4 + 80 + 6));
  for (const std::string& name : FilesIn(media_)) {
    struct stat st;
    ASSERT_EQ(::stat((media_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, owner_->as.user().uid) << name;
  }
}

// A database that its mode makes read-only stays a plain read-only database when its owner lists
// it: a write is told the file is read-only, and once its mode lets the owner write again, the
// owner writes. Files beside it that a listing by an earlier version made read-only with it are
// given the database's mode again by the owner's next write.
TEST_F(FileAccessTest, ReadOnlyDatabaseIsWritableAgainOnceItsModeSaysSo) {
  for (bool side_files : {false, true}) {
    SCOPED_TRACE(side_files ? "with the files beside it" : "without the files beside it");
    if (!side_files) {
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_ + suffix);
    }
    const std::set<std::string> files = FilesIn(data_);
    fs::permissions(db_, fs::perms(0444));
    std::string out, err;
    EXPECT_EQ(Run(*owner_, viewlist_, {db_, "Names"}, &out), 0);
    EXPECT_TRUE(out == before_) << out.substr(0, 300);
    EXPECT_EQ(FilesIn(data_), files);
    EXPECT_EQ(Run(*owner_, docdb_, {"import", db_, more_}, nullptr, &err), 2);
    EXPECT_NE(err.find("Database cannot be written"), std::string::npos) << err;
    EXPECT_NE(err.find("the file cannot be written: its mode is 0444"), std::string::npos) << err;
    EXPECT_EQ(err.find("line "), std::string::npos) << err;
    fs::permissions(db_, fs::perms(0644));
    EXPECT_EQ(Run(*owner_, viewlist_, {db_, "Names"}, &out), 0);
    EXPECT_TRUE(out == before_) << "the refused import changed the database";
  }
  // As an earlier version's listing left them: the files beside the database read-only too.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!fs::exists(db_ + suffix)) WriteFile(db_ + suffix, "");
    Chown(db_ + suffix);
    fs::permissions(db_ + suffix, fs::perms(0444));
  }
  std::string err;
  EXPECT_EQ(Run(*owner_, docdb_, {"import", db_, more_}, nullptr, &err), 0) << err;
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_EQ(fs::status(db_ + suffix).permissions() & fs::perms::all, fs::perms(0644)) << suffix;
  }
  std::string out;
  EXPECT_EQ(Run(*other_, viewlist_, {db_, "Names"}, &out), 0);
  EXPECT_NE(out.find("more100002"), std::string::npos);
}

// A folder that its owner cannot write keeps a writer from making the files beside the database:
// the write says so, and a listing reads the file as it is.
TEST_F(FileAccessTest, FolderItsOwnerCannotWriteIsNamedAsTheReason) {
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_ + suffix);
  ASSERT_EQ(::chown(data_.c_str(), 0, 0), 0);
  fs::permissions(data_, fs::perms(0755));
  std::string err;
  EXPECT_EQ(Run(*owner_, docdb_, {"import", db_, more_}, nullptr, &err), 2);
  EXPECT_NE(err.find("Database cannot be written"), std::string::npos) << err;
  EXPECT_NE(err.find("its folder cannot be written by this user"), std::string::npos) << err;
  const std::string made = data_ + "/new.db";
  EXPECT_EQ(Run(*owner_, docdb_, {"import", made, more_}, nullptr, &err), 2);
  EXPECT_NE(err.find("its folder cannot be written by this user"), std::string::npos) << err;
  std::string out;
  EXPECT_EQ(Run(*owner_, viewlist_, {db_, "Names"}, &out), 0);
  EXPECT_TRUE(out == before_) << out.substr(0, 300);
  EXPECT_EQ(FilesIn(data_), std::set<std::string>{"data.db"});
}

}  // namespace
