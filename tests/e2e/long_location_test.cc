// A server URI longer than viewlist's 255-byte names (several hosts, TLS settings) is refused
// with a message that names the way that fits, and that way works: the same settings in a
// service file (postgresql:///?service=NAME), or in libpq's PG environment variables.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::PgDatabase;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::UriSetting;

TEST(LongServerLocationTest, AUriOverTheNameLimitIsToldOfTheServiceFileAndThatWayLists) {
  PgDatabase db;
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db.uri(), "-"}, "{\"A\": \"listed\"}\n").exit_code, 0);
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db.uri(), "V", "--column", "A"}).exit_code, 0);
  // A setting long enough to take the URI past 255 bytes, as a list of hosts or TLS files does.
  const std::string name(240, 'a');
  const std::string long_uri = db.uri() + "&application_name=" + name;
  ASSERT_GT(long_uri.size(), 255u);

  ProcessResult refused = RunProcess(VIEWLIST_BIN, {long_uri, "V"});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.out,
            "\r\r\nName is longer than 255 bytes (a longer server URI fits in a service file: "
            "postgresql:///?service=NAME)\r\r\n\r\r\n");

  const std::string host = UriSetting(db.uri(), "host"), port = UriSetting(db.uri(), "port"),
                    user = UriSetting(db.uri(), "user");
  TempDir dir;
  const std::string services = dir.File("services.conf");
  testing_support::WriteFile(services, "[orders]\nhost=" + host + "\nport=" + port +
                                           "\nuser=" + user + "\ndbname=" + db.name() +
                                           "\napplication_name=" + name + "\n");
  const std::string listing = "\r\nlisted    \r\n\r\nProgram completed successfully.\r\n";
  ProcessResult by_service = RunProcess("/usr/bin/env", {"PGSERVICEFILE=" + services, VIEWLIST_BIN,
                                                         "postgresql:///?service=orders", "V"});
  EXPECT_EQ(by_service.exit_code, 0) << by_service.out;
  EXPECT_EQ(by_service.out, listing);

  ProcessResult by_environment =
      RunProcess("/usr/bin/env",
                 {"PGHOST=" + host, "PGPORT=" + port, "PGUSER=" + user, "PGDATABASE=" + db.name(),
                  "PGAPPNAME=" + name, VIEWLIST_BIN, "postgresql://", "V"});
  EXPECT_EQ(by_environment.exit_code, 0) << by_environment.out;
  EXPECT_EQ(by_environment.out, listing);
}

}  // namespace
