// The bytes of the server backend's binary COPY data, without a server: the header, the tuples of
// index rows in their three shapes and of documents, and the trailer, as PostgreSQL's binary COPY
// format lays them out.
#include <gtest/gtest.h>

#include <string>

#include "store/postgres/array_encoding.h"
#include "store/postgres/copy_encoding.h"

namespace store {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

EntryRow Row(std::string_view key, uint32_t id, std::string_view summary, uint32_t checksum,
             uint32_t refs) {
  EntryRow row;
  row.key = key;
  row.id = id;
  row.summary = summary;
  row.checksum = checksum;
  row.refs = refs;
  return row;
}

TEST(PgCopyEncodingTest, HeaderAndTrailer) {
  std::string out;
  AppendCopyHeader(&out);
  EXPECT_EQ(out, Bytes({'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0,  //
                        0, 0, 0, 0, 0, 0, 0, 0}));
  out = "x";
  AppendCopyTrailer(&out);
  EXPECT_EQ(out, Bytes({'x', 0xFF, 0xFF}));
}

TEST(PgCopyEncodingTest, EntryTupleInEachShape) {
  const EntryRow row = Row("k1", 0x01020304, "ab", 0xA1B2C3D4, 3);
  const std::string key = Bytes({0, 0, 0, 2, 'k', '1'});
  // The stored payload: its length, the checksum and the id little-endian, the summary.
  const std::string entry =
      Bytes({0, 0, 0, 10, 0xD4, 0xC3, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01, 'a', 'b'});
  const std::string refs = Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 3});

  const uint32_t view = 7;
  std::string out = "before";
  AppendEntryTuple(&view, true, row, &out);
  EXPECT_EQ(out, "before" + Bytes({0, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7}) + key + entry + refs);

  out.clear();
  AppendEntryTuple(nullptr, true, row, &out);
  EXPECT_EQ(out, Bytes({0, 3}) + key + entry + refs);

  out.clear();
  AppendEntryTuple(nullptr, false, row, &out);
  EXPECT_EQ(out, Bytes({0, 2}) + key + entry);

  // A view number and refs keep all their bits; with the refs left out they are not written.
  out.clear();
  AppendEntryTuple(&view, false, row, &out);
  EXPECT_EQ(out, Bytes({0, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7}) + key + entry);
}

TEST(PgCopyEncodingTest, EntryTupleOfEmptyAndLongValues) {
  const std::string long_key(300, 'K');
  const uint32_t view = 0xFFFFFFFF;
  std::string out;
  AppendEntryTuple(&view, true, Row(long_key, 0x80000001, "", 0, 0xFFFFFFFF), &out);
  EXPECT_EQ(out, Bytes({0, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0x2C}) +
                     long_key + Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0x01, 0, 0, 0x80}) +
                     Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  out.clear();
  AppendEntryTuple(nullptr, false, Row("", 5, std::string(70000, 's'), 1, 1), &out);
  EXPECT_EQ(out, Bytes({0, 2, 0, 0, 0, 0, 0, 1, 0x11, 0x78, 1, 0, 0, 0, 5, 0, 0, 0}) +
                     std::string(70000, 's'));
}

TEST(PgCopyEncodingTest, DocumentTuple) {
  std::string out;
  AppendDocumentTuple(0x0A0B0C0D, "body", &out);
  EXPECT_EQ(out,
            Bytes({0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 4}) + "body");
  AppendDocumentTuple(1, "", &out);
  EXPECT_EQ(out.substr(22), Bytes({0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

// An array parameter: one dimension, no NULLs, the element type, its length and lower bound 1,
// then each element after its length; no dimensions at all when empty.
TEST(PgCopyEncodingTest, ArrayParameters) {
  ArrayParam ints(kInt8Oid);
  ints.Int(1).Int(-2);
  EXPECT_EQ(ints.Encoded(), std::string("\0\0\0\1\0\0\0\0\0\0\0\x14\0\0\0\2\0\0\0\1"
                                        "\0\0\0\x08\0\0\0\0\0\0\0\1"
                                        "\0\0\0\x08\xff\xff\xff\xff\xff\xff\xff\xfe",
                                        44));
  ArrayParam bytes(kByteaOid);
  bytes.Bytes("ab").Bytes("");
  EXPECT_EQ(bytes.Encoded(),
            std::string("\0\0\0\1\0\0\0\0\0\0\0\x11\0\0\0\2\0\0\0\1\0\0\0\2ab\0\0\0\0", 30));
  bytes.Clear();
  EXPECT_EQ(bytes.Encoded(), std::string("\0\0\0\0\0\0\0\0\0\0\0\x11", 12));
  bytes.Bytes("x");
  EXPECT_EQ(bytes.count(), 1u);
  EXPECT_EQ(bytes.Encoded(),
            std::string("\0\0\0\1\0\0\0\0\0\0\0\x11\0\0\0\1\0\0\0\1\0\0\0\1x", 25));
}

}  // namespace
}  // namespace store
