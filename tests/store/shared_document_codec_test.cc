// The second document encoding, which refers to a store's table of shared texts and keeps short
// decimals in few bytes: every value back bit for bit, the same bytes again from what it decodes
// to, and damage (a flipped byte, a number past the table, a decimal in a form the encoder never
// writes) refused; and on other threads, against the table as the writing thread grows it, the
// very bytes the writing thread makes, or none.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "store/engine/document_codec.h"
#include "store/engine/text_table.h"
#include "store/iso8601_parser.h"

namespace store {
namespace {

std::string Sealed(std::string body) {
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
  return body;
}

Document Bench() {
  return {0,
          {{"Region", Value::Text("Upper Eastholm")},
           {"Amount", Value::Number(91350.30)},
           {"Customer", Value::Text("Okafor")},
           {"Date", Value::Time(*EncodeTimeDate(*ParseIso8601("2026-09-26T07:30:00Z")))},
           {"Tags", Value::TextList({"online", "export"})}}};
}

// Encodes with `texts`, decodes, and holds the result to the document bit for bit.
void ExpectRoundTrip(const Document& doc, TextTable* texts, const std::string& what) {
  std::string stored;
  EncodeDocument(doc, texts, &stored);
  Document back;
  ASSERT_FALSE(DecodeDocument(stored, texts, &back)) << what;
  ASSERT_EQ(back.items.size(), doc.items.size()) << what;
  for (size_t i = 0; i < doc.items.size(); ++i) {
    const Value& a = doc.items[i].value;
    const Value& b = back.items[i].value;
    EXPECT_EQ(back.items[i].name, doc.items[i].name) << what;
    ASSERT_EQ(a.kind, b.kind) << what;
    if (a.kind == ValueKind::kNumber) {
      EXPECT_EQ(std::bit_cast<uint64_t>(a.number), std::bit_cast<uint64_t>(b.number))
          << what << ": " << a.number;
    } else {
      EXPECT_EQ(a, b) << what;
    }
  }
  std::string again;
  EncodeDocument(back, texts, &again);
  EXPECT_EQ(again, stored) << what;
}

TEST(SharedDocumentCodec, EveryNumberComesBackBitForBit) {
  const double numbers[] = {0.0,
                            -0.0,
                            1,
                            -1,
                            91350.30,
                            -15.25,
                            0.1,
                            0.1 + 0.2,
                            0.001,
                            1e-7,
                            123456789.12345678,
                            1e21,
                            9007199254740992.0,
                            9007199254740993.0,
                            -9007199254740991.0,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::bit_cast<double>(uint64_t{0x7FF0000000000123})};
  TextTable texts;
  for (double n : numbers) {
    ExpectRoundTrip({0, {{"n", Value::Number(n)}}}, &texts, std::to_string(n));
  }
}

TEST(SharedDocumentCodec, TextsSharedOrSpelledOutComeBackAlike) {
  TextTable texts;
  Document doc = Bench();
  doc.items.push_back({std::string(255, 'N'), Value::Text(std::string(33, 'v'))});
  doc.items.push_back({"", Value::Text("")});
  doc.items.push_back({"list", Value::TextList({"", std::string(300, 'z'), "online"})});
  doc.items.push_back({"Empty", Value::TextList({})});
  ExpectRoundTrip(doc, &texts, "first");
  const size_t shared = texts.size();
  ExpectRoundTrip(doc, &texts, "again");
  EXPECT_EQ(texts.size(), shared);  // nothing new to share
  // The bench's document: its names and texts once in the table, its amount in 4 bytes.
  std::string stored;
  EncodeDocument(Bench(), &texts, &stored);
  EXPECT_LE(stored.size(), 32u);
  // A full table spells out what is new and still refers to what it holds.
  for (size_t i = 0; texts.size() < TextTable::kMostTexts; ++i) {
    uint32_t n = 0;
    ASSERT_TRUE(texts.NumberOf("filler " + std::to_string(i), &n));
  }
  Document unseen = Bench();
  unseen.items.push_back({"unseen name", Value::Text("unseen value")});
  ExpectRoundTrip(unseen, &texts, "full table");
  EXPECT_EQ(texts.size(), TextTable::kMostTexts);
}

TEST(SharedDocumentCodec, DamageIsRefused) {
  TextTable texts;
  std::string stored;
  EncodeDocument(Bench(), &texts, &stored);
  for (size_t i = 0; i < stored.size(); ++i) {
    std::string damaged = stored;
    damaged[i] ^= 0x20;
    Document doc;
    EXPECT_EQ(DecodeDocument(damaged, &texts, &doc).code(), kDamaged) << "flipped byte " << i;
  }
  for (size_t n = 0; n < stored.size(); ++n) {
    Document doc;
    EXPECT_EQ(DecodeDocument(stored.substr(0, n), &texts, &doc).code(), kDamaged) << n;
  }
  Document doc;
  // A store that keeps no table has no such documents.
  EXPECT_EQ(DecodeDocument(stored, nullptr, &doc).code(), kDamaged);
  // Behind a good checksum: each body is one item named by the table's text 0 ("Region").
  const std::string cases[] = {
      std::string("\x02\x01\x41\x02\x01", 5),      // a name past the table
      std::string("\x02\x01\x01\x02\x7F", 5),      // a text value past the table
      std::string("\x02\x01\x01\x03\x01\x7F", 6),  // a list entry past the table
      std::string("\x02\x01\x01\x05\x14", 5),      // 1 written as 10 / 10
      std::string("\x02\x01\x01\x0D\x02", 5),      // a scale past the largest
      std::string("\x02\x01\x01\x02\x0A"
                  "ab",
                  7),                              // a text longer than the record
      std::string("\x02\x01\x01\x03\x09\x02", 6),  // a list count beyond the bytes
      std::string("\x02\x01\x01\x04", 4),          // a decimal cut short
      std::string("\x02\x01\x01\x02\x01junk", 9),  // bytes after the last item
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(DecodeDocument(Sealed(body), &texts, &doc).code(), kDamaged) << body.size();
  }
}

// A build's workers look texts up while the writing thread adds more.
TEST(SharedDocumentCodec, TextsAreReadOnOtherThreadsWhileTheTableGrows) {
  TextTable texts;
  uint32_t first = 0;
  ASSERT_TRUE(texts.NumberOf("t0", &first));
  std::thread reader([&] {
    for (int round = 0; round < 20000; ++round) {
      const size_t n = texts.size();
      const std::string* last = texts.Text(n - 1);
      ASSERT_NE(last, nullptr);
      ASSERT_EQ(*last, "t" + std::to_string(n - 1));
      ASSERT_EQ(texts.Text(n + TextTable::kMostTexts), nullptr);
    }
  });
  for (size_t i = 1; i < TextTable::kMostTexts; ++i) {
    uint32_t n = 0;
    ASSERT_TRUE(texts.NumberOf("t" + std::to_string(i), &n));
    ASSERT_EQ(n, i);
  }
  reader.join();
  uint32_t n = 0;
  EXPECT_FALSE(texts.NumberOf("one too many", &n));
}

// Encoded on another thread against the table as it stands: the writing thread's bytes whenever
// the table holds every text the document would give by number, or a full table leaves the rest
// spelled out; otherwise refused, since the writing thread may give such a text a number.
TEST(SharedDocumentCodec, EncodedElsewhereOnlyAsTheWritingThreadWould) {
  struct Case {
    const char* what;
    bool fill;   // the table full before the document comes
    bool known;  // the document's texts in the table before it comes
    bool found;  // what EncodeDocumentFound says
  } cases[] = {
      {"every text known", false, true, true},
      {"a text the table may yet take", false, false, false},
      {"a full table that holds them", true, true, true},
      {"a full table that lacks some", true, false, true},
  };
  for (const Case& c : cases) {
    TextTable texts;
    Document doc = Bench();
    std::string expected;
    if (c.known) EncodeDocument(doc, &texts, &expected);
    doc.items.push_back({"late", Value::Text("unseen")});
    if (c.known) EncodeDocument(doc, &texts, &expected);
    for (size_t i = 0; c.fill && texts.size() < TextTable::kMostTexts; ++i) {
      uint32_t n = 0;
      ASSERT_TRUE(texts.NumberOf("filler " + std::to_string(i), &n));
    }
    const size_t before = texts.size();
    TextTable::Places places{};
    std::string stored;
    ASSERT_EQ(EncodeDocumentFound(doc, texts, &places, &stored), c.found) << c.what;
    EXPECT_EQ(texts.size(), before) << c.what;  // adds nothing
    EncodeDocument(doc, &texts, &expected);
    if (c.found) {
      EXPECT_EQ(stored, expected) << c.what;
    }
  }
}

// Threads that encode while the writing thread adds texts get its bytes or none, and once the
// table holds a document's texts they all get them.
TEST(SharedDocumentCodec, EncodedOnOtherThreadsWhileTheTableGrows) {
  TextTable texts;
  constexpr size_t kDocuments = 3000;
  auto document = [](size_t i) {
    Document doc = Bench();
    doc.items.push_back({"Serial", Value::Text("text " + std::to_string(i))});
    doc.items.push_back({"Tags", Value::TextList({"t" + std::to_string(i % 7), "online"})});
    return doc;
  };
  std::vector<std::string> expected(kDocuments);
  std::atomic<size_t> written{0};
  std::vector<std::vector<std::string>> got(3, std::vector<std::string>(kDocuments));
  std::vector<std::thread> readers;
  for (std::vector<std::string>& mine : got) {
    readers.emplace_back([&] {
      TextTable::Places places{};
      for (size_t i = 0; i < kDocuments; ++i) {
        const Document doc = document(i);
        const bool before = i < written.load(std::memory_order_acquire);
        const bool found = EncodeDocumentFound(doc, texts, &places, &mine[i]);
        if (before) {
          EXPECT_TRUE(found) << i;  // its texts were all added by then
        }
        if (!found) mine[i].clear();
      }
    });
  }
  for (size_t i = 0; i < kDocuments; ++i) {
    EncodeDocument(document(i), &texts, &expected[i]);
    written.store(i + 1, std::memory_order_release);
  }
  for (std::thread& t : readers) t.join();
  for (const std::vector<std::string>& mine : got) {
    for (size_t i = 0; i < kDocuments; ++i) {
      if (!mine[i].empty()) {
        EXPECT_EQ(mine[i], expected[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace store
