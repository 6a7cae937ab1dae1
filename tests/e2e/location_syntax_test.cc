// A server location that libpq would not take is refused before any connection is tried, by
// viewlist (framed, 255) and docdb (2) alike, with what is wrong and without the password.
#include <gtest/gtest.h>

#include <string>

#include "support/subprocess.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;

TEST(LocationSyntaxTest, MistakesAreNamedBeforeConnecting) {
  const struct {
    const char* location;
    const char* reason;
  } cases[] = {
      {"postgresql://sales:Secret4711@db1.invalid/orders?hots=db2",
       "(invalid URI query parameter: \"hots\")"},
      {"postgresql://sales:Secret4711@db1.invalid/orders?port=abc",
       "(port is not a number: \"abc\")"},
      {"postgresql://sales:Secret4711%zz@db1.invalid/orders",
       "(invalid percent-encoded token: \"...\")"},
      {"host=db1.invalid dbname=orders password=Secret4711 sslmode=sometimes",
       "(sslmode is none of disable, allow, prefer, require, verify-ca, verify-full: "
       "\"sometimes\")"},
  };
  for (const auto& c : cases) {
    ProcessResult listing = RunProcess(VIEWLIST_BIN, {c.location, "Plain"});
    EXPECT_EQ(listing.exit_code, 255) << c.location;
    EXPECT_TRUE(listing.out.starts_with("\r\r\nInvalid argument: ")) << listing.out;
    EXPECT_TRUE(listing.out.ends_with(std::string(c.reason) + "\r\r\n\r\r\n")) << listing.out;
    EXPECT_EQ(listing.out.find("Secret4711"), std::string::npos) << listing.out;
    ProcessResult views = RunProcess(DOCDB_BIN, {"views", c.location});
    EXPECT_EQ(views.exit_code, 2) << c.location;
    EXPECT_TRUE(views.err.starts_with("docdb: Invalid argument: ")) << views.err;
    EXPECT_TRUE(views.err.ends_with(std::string(c.reason) + "\n")) << views.err;
    EXPECT_EQ(views.err.find("Secret4711"), std::string::npos) << views.err;
  }
}

}  // namespace
