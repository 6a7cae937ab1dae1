// docdb info on either backend: the location without its password, the storage and format, the
// documents, each view with its entries, the collation and the size, for people and as JSON.
#include <gtest/gtest.h>

#include <string>

#include "support/locations.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Runs the docdb program as a child process on each backing and checks what info prints about a
// small database. The fixture only holds the source of locations, built from the test parameter.
// The single test imports three documents, defines a view over them and then reads both back as
// text and as JSON, so the first two commands have to succeed before the expectations mean
// anything.
class DocdbInfoTest : public ::testing::TestWithParam<Backing> {
 protected:
  testing_support::Locations where_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Each, DocdbInfoTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(DocdbInfoTest, DescribesTheDatabaseInTextAndJson) {
  std::string db = where_.Make("info.db");
  const bool server = GetParam() == Backing::kServer;
  // A password in the URI (the server trusts the socket, so any will do) is never shown.
  if (server) db += "&password=hunter2";
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"},
                       "{\"Region\": \"East\", \"Amount\": 1}\n{\"Region\": \"West\"}\n"
                       "{\"Amount\": 3}\n")
                .exit_code,
            0);
  // Only the first document has Region "East", so the index holds its category entry and its
  // document entry: the 2 entries expected below.
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db, "By Region|region", "--select", "Region=East",
                                   "--column", "Region:category", "--column", "Amount"})
                .exit_code,
            0);
  ProcessResult text = RunProcess(DOCDB_BIN, {"info", db});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out.find("hunter2"), std::string::npos) << text.out;
  // Each string is looked for anywhere in the output, so their order is not checked. The collation
  // line is matched only up to "icu-", leaving what follows it open.
  for (const std::string& line :
       {std::string("storage: ") + (server ? "PostgreSQL, format 2\n" : "SQLite file, format 4\n"),
        std::string("documents: 3\n"), std::string("collation: icu-"), std::string("views: 1\n"),
        std::string("  By Region|region  select: Region=\"East\"  columns: Region:category, "
                    "Amount  entries: 2\n")}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
  }
  // On the server the expected location is db cut just before "&password"; a file's location
  // carries no password and is expected as it stands.
  EXPECT_NE(text.out.find("location: " + (server ? db.substr(0, db.find("&password")) : db)),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("not this version's"), std::string::npos);
  EXPECT_EQ(text.out.find("size: unknown"), std::string::npos);

  ProcessResult json = RunProcess(DOCDB_BIN, {"info", db, "--format", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.find("hunter2"), std::string::npos);
  // A single newline means that the whole JSON report is one line.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
  // The first string stops after "bytes", so the size itself is not pinned.
  for (const std::string& field :
       {std::string("\"format\": ") + (server ? "2" : "4") + ", \"documents\": 3, \"bytes\": ",
        std::string("\"index_rules_current\": true"),
        std::string("\"views\": [{\"name\": \"By Region\", \"aliases\": [\"region\"], "
                    "\"select\": [{\"item\": \"Region\", \"text\": \"East\"}], \"columns\": "
                    "[{\"item\": \"Region\", \"category\": true}, {\"item\": \"Amount\"}], "
                    "\"entries\": 2}]}\n")}) {
    EXPECT_NE(json.out.find(field), std::string::npos) << field << " in\n" << json.out;
  }
  // An unknown format ends with status 1 and leaves standard output empty.
  ProcessResult bad = RunProcess(DOCDB_BIN, {"info", db, "--format", "yaml"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
}

}  // namespace
