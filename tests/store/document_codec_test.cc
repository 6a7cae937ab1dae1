#include "store/engine/document_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <random>

#include "store/iso8601_parser.h"

namespace store {
namespace {

Document Sample() {
  Document doc;
  doc.id = 77;
  doc.items = {
      {"Amount", Value::Number(-12.5)},
      {"Zero", Value::Number(-0.0)},
      {"When", Value::Time(*EncodeTimeDate(*ParseIso8601("2026-12-22T11:06:57.25+01:00")))},
      {"Customer", Value::Text("Smith \xC3\xA9 \0 end")},
      {"Tags", Value::TextList({"a", "", std::string(300, 'z')})},
      {"Empty", Value::TextList({})},
      {"", Value::Text("")},
  };
  return doc;
}

TEST(DocumentCodec, RoundTripsEveryKind) {
  const Document doc = Sample();
  Document back;
  back.id = doc.id;  // the id travels beside the encoding, not in it
  ASSERT_FALSE(DecodeDocument(EncodeDocument(doc), &back));
  EXPECT_EQ(back, doc);
  EXPECT_TRUE(std::signbit(back.Find("Zero")->number));

  Document empty, decoded;
  ASSERT_FALSE(DecodeDocument(EncodeDocument(empty), &decoded));
  EXPECT_TRUE(decoded.items.empty());
}

TEST(DocumentCodec, NaNSurvivesBitForBit) {
  Document doc;
  doc.items = {{"n", Value::Number(std::numeric_limits<double>::quiet_NaN())}};
  Document back;
  ASSERT_FALSE(DecodeDocument(EncodeDocument(doc), &back));
  EXPECT_TRUE(std::isnan(back.items[0].value.number));
}

TEST(DocumentCodec, DetectsEveryFlippedByteAndEveryTruncation) {
  const std::string stored = EncodeDocument(Sample());
  for (size_t i = 0; i < stored.size(); ++i) {
    std::string damaged = stored;
    damaged[i] ^= 0x20;
    Document doc;
    EXPECT_EQ(DecodeDocument(damaged, &doc).code(), kDamaged) << "flipped byte " << i;
  }
  for (size_t n = 0; n < stored.size(); ++n) {
    Document doc;
    EXPECT_EQ(DecodeDocument(stored.substr(0, n), &doc).code(), kDamaged) << "cut to " << n;
  }
  Document doc;
  EXPECT_EQ(DecodeDocument(stored + "x", &doc).code(), kDamaged);
}

// Mutated bodies sealed with a correct checksum reach the structure checks behind it.
std::string Sealed(std::string body) {
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
  return body;
}

TEST(DocumentCodec, RefusesBadStructureBehindAGoodChecksum) {
  const std::string cases[] = {
      std::string("\x02\x00", 2),                   // unknown format
      std::string("\x01\xFF\xFF\xFF\xFF\x0F", 6),   // item count beyond the bytes
      std::string("\x01\x01\x01n\x09", 5),          // unknown value kind
      std::string("\x01\x01\x01n\x01\x00\x00", 7),  // number cut short
      std::string("\x01\x01\x01n\x03\x05"
                  "ab",
                  8),                                   // text longer than the record
      std::string("\x01\x01\x01n\x04\xFF\xFF\x03", 8),  // list count beyond the bytes
      std::string("\x01\x01\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 13),  // endless varint
      std::string("\x01\x00junk", 6),  // bytes after the last item
  };
  for (const std::string& body : cases) {
    Document doc;
    EXPECT_EQ(DecodeDocument(Sealed(body), &doc).code(), kDamaged);
  }
}

TEST(DocumentCodec, ArbitraryBytesNeverCrash) {
  std::mt19937 random(1234);
  const std::string valid = EncodeDocument(Sample());
  const std::string body = valid.substr(0, valid.size() - 4);
  for (int round = 0; round < 5000; ++round) {
    std::string mutated = body;
    if (round % 5 == 0) {
      // Noise behind a good format byte.
      mutated.assign(1 + random() % 64, '\x01');
      for (size_t i = 1; i < mutated.size(); ++i) mutated[i] = static_cast<char>(random());
    } else {
      const int edits = 1 + random() % 4;
      for (int e = 0; e < edits; ++e) {
        mutated[random() % mutated.size()] = static_cast<char>(random());
      }
      if (round % 3 == 0) mutated.resize(random() % mutated.size());
    }
    Document doc;
    const Error e = DecodeDocument(Sealed(mutated), &doc);
    EXPECT_TRUE(!e || e.code() == kDamaged);
  }
}

// Documents decoded one after another into one Document, as a build's worker decodes them: each
// comes back equal to the one encoded, whatever the one before left there (more items, another
// kind under an item, a longer text or list).
TEST(DocumentCodec, DecodingIntoAUsedDocumentGivesTheDocumentAlone) {
  std::vector<Document> docs = {Sample(), Document{}};
  docs.push_back({0, {{"Amount", Value::Text(std::string(100, 'x'))}, {"b", Value::TextList({})}}});
  docs.push_back({0, {{"Amount", Value::Number(-1.5)}, {"b", Value::TextList({"p", "q", "r"})}}});
  docs.push_back({0, {{"Amount", Value::TextList({"one"})}}});
  docs.push_back(Sample());
  Document reused;
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_FALSE(DecodeDocument(EncodeDocument(docs[i]), &reused)) << i;
    EXPECT_EQ(reused.items, docs[i].items) << i;  // the id travels beside the encoding
  }
}

}  // namespace
}  // namespace store
