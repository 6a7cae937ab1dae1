// TLS and SCRAM over loopback TCP, against servers of the test's own: one that takes only TLS
// connections with a certificate from a CA the test makes with openssl, and one without TLS. A
// verified connection lists as any other; an untrusted certificate, or TLS required of a server
// without it, is a refused connection, with the reason, a failing exit status and no password
// shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::PgCluster;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

const char kRole[] = "tls_login";
const char kPassword[] = "Tls-Secret-4711";
const char kOpenssl[] = "/usr/bin/openssl";

void Openssl(const std::vector<std::string>& args) {
  if (!std::filesystem::exists(kOpenssl)) {
    throw std::runtime_error("no openssl (install it: scripts/deps)");
  }
  ProcessResult run = RunProcess(kOpenssl, args);
  if (run.exit_code != 0) throw std::runtime_error("openssl failed: " + run.err);
}

// A CA of its own in `dir` (ca.crt, ca.key).
void MakeCa(const std::string& dir, const std::string& name) {
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
           dir + "/ca.crt", "-days", "2", "-subj", "/CN=" + name});
}

// server.crt and server.key in `dir`, signed by the CA in `dir`, for localhost and 127.0.0.1.
void MakeServerCertificate(const std::string& dir) {
  const std::string ext = dir + "/server.ext";
  ProcessResult wrote = RunProcess(
      "/bin/sh", {"-c", "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > \"$0\"", ext});
  if (wrote.exit_code != 0) throw std::runtime_error("cannot write " + ext + ": " + wrote.err);
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
           dir + "/server.csr", "-subj", "/CN=localhost"});
  Openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt", "-CAkey",
           dir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.crt", "-days", "2",
           "-extfile", ext});
}

// A role that logs in with a SCRAM password and owns the database `tls`.
void AddRoleAndDatabase(const PgCluster& cluster) {
  testing_support::PsqlValue(cluster.uri(), std::string("SET password_encryption = 'scram-sha-256';"
                                                        " CREATE ROLE ") +
                                                kRole + " LOGIN PASSWORD '" + kPassword + "'");
  testing_support::PsqlValue(cluster.uri(), std::string("CREATE DATABASE tls OWNER ") + kRole);
}

class ServerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    other_ca_ = new TempDir();
    MakeCa(certs_->path(), "viewlist test CA");
    MakeServerCertificate(certs_->path());
    MakeCa(other_ca_->path(), "another test CA");
    tls_ = PgCluster::StartPrimary({"--tls", certs_->path()}).release();
    plain_ = PgCluster::StartPrimary({"--tcp"}).release();
    AddRoleAndDatabase(*tls_);
    AddRoleAndDatabase(*plain_);
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete plain_;
    delete certs_;
    delete other_ca_;
  }

  // The role's URI for the database `tls` over loopback TCP to `host`.
  static std::string Uri(const PgCluster& cluster, const std::string& host,
                         const std::string& query) {
    return std::string("postgresql://") + kRole + ":" + kPassword + "@" + host + ":" +
           testing_support::UriSetting(cluster.uri(), "port") + "/tls?" + query;
  }
  static std::string VerifyFull(const std::string& ca) {
    return "sslmode=verify-full&sslrootcert=" + ca + "/ca.crt";
  }

  static TempDir* certs_;
  static TempDir* other_ca_;
  static PgCluster* tls_;
  static PgCluster* plain_;
};

TempDir* ServerTlsTest::certs_ = nullptr;
TempDir* ServerTlsTest::other_ca_ = nullptr;
PgCluster* ServerTlsTest::tls_ = nullptr;
PgCluster* ServerTlsTest::plain_ = nullptr;

void ExpectNoPassword(const ProcessResult& run, const std::string& what) {
  EXPECT_EQ(run.out.find(kPassword), std::string::npos) << what << ": " << run.out;
  EXPECT_EQ(run.err.find(kPassword), std::string::npos) << what << ": " << run.err;
}

const char kListing[] = "\r\nx    \r\ny    \r\n\r\nProgram completed successfully.\r\n";

// The server's certificate verified against the CA, and its name against the host (by name and
// by address, both in subjectAltName): docdb writes and viewlist lists as over a socket.
TEST_F(ServerTlsTest, VerifiedConnectionWritesAndLists) {
  const std::string by_name = Uri(*tls_, "localhost", VerifyFull(certs_->path()));
  ProcessResult import = RunProcess(DOCDB_BIN, {"import", by_name, "-"}, "{\"A\": \"x\"}\n");
  ASSERT_EQ(import.exit_code, 0) << import.err;
  ExpectNoPassword(import, "import");
  ProcessResult view = RunProcess(DOCDB_BIN, {"view", by_name, "Plain", "--column", "A"});
  ASSERT_EQ(view.exit_code, 0) << view.err;
  const std::string by_address = Uri(*tls_, "127.0.0.1", VerifyFull(certs_->path()));
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", by_address, "-"}, "{\"A\": \"y\"}\n").exit_code, 0);
  for (const std::string& uri : {by_name, by_address}) {
    ProcessResult listing = RunProcess(VIEWLIST_BIN, {uri, "Plain"});
    EXPECT_EQ(listing.exit_code, 0) << listing.out;
    EXPECT_EQ(listing.out, kListing);
    ExpectNoPassword(listing, "viewlist");
  }
  // The same database over the socket lists alike; and the TCP listener takes nothing but TLS,
  // so the listings above went over it.
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {tls_->Uri("tls"), "Plain"}).out, kListing);
  ProcessResult plain =
      RunProcess(VIEWLIST_BIN, {Uri(*tls_, "localhost", "sslmode=disable"), "Plain"});
  EXPECT_EQ(plain.exit_code, 255) << plain.out;
  EXPECT_NE(plain.out.find("no encryption"), std::string::npos) << plain.out;
}

// Each way the client's demands on TLS are not met: both programs fail (viewlist 255, docdb 2)
// with libpq's reason in the message, list and write nothing, and show no password.
TEST_F(ServerTlsTest, UnmetTlsDemandsFailClearly) {
  struct Case {
    const char* what;
    std::string uri;
    const char* reason;
  };
  const Case cases[] = {
      {"a certificate from another CA", Uri(*tls_, "localhost", VerifyFull(other_ca_->path())),
       "certificate verify failed"},
      {"a certificate for another host name",
       Uri(*tls_, "other-host.invalid", "hostaddr=127.0.0.1&" + VerifyFull(certs_->path())),
       "does not match host name \"other-host.invalid\""},
      {"TLS required of a server without it", Uri(*plain_, "localhost", "sslmode=require"),
       "server does not support SSL, but SSL was required"},
      {"verification asked of a server without TLS",
       Uri(*plain_, "localhost", VerifyFull(certs_->path())),
       "server does not support SSL, but SSL was required"},
  };
  auto schemas = [] {
    std::string counts;
    for (const PgCluster* cluster : {tls_, plain_}) {
      counts +=
          testing_support::PsqlValue(
              cluster->Uri("tls"), "SELECT count(*) FROM pg_namespace WHERE nspname = 'viewlist'") +
          " ";
    }
    return counts;
  };
  const std::string before = schemas();
  for (const Case& c : cases) {
    ProcessResult listing = RunProcess(VIEWLIST_BIN, {c.uri, "Plain"});
    EXPECT_EQ(listing.exit_code, 255) << c.what << ": " << listing.out;
    EXPECT_TRUE(listing.out.ends_with("\r\r\n\r\r\n")) << c.what << ": " << listing.out;
    // viewlist cuts a long message line, and the location comes before the reason; docdb's
    // message below is whole.
    EXPECT_TRUE(listing.out.starts_with("\r\r\nConnection to the database server was refused: "))
        << c.what << ": " << listing.out;
    EXPECT_EQ(listing.out.find("Program completed"), std::string::npos) << c.what;
    ExpectNoPassword(listing, c.what);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"views", c.uri}, {"import", c.uri, "-"}}) {
      ProcessResult run = RunProcess(DOCDB_BIN, args, "{\"A\": \"z\"}\n");
      EXPECT_EQ(run.exit_code, 2) << c.what << ", " << args[0] << ": " << run.err;
      EXPECT_TRUE(run.err.starts_with("docdb: Connection to the database server was refused: "))
          << c.what << ": " << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
      ExpectNoPassword(run, c.what);
    }
  }
  EXPECT_EQ(schemas(), before);  // nothing was made on either server
}

}  // namespace
