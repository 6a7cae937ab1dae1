// Credentials for a database on a server: a password reaches libpq however it is given, and
// never shows in what viewlist or docdb print, whether the login works or is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::PgDatabase;
using testing_support::ProcessResult;
using testing_support::RunProcess;

const char kRight[] = "Right-Secret-4711";
const char kWrong[] = "Wrong-Secret-0815";

// A login role that must give its password, made for the test and dropped after it.
class LoginRole {
 public:
  LoginRole() : name_("viewlist_login_" + std::to_string(::getpid())) {
    const std::string& server = testing_support::SharedServerUri();
    testing_support::Psql(server, "DROP ROLE IF EXISTS " + name_);
    testing_support::PsqlValue(
        server, "CREATE ROLE " + name_ + " LOGIN PASSWORD '" + kRight + "' IN ROLE password_login");
  }
  ~LoginRole() { testing_support::Psql(testing_support::SharedServerUri(), "DROP ROLE " + name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class ServerLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult made = RunProcess(DOCDB_BIN, {"import", db_.uri(), "-"}, "{\"A\": \"x\"}\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db_.uri(), "Plain", "--column", "A"}).exit_code, 0);
    testing_support::PsqlValue(
        db_.uri(), "GRANT USAGE ON SCHEMA viewlist TO " + role_.name() +
                       "; GRANT SELECT ON ALL TABLES IN SCHEMA viewlist TO " + role_.name());
  }
  std::string As(const char* password) const {
    return testing_support::UriWithCredentials(db_.uri(), role_.name(), password);
  }

  LoginRole role_;
  PgDatabase db_;  // dropped before the role, which holds rights in it
};

// `uri` with its password moved from the user part to a password parameter.
std::string InQuery(std::string uri, const std::string& password) {
  uri.erase(uri.find(":" + password + "@"), password.size() + 1);
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "password=" + password;
}

void ExpectNoSecret(const ProcessResult& run, const std::string& what) {
  for (const char* secret : {kRight, kWrong}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << what << ": " << run.out;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << what << ": " << run.err;
  }
}

TEST_F(ServerLoginTest, RefusedPasswordIsReportedWithoutShowingIt) {
  const std::string wrong = As(kWrong);
  ProcessResult listing = RunProcess(VIEWLIST_BIN, {wrong, "Plain"});
  EXPECT_EQ(listing.exit_code, 255);
  EXPECT_NE(listing.out.find("Database server refused the login"), std::string::npos)
      << listing.out;
  EXPECT_EQ(listing.out.find("Program completed"), std::string::npos);
  ExpectNoSecret(listing, "viewlist");
  // Given at the prompt, and through the password parameter, alike.
  ProcessResult prompted = RunProcess(VIEWLIST_BIN, {}, wrong + "\nPlain\n");
  EXPECT_EQ(prompted.exit_code, 255);
  ExpectNoSecret(prompted, "prompt");
  const std::string as_parameter = InQuery(wrong, kWrong);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", wrong},
                                               {"views", as_parameter},
                                               {"import", wrong, "-"},
                                               {"create", wrong}}) {
    ProcessResult run = RunProcess(DOCDB_BIN, args, "{\"A\": \"y\"}\n");
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_NE(run.err.find("refused the login"), std::string::npos) << args[0] << run.err;
    ExpectNoSecret(run, args[0]);
  }
}

TEST_F(ServerLoginTest, PasswordFromTheUriOrTheEnvironmentLogsIn) {
  ProcessResult listing = RunProcess(VIEWLIST_BIN, {As(kRight), "Plain"});
  EXPECT_EQ(listing.exit_code, 0) << listing.out;
  EXPECT_EQ(listing.out, "\r\nx    \r\n\r\nProgram completed successfully.\r\n");
  ProcessResult views = RunProcess(DOCDB_BIN, {"views", As(kRight)});
  EXPECT_EQ(views.exit_code, 0) << views.err;
  ExpectNoSecret(views, "views");
  // The role may only read: a write is refused as one, and stores nothing.
  ProcessResult write = RunProcess(DOCDB_BIN, {"import", As(kRight), "-"}, "{\"A\": \"y\"}\n");
  EXPECT_EQ(write.exit_code, 2);
  EXPECT_TRUE(write.err.starts_with("docdb: Database cannot be written: ")) << write.err;
  ExpectNoSecret(write, "import");
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {As(kRight), "Plain"}).out, listing.out);

  // No password in the URI at all: libpq takes it from PGPASSWORD.
  std::string bare = As(kRight);
  bare.erase(bare.find(std::string(":") + kRight + "@"), std::strlen(kRight) + 1);
  ::setenv("PGPASSWORD", kRight, 1);
  ProcessResult from_env = RunProcess(VIEWLIST_BIN, {bare, "Plain"});
  ::unsetenv("PGPASSWORD");
  EXPECT_EQ(from_env.exit_code, 0) << from_env.out;
}

}  // namespace
