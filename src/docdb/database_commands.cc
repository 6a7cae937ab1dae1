// docdb create and docdb delete: making an empty database, and removing documents from one.
#include <charconv>
#include <memory>
#include <set>

#include "docdb/commands.h"
#include "docdb/json_writer.h"
#include "docdb/new_database.h"
#include "docdb/tally.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {

int CreateCommand(const std::string& db_path, Console& console) {
  NewDatabase made(db_path);
  std::unique_ptr<store::Database> db;
  if (store::Error created = made.Create(&db)) return FailStore(console, created);
  db.reset();
  if (store::Error published = made.Publish()) return FailStore(console, published);
  console.out << "created empty database " << store::ShownLocation(db_path) << "\n";
  return kExitOk;
}

int DeleteCommand(const std::string& db_path, const std::vector<std::string>& ids,
                  Console& console) {
  std::set<uint32_t> numbers;  // a number given twice is deleted once
  for (const std::string& text : ids) {
    uint32_t id = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (failed != std::errc() || end != text.data() + text.size() || id == 0 ||
        id > store::kMaxDocumentId) {
      return Fail(console, kExitRefused,
                  QuoteForMessage(text) + " is not a document number (1 to " +
                      std::to_string(store::kMaxDocumentId) + ")");
    }
    numbers.insert(id);
  }
  std::unique_ptr<store::Database> db;
  if (store::Error opened =
          store::Database::Open(db_path, store::Database::Mode::kReadWrite, &db)) {
    return FailStore(console, opened);
  }
  std::unique_ptr<store::WriteTransaction> txn;
  if (store::Error failed = db->BeginWrite(&txn)) return FailStore(console, failed);
  Tally tally;
  for (uint32_t id : numbers) {
    if (store::Error failed = txn->DeleteDocument(id)) {
      if (failed.code() == store::kDocumentNotFound) {
        return Fail(console, kExitDatabase,
                    "no document number " + std::to_string(id) + " in " +
                        store::ShownLocation(db_path) + "; nothing was deleted");
      }
      return FailStore(console, failed);
    }
    tally.Add(id);
  }
  if (store::Error failed = txn->Commit()) return FailStore(console, failed);
  console.out << "deleted " << tally.Describe() << " from " << store::ShownLocation(db_path)
              << "\n";
  return kExitOk;
}

}  // namespace docdb
