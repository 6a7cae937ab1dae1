// docdb create, get, delete and compact: making an empty database, reading documents back,
// removing them, and giving back the space that removals left.
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>

#include "docdb/busy_line.h"
#include "docdb/commands.h"
#include "docdb/json_writer.h"
#include "docdb/tally.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {
namespace {

// Appends the numbers in the order given and keeps repeats: "9", "3", "9" gives 9, 3, 9. It stops
// at the first text that is no document number, with *error set and the numbers before it already
// in *ids, so callers give up on false.
bool ParseNumbers(const std::vector<std::string>& texts, std::vector<uint32_t>* ids,
                  std::string* error) {
  for (const std::string& text : texts) {
    uint32_t id = 0;
    if (!ParseDocumentNumber(text, &id, error)) return false;
    ids->push_back(id);
  }
  return true;
}

// "1.5 MB": enough to see what a compaction gave back.
std::string Bytes(uint64_t bytes) {
  // Room enough for the largest uint64_t, which comes out as "18446744073.71 GB". The units are
  // decimal: 512 bytes give "0.5 kB" and 2,345,678,901 give "2.35 GB".
  char text[32];
  if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else if (bytes < uint64_t{1000} * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

}  // namespace

bool ParseDocumentNumber(const std::string& text, uint32_t* id, std::string* error) {
  // from_chars skips no spaces and takes no sign here, so " 5", "+5" and "-5" fail. For "12x" it
  // succeeds but stops at the x, which the comparison with the end of the text catches. *id may
  // have been overwritten even when the text is refused.
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), *id);
  if (failed != std::errc() || end != text.data() + text.size() || *id == 0 ||
      *id > store::kMaxDocumentId) {
    *error = QuoteForMessage(text) + " is not a document number (1 to " +
             std::to_string(store::kMaxDocumentId) + ")";
    return false;
  }
  return true;
}

int CreateCommand(const std::string& db_path, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error created = store::Database::Create(db_path, console.store_options, &db)) {
    return FailStore(console, created, db_path);
  }
  // Publish takes over the database, so `db` is not used after this. Success is announced only
  // once both steps have worked.
  if (store::Error published = store::Database::Publish(std::move(db))) {
    return FailStore(console, published, db_path);
  }
  Say(console, "created empty database " + store::ShownLocation(db_path));
  return kExitOk;
}

// The numbers are checked before the database is opened, and all lines are gathered in memory
// before the first is written. A missing document or one that cannot be written as JSON therefore
// leaves standard output empty.
int GetCommand(const std::string& db_path, const std::vector<std::string>& texts,
               Console& console) {
  std::vector<uint32_t> ids;
  std::string error;
  if (!ParseNumbers(texts, &ids, &error)) return Fail(console, kExitRefused, error);
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  std::vector<store::Document> docs;
  if (store::Error got = db->GetDocuments(ids, &docs)) {
    if (got.code() == store::kDocumentNotFound) {
      return Fail(console, kExitDatabase,
                  "no " + got.detail() + " in " + store::ShownLocation(db_path));
    }
    return FailStore(console, got, db_path);
  }
  std::string lines;
  for (const store::Document& doc : docs) {
    if (!AppendDocumentLine(doc, &lines, &error)) {
      return Fail(console, kExitDatabase, "document " + std::to_string(doc.id) + ": " + error);
    }
  }
  console.out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  // Buffered output may fail only when it is flushed, so the stream is tested after the flush.
  console.out.flush();
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
  return kExitOk;
}

int DeleteCommand(const std::string& db_path, const std::vector<std::string>& texts, bool all,
                  Console& console) {
  // Passes just two cases: --all without numbers (true and true) and numbers without --all (false
  // and false). Both together, or neither, make the two sides differ.
  if (all != texts.empty()) {
    return Fail(console, kExitRefused,
                all ? "give document numbers or --all, not both"
                    : "give the numbers of the documents to delete, or --all");
  }
  std::vector<uint32_t> given;
  std::string error;
  if (!ParseNumbers(texts, &given, &error)) return Fail(console, kExitRefused, error);
  // Also sorts them: 9, 3, 9 becomes 3, 9. Without this the second 9 would ask for a document that
  // the same transaction has already deleted.
  const std::set<uint32_t> numbers(given.begin(), given.end());  // one given twice goes once
  std::unique_ptr<store::Database> db;
  std::unique_ptr<store::WriteTransaction> txn;
  if (int status = BeginWriteAt(db_path, console, &db, &txn)) return status;
  if (all) {
    uint64_t count = 0;
    BusyLine busy(console.err, console.err_is_terminal,
                  "deleting every document: ", console.progress_delay);
    // The result is kept in a variable so that the busy line is finished on success and failure
    // alike, before a message goes to the same stream.
    const store::Error deleted = txn->DeleteAllDocuments(&count);
    busy.Finish();
    if (deleted) return FailStore(console, deleted, db_path);
    if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
    Say(console, "deleted all " + std::to_string(count) +
                     (count == 1 ? " document" : " documents") + " from " +
                     store::ShownLocation(db_path));
    return kExitOk;
  }
  Tally tally;
  ProgressLine progress(console.err, console.err_is_terminal, 0,
                        "deleting: ", console.progress_delay);
  for (uint32_t id : numbers) {
    if (store::Error failed = txn->DeleteDocument(id)) {
      progress.Finish();
      // Returning without Commit drops the deletions made so far: if 3 was deleted and 9 is
      // missing, 3 stays in the database. The message relies on this.
      if (failed.code() == store::kDocumentNotFound) {
        return Fail(console, kExitDatabase,
                    "no document " + std::to_string(id) + " in " + store::ShownLocation(db_path) +
                        "; nothing was deleted");
      }
      return FailStore(console, failed, db_path);
    }
    tally.Add(id);
    progress.Update(tally.documents, 0);
  }
  progress.Finish();
  if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
  Say(console, "deleted " + tally.Describe() + " from " + store::ShownLocation(db_path));
  return kExitOk;
}

// Opens for writing but begins no transaction of its own; Compact is called on the database
// itself.
int CompactCommand(const std::string& db_path, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadWrite,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  uint64_t before = 0, after = 0;
  BusyLine busy(console.err, console.err_is_terminal, "compacting: ", console.progress_delay);
  const store::Error compacted = db->Compact(&before, &after);
  busy.Finish();
  if (compacted) return FailStore(console, compacted, db_path);
  std::string line = "compacted " + store::ShownLocation(db_path);
  // If either size is 0, the line ends after the location. Otherwise 3,400,000 and 1,200,000 bytes
  // add " from 3.4 MB to 1.2 MB".
  if (before != 0 && after != 0) {
    // On a server the store is no file: what it takes there is its tables with their indexes.
    if (store::IsServerLocation(db_path)) line += ": its tables on the server";
    line += " from " + Bytes(before) + " to " + Bytes(after);
  }
  Say(console, line);
  return kExitOk;
}

}  // namespace docdb
