// How long a write waits for the store's one writer, as the Options of its database say, on a
// file and on a server alike: with no wait it gives up at once, saying the store is in use, and
// stores nothing; with one it goes on once the other writer has committed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "store/database.h"
#include "support/locations.h"

namespace store {
namespace {

using testing_support::Backing;

class WriterWaitTest : public ::testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    location_ = locations_.Make("wait.db");
    std::unique_ptr<Database> db;
    ASSERT_FALSE(Database::Create(location_, Options(), &db));
    ASSERT_FALSE(Database::Publish(std::move(db)));
  }

  std::unique_ptr<Database> Open(std::chrono::milliseconds writer_wait) {
    Options options;
    options.writer_wait = writer_wait;
    std::unique_ptr<Database> db;
    Error e = Database::Open(location_, Database::Mode::kReadWrite, options, &db);
    EXPECT_FALSE(e) << e.Message();
    return db;
  }

  // Stores one document named `name` in a transaction of its own.
  Error Store(Database* db, const std::string& name) {
    std::unique_ptr<WriteTransaction> txn;
    if (Error e = db->BeginWrite(&txn)) return e;
    Document doc;
    doc.items = {{"Name", Value::Text(name)}};
    if (Error e = txn->PutDocument(&doc)) return e;
    return txn->Commit();
  }

  uint32_t Documents() {
    std::unique_ptr<Database> db;
    EXPECT_FALSE(Database::Open(location_, Database::Mode::kReadOnly, Options(), &db));
    uint32_t count = 0;
    EXPECT_FALSE(db->ForEachDocument([&](const Document&) {
      ++count;
      return Error();
    }));
    return count;
  }

  testing_support::Locations locations_{GetParam()};
  std::string location_;
};

TEST_P(WriterWaitTest, NoWaitGivesUpAtOnceAndAWaitOutlastsTheOtherWriter) {
  const std::unique_ptr<Database> first = Open(std::chrono::seconds(5));
  std::unique_ptr<WriteTransaction> holding;
  ASSERT_FALSE(first->BeginWrite(&holding));
  Document doc;
  doc.items = {{"Name", Value::Text("first")}};
  ASSERT_FALSE(holding->PutDocument(&doc));

  const std::unique_ptr<Database> impatient = Open(std::chrono::milliseconds(0));
  EXPECT_EQ(Store(impatient.get(), "impatient").code(), kBusy);

  // The first writer commits while the patient one waits for it.
  const std::unique_ptr<Database> patient = Open(std::chrono::seconds(60));
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(holding->Commit());
  });
  const Error waited = Store(patient.get(), "patient");
  committer.join();
  EXPECT_FALSE(waited) << waited.Message();
  holding.reset();
  EXPECT_EQ(Documents(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Each, WriterWaitTest, ::testing::Values(Backing::kFile, Backing::kServer),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace store
