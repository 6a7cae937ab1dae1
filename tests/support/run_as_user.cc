/*
 * Lets a test start programs under another user id. The first RunAsUser makes one set of program
 * copies for the whole process, which later objects share, and Become returns a function for the
 * child to run between fork and exec. The user can come from UnprivilegedUser or
 * UserWithoutAccount, both of which may find none.
 */
#include "support/run_as_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "support/subprocess.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// One copy of each program per test process, in a folder that anyone may enter, gone when the
// process ends.
struct ProgramCopies {
  // Declared first, because the initializers of the paths below use it.
  TempDir dir;
  std::string viewlist = dir.File("viewlist");
  std::string docdb = dir.File("docdb");

  ProgramCopies() {
    fs::permissions(dir.path(), fs::perms(0755));
    // The copies are of no use if a folder above them is closed to other users.
    for (fs::path at = fs::path(dir.path()).parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path()) {
      struct stat st;
      if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        throw std::runtime_error(
            at.string() + " is closed to other users: set TMPDIR to a folder they may enter");
      }
    }
    fs::copy_file(VIEWLIST_BIN, viewlist);
    fs::copy_file(DOCDB_BIN, docdb);
    // Beside them, where they look for them, the store's modules.
    for (const auto& [module, name] : {std::pair{SERVER_MODULE, "store-postgres.so"},
                                       std::pair{COLLATION_MODULE, "store-collation.so"}}) {
      fs::copy_file(module, dir.File(name));
      fs::permissions(dir.File(name), fs::perms(0644));
    }
    for (const std::string& program : {viewlist, docdb}) {
      fs::permissions(program, fs::perms(0755));
    }
  }
};

const ProgramCopies& Copies() {
  static const ProgramCopies copies;
  return copies;
}

}  // namespace

std::optional<UserId> UnprivilegedUser() {
  if (geteuid() != 0) return UserId{geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  // A user with id 0 would not be bound by file modes.
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  return UserId{nobody->pw_uid, nobody->pw_gid};
}

std::optional<UserId> UserWithoutAccount(const UserId& other_than) {
  if (geteuid() != 0) return std::nullopt;
  for (uid_t id = 61000; id < 62000; ++id) {
    if (getpwuid(id) == nullptr && id != other_than.uid) return UserId{id, id};
  }
  return std::nullopt;
}

// Makes the copies now, so that a failure throws in the test before there is a child.
RunAsUser::RunAsUser(const UserId& user) : user_(user) { Copies(); }

const std::string& RunAsUser::viewlist() const { return Copies().viewlist; }

const std::string& RunAsUser::docdb() const { return Copies().docdb; }

std::function<void()> RunAsUser::Become() const {
  const UserId user = user_;
  const char* folder = Copies().dir.path().c_str();
  return [user, folder] {
    // The groups go first: after setuid the child no longer has the right to change them. A
    // process that already has the user's id skips all three calls, as setgroups needs privilege.
    if (geteuid() != user.uid &&
        (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
      // Not exit, which would run the parent's static destructors in the child, the one that
      // removes the copies among them.
      _exit(126);
    }
    if (chdir(folder) != 0) _exit(126);
  };
}

}  // namespace testing_support
