/*
 * Checks the wording of store errors: a table pairs codes with the text expected for a database on
 * a server, and one loop runs both text functions over each row. CodeText gives the plain text,
 * which then serves as the reference for CodeTextAt with file paths and, where the table has null,
 * with server URIs. The second test covers Error objects, which join a detail to that text.
 */
#include "store/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace store {
namespace {

// Each code's text, and the one docdb shows for a database on a server where the text speaks of
// a file or a path (null: the same text); a file path gets the fixed text byte for byte.
TEST(Error, EveryCodeHasItsOwnText) {
  const struct {
    uint16_t code;
    const char* at_server;
  } codes[] = {
      {kDatabaseNotFound, "Database not found on the server"},
      {kNotOurDatabase, "Database on the server is not a viewlist database"},
      {kNewerFormat, nullptr},
      {kDatabaseExists, "Database already exists on the server"},
      {kDamaged, nullptr},
      {kReadOnly, nullptr},
      {kDiskFull, nullptr},
      {kIoError, "Database could not be read or written"},
      {kBusy, nullptr},
      {kCannotOpen, "Database cannot be opened"},
      {kServerUnreachable, nullptr},
      {kLoginRefused, nullptr},
      {kConnectionLost, nullptr},
      {kCancelled, nullptr},
      {kConnectionRefused, nullptr},
      {kServerFull, nullptr},
      {kViewNotFound, nullptr},
      {kBadViewDefinition, nullptr},
      {kDocumentNotFound, nullptr},
      {kDocumentIdExhausted, nullptr},
      {kNameTooLong, nullptr},
      {kNoName, nullptr},
      {kBadArgument, nullptr},
      {kOutOfMemory, nullptr},
      {kOutputFailed, nullptr},
      {kInternal, nullptr},
  };
  // A code absent from the table; a listed code that yields this same text has none of its own and
  // fails below.
  const std::string unknown = CodeText(0x3FFE);
  std::set<std::string> seen, seen_at_server;
  for (const auto& c : codes) {
    const std::string text = CodeText(c.code);
    EXPECT_NE(text, unknown) << c.code;
    EXPECT_TRUE(seen.insert(text).second) << text;
    // Texts travel through 255-byte buffers with room for a detail.
    EXPECT_LT(text.size(), 80u);
    // The third path has the scheme after "./", so it must still count as a file; so must the
    // empty path.
    for (const char* path : {"sales.db", "/srv/db/sales.db", "./postgresql://sales", ""}) {
      EXPECT_EQ(CodeTextAt(c.code, path), text) << path;
    }
    const std::string at_server = c.at_server != nullptr ? c.at_server : text;
    for (const char* uri : {"postgresql:///sales?host=/run/postgresql", "postgres://db1/sales"}) {
      EXPECT_EQ(CodeTextAt(c.code, uri), at_server) << uri;
    }
    EXPECT_TRUE(seen_at_server.insert(at_server).second) << at_server;
    EXPECT_LT(at_server.size(), 80u);
    // The search is case-sensitive, so "File" at the start of a text needs its own entry.
    for (const char* word : {"file", "File", "path"}) {
      EXPECT_EQ(at_server.find(word), std::string::npos) << at_server;
    }
  }
  EXPECT_STREQ(CodeText(kDatabaseNotFound), "Database file not found");
  EXPECT_STREQ(CodeText(kNameTooLong), "Name is longer than 255 bytes");
}

TEST(Error, MessageAddsTheDetail) {
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Error(kViewNotFound));
  EXPECT_EQ(Error(kViewNotFound).Message(), "View not found");
  EXPECT_EQ(Error(kViewNotFound, "Orders").Message(), "View not found: Orders");
  // The detail itself holds a server URI, yet only the argument of MessageAt may choose the
  // wording: "orders.db" leaves the message unchanged.
  const Error exists(kDatabaseExists, "postgresql:///orders (it holds a viewlist store already)");
  EXPECT_EQ(exists.MessageAt("orders.db"), exists.Message());
  EXPECT_EQ(exists.MessageAt("postgresql:///orders"),
            "Database already exists on the server: " + exists.detail());
}

}  // namespace
}  // namespace store
