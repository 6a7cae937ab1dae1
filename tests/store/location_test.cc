// Locations: which names are server URIs, and that the form shown in messages keeps everything
// but secrets.
#include "store/location.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(LocationTest, OnlyPostgresUrisAreServerLocations) {
  EXPECT_TRUE(IsServerLocation("postgresql://db1.example/orders"));
  EXPECT_TRUE(IsServerLocation("postgres:///orders?host=/run/postgresql"));
  for (const char* path : {"orders.db", "/tmp/postgresql://x", "postgresql:/x", "POSTGRESQL://x",
                           "./postgres://x", ""}) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(RedactLocation(c.uri), c.shown) << c.uri;
}

}  // namespace
}  // namespace store
