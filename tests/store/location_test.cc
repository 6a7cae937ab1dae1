// Locations: which names are server URIs, and that the form shown in messages keeps everything
// but secrets.
#include "store/location.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(LocationTest, OnlyPostgresUrisAreServerLocations) {
  EXPECT_TRUE(IsServerLocation("postgresql://db1.example/orders"));
  EXPECT_TRUE(IsServerLocation("postgres:///orders?host=/run/postgresql"));
  // libpq's keyword=value strings, recognised by their first keyword.
  for (const char* conninfo : {"host=db1 dbname=orders", "  dbname = orders", "service=sales",
                               "user='a b' password=x host=/tmp"}) {
    EXPECT_TRUE(IsServerLocation(conninfo)) << conninfo;
  }
  for (const char* path : {"orders.db", "/tmp/postgresql://x", "postgresql:/x", "POSTGRESQL://x",
                           "./postgres://x", "", "run=3.db", "./host=db1", "host", "=x"}) {
    EXPECT_FALSE(IsServerLocation(path)) << path;
  }
}

TEST(LocationTest, RedactionDropsPasswordsAndKeepsTheRest) {
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://sales:s3cret@db1.example:5432/orders",
       "postgresql://sales@db1.example:5432/orders"},
      {"postgresql://sales:p@ss:w@rd@db1/orders", "postgresql://sales@db1/orders"},
      {"postgresql://:only@db1", "postgresql://@db1"},
      {"postgresql:///orders?host=/tmp/x&password=s3cret&port=5433",
       "postgresql:///orders?host=/tmp/x&port=5433"},
      {"postgresql:///orders?PassWord=s3cret", "postgresql:///orders"},
      {"postgresql:///orders?pass%77ord=s3cret&sslmode=verify-full",
       "postgresql:///orders?sslmode=verify-full"},
      {"postgres://u@h/d?sslpassword=keypass&sslcert=/c.pem", "postgres://u@h/d?sslcert=/c.pem"},
      {"postgresql://u:pw@h?password=x", "postgresql://u@h"},
      {"postgresql://db1.example/orders?sslmode=require&application_name=a",
       "postgresql://db1.example/orders?sslmode=require&application_name=a"},
      // Passwords as users write them, unencoded: libpq's user part runs to the '@'.
      {"postgresql://sales:top?secret@host/db", "postgresql://sales@host/db"},
      {"postgresql://sales:top?secret@host", "postgresql://sales@host"},
      {"postgresql://sales:a/b@host/db", "postgresql://sales@host/db"},
      {"postgresql://u@h/my@db", "postgresql://u@h/my@db"},
      {"postgresql://u:p@h/db?application_name=x@y", "postgresql://u@h/db?application_name=x@y"},
      {"postgresql://sales:%3Fp%40ss@host/db", "postgresql://sales@host/db"},
      {"postgresql://sales:p&password=q@host/db?sslmode=require",
       "postgresql://sales@host/db?sslmode=require"},
      {"postgresql:///db?host=/tmp&password=a@b&port=1", "postgresql:///db?host=/tmp&port=1"},
      // Conninfo strings: password pairs go, quoted or not, whatever their spacing.
      {"host=db1 password=s3cret dbname=orders", "host=db1 dbname=orders"},
      {"host=db1 password = 'it\\'s secret' user=u", "host=db1 user=u"},
      {"host=db1 password=a\\ b user=u", "host=db1 user=u"},
      {"password='a b c' sslpassword=k host=h", "host=h"},
      {"host=h PASSWORD=x", "host=h"},
      {"host=h password=x garbage 'more secret", "host=h"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactLocation(c.uri), c.shown) << c.uri;
}

}  // namespace
}  // namespace store
