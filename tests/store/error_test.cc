#include "store/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace store {
namespace {

TEST(Error, EveryCodeHasItsOwnText) {
  const uint16_t codes[] = {kDatabaseNotFound,
                            kNotOurDatabase,
                            kNewerFormat,
                            kDatabaseExists,
                            kDamaged,
                            kReadOnly,
                            kDiskFull,
                            kIoError,
                            kBusy,
                            kCannotOpen,
                            kViewNotFound,
                            kBadViewDefinition,
                            kDocumentNotFound,
                            kDocumentIdExhausted,
                            kNameTooLong,
                            kNoName,
                            kBadArgument,
                            kOutOfMemory,
                            kOutputFailed,
                            kInternal};
  const std::string unknown = CodeText(0x3FFE);
  std::set<std::string> seen;
  for (uint16_t code : codes) {
    const std::string text = CodeText(code);
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(seen.insert(text).second) << text;
    // Texts travel through 255-byte buffers with room for a detail.
    EXPECT_LT(text.size(), 80u);
  }
  EXPECT_STREQ(CodeText(kDatabaseNotFound), "Database file not found");
  EXPECT_STREQ(CodeText(kNameTooLong), "Name is longer than 255 bytes");
}

TEST(Error, MessageAddsTheDetail) {
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Error(kViewNotFound));
  EXPECT_EQ(Error(kViewNotFound).Message(), "View not found");
  EXPECT_EQ(Error(kViewNotFound, "Orders").Message(), "View not found: Orders");
}

}  // namespace
}  // namespace store
