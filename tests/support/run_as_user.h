// Runs the built programs as a user other than the test's own, for tests of what file modes and
// owners let a user do. That user may not be able to enter the checkout or the build (a clone in
// a private home is closed to everyone else), so the programs run from copies in a folder that
// anyone may enter, and start in it; the files a test lets that user touch belong in a folder of
// the same kind, such as a TempDir opened up with its mode.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

struct UserId {
  uid_t uid = 0;
  gid_t gid = 0;
};

// A user whom file modes bind: the test's own when it is not root, otherwise the unprivileged
// account `nobody`; none when the test is root and there is no such account.
std::optional<UserId> UnprivilegedUser();

// A user id that no account has and that is not `other_than`, for a second unprivileged user
// (root may become any id); none when the test is not root.
std::optional<UserId> UserWithoutAccount(const UserId& other_than);

class RunAsUser {
 public:
  explicit RunAsUser(const UserId& user);

  const UserId& user() const { return user_; }
  // Copies of the built programs that the user can run.
  const std::string& viewlist() const;
  const std::string& docdb() const;
  // For a child's `prepare` between fork and exec: becomes the user, in the copies' folder,
  // ending the child with 126 when it cannot.
  std::function<void()> Become() const;

 private:
  UserId user_;
};

}  // namespace testing_support
