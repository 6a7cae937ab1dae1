// Server locations checked before connecting, without a server: a table of URIs and keyword=
// value strings with what is wrong in each, and what libpq takes. No message quotes the secret.
#include <gtest/gtest.h>

#include <string>

#include "store/postgres/location_check.h"

namespace store {
namespace {

const std::string kShown = "postgresql://sales@db1/orders";

TEST(PgLocationCheckTest, MistakesAreNamedAndPasswordsNotQuoted) {
  const struct {
    const char* location;
    const char* reason;  // null: libpq takes it
  } cases[] = {
      {"postgresql://sales:Secret1@db1/orders?hots=db2", "invalid URI query parameter: \"hots\""},
      {"postgresql://sales:Secret1@db1/orders?port=abc", "port is not a number: \"abc\""},
      {"postgresql://sales:Secret1@db1:5432,db2/orders?port=5432,x",
       "port is not a number: \"5432,x\""},
      {"host=db1 password=Secret1 port=5432x", "port is not a number: \"5432x\""},
      {"postgresql://db1/orders?connect_timeout=ten", "connect_timeout is not a number: \"ten\""},
      {"postgresql://db1/orders?tcp_user_timeout=1s", "tcp_user_timeout is not a number: \"1s\""},
      {"postgresql://db1/orders?sslmode=requir",
       "sslmode is none of disable, allow, prefer, require, verify-ca, verify-full: \"requir\""},
      {"postgresql://db1/orders?target_session_attrs=rw",
       "target_session_attrs is none of any, read-write, read-only, primary, standby, "
       "prefer-standby: \"rw\""},
      {"host=db1 password=Secret1 bogus=1", "invalid connection option \"bogus\""},
      // The forms that quote what they stumbled on, which may be the password.
      {"postgresql://sales:Secret1%zz@db1/orders", "invalid percent-encoded token: \"...\""},
      {"postgresql://sales:Secret1%00@db1/orders",
       "forbidden value %00 in percent-encoded value: \"...\""},
      {"host=db1 password Secret1", "missing \"...\" after \"...\" in connection info string"},
      {"postgresql://db1/orders?Secret1",
       "missing key/value separator \"...\" in URI query parameter: \"...\""},
      {"postgresql://sales:Secret1@[::1/orders",
       "end of string reached when looking for matching \"...\" in IPv6 host address in URI: "
       "\"...\""},
      {"host='Secret1", "unterminated quoted string in connection info string"},

      {"postgresql://sales:Secret1@db1/orders?port=5432&connect_timeout=5&sslmode=verify-full",
       nullptr},
      {"postgresql://db1,db2/orders?port=5432,&target_session_attrs=read-write", nullptr},
      {"postgresql:///orders?host=/run/postgresql&port=5432", nullptr},
      {"host=/tmp port=' 5432 ' dbname=orders keepalives_idle=-1", nullptr},
      {"postgresql://", nullptr},
  };
  for (const auto& c : cases) {
    const Error e = CheckServerLocation(c.location, kShown);
    if (c.reason == nullptr) {
      EXPECT_FALSE(e) << c.location << ": " << e.Message();
      continue;
    }
    EXPECT_EQ(e.code(), kBadArgument) << c.location;
    EXPECT_EQ(e.detail(), kShown + " (" + c.reason + ")") << c.location;
    EXPECT_EQ(e.detail().find("Secret1"), std::string::npos) << c.location;
  }
}

}  // namespace
}  // namespace store
