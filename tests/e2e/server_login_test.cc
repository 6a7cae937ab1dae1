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

// libpq's keyword=value form of the test database's location, as psql users write one.
std::string Conninfo(const std::string& uri, const std::string& user, const std::string& password) {
  return "host=" + testing_support::UriSetting(uri, "host") +
         " port=" + testing_support::UriSetting(uri, "port") +
         " dbname=" + testing_support::UriDatabase(uri) + " user=" + user + " password = '" +
         password + "'";
}

// Passwords written unencoded, with the characters that end other parts of a URI, and keyword=
// value strings: each reaches libpq as written and shows in no message, refused or not.
TEST_F(ServerLoginTest, PasswordsWrittenAnyWayStayHidden) {
  const std::string odd = "Odd?Secret:4711/x@y";
  testing_support::Psql(testing_support::SharedServerUri(),
                        "ALTER ROLE " + role_.name() + " PASSWORD '" + odd + "'");
  const std::string conninfo = Conninfo(db_.uri(), role_.name(), odd);
  ProcessResult listed = RunProcess(VIEWLIST_BIN, {conninfo, "Plain"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_EQ(listed.out, "\r\nx    \r\n\r\nProgram completed successfully.\r\n");
  const std::string hidden[] = {"Secret", "4711", kRight, kWrong};
  auto expect_hidden = [&](const ProcessResult& run, const std::string& what) {
    for (const std::string& part : hidden) {
      EXPECT_EQ(run.out.find(part), std::string::npos) << what << ": " << run.out;
      EXPECT_EQ(run.err.find(part), std::string::npos) << what << ": " << run.err;
    }
  };
  for (const std::string& location :
       {Conninfo(db_.uri(), role_.name(), kWrong), Conninfo(db_.uri(), role_.name(), "Secret?x"),
        As("Secret?4711"), As("Secret:4711"), As("4711@Secret")}) {
    ProcessResult listing = RunProcess(VIEWLIST_BIN, {location, "Plain"});
    EXPECT_EQ(listing.exit_code, 255) << location;
    EXPECT_EQ(listing.out.find("Program completed"), std::string::npos);
    expect_hidden(listing, "viewlist");
    ProcessResult run = RunProcess(DOCDB_BIN, {"views", location});
    EXPECT_NE(run.exit_code, 0) << location;
    expect_hidden(run, "docdb views");
  }
}

// Each table of the store with the file it is kept in, which VACUUM (FULL) replaces.
std::string TableFiles(const std::string& uri) {
  return testing_support::PsqlValue(
      uri,
      "SELECT string_agg(c.relname || '=' || pg_relation_filenode(c.oid), ',' ORDER BY c.relname)"
      " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      " WHERE n.nspname = 'viewlist' AND c.relkind = 'r'");
}

// Compacting rewrites the tables, which the server lets only their owner do; for any other role
// it would skip them with a mere warning. A role that may write them but does not own all of
// them (a view's partition among them) is refused, and no table is rewritten.
TEST_F(ServerLoginTest, CompactFailsAndChangesNothingUnlessTheRoleOwnsEveryTable) {
  const std::string& role = role_.name();
  testing_support::PsqlValue(
      db_.uri(), "GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA viewlist TO " + role);
  const std::string files = TableFiles(db_.uri());
  ProcessResult writer = RunProcess(DOCDB_BIN, {"compact", As(kRight)});
  EXPECT_EQ(writer.exit_code, 2) << writer.err;
  EXPECT_TRUE(writer.err.starts_with("docdb: Database cannot be written: ")) << writer.err;
  EXPECT_NE(writer.err.find("the role does not own its tables"), std::string::npos) << writer.err;
  EXPECT_NE(writer.err.find("viewlist.meta"), std::string::npos) << writer.err;
  EXPECT_EQ(writer.err.find("compacted"), std::string::npos) << writer.err;
  ExpectNoSecret(writer, "compact");
  EXPECT_EQ(TableFiles(db_.uri()), files);

  // The store's tables its own, the view's partition not: still refused, for that one alone.
  testing_support::PsqlValue(db_.uri(), "ALTER TABLE viewlist.meta OWNER TO " + role +
                                            "; ALTER TABLE viewlist.documents OWNER TO " + role +
                                            "; ALTER TABLE viewlist.views OWNER TO " + role +
                                            "; ALTER TABLE viewlist.entries OWNER TO " + role +
                                            "; ALTER TABLE viewlist.long_entries OWNER TO " + role);
  ProcessResult partition = RunProcess(DOCDB_BIN, {"compact", As(kRight)});
  EXPECT_EQ(partition.exit_code, 2) << partition.err;
  EXPECT_TRUE(
      partition.err.ends_with("(the role does not own its tables, and compacting needs"
                              " their owner: viewlist.entries_1)\n"))
      << partition.err;
  EXPECT_EQ(TableFiles(db_.uri()), files);

  // Owning every table, it compacts them all.
  testing_support::PsqlValue(db_.uri(), "ALTER TABLE viewlist.entries_1 OWNER TO " + role);
  ProcessResult owner = RunProcess(DOCDB_BIN, {"compact", As(kRight)});
  EXPECT_EQ(owner.exit_code, 0) << owner.err;
  EXPECT_NE(owner.err.find(": its tables on the server from "), std::string::npos) << owner.err;
  ExpectNoSecret(owner, "compact");
  const std::string rewritten = TableFiles(db_.uri());
  for (const char* table : {"meta", "documents", "views", "entries_1"}) {
    const std::string file = std::string(table) + "=";
    const size_t was = files.find(file), is = rewritten.find(file);
    ASSERT_NE(was, std::string::npos) << files;
    ASSERT_NE(is, std::string::npos) << rewritten;
    EXPECT_NE(files.substr(was, files.find(',', was) - was),
              rewritten.substr(is, rewritten.find(',', is) - is))
        << table;
  }
}

}  // namespace
