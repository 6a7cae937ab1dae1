// docdb import: JSON Lines into the database in one transaction. A failure anywhere rolls the
// whole input back; a database that the import makes appears at its path only once complete.
#include <filesystem>
#include <fstream>
#include <memory>

#include "docdb/commands.h"
#include "docdb/interrupt.h"
#include "docdb/json_reader.h"
#include "docdb/line_reader.h"
#include "docdb/new_database.h"
#include "docdb/progress.h"
#include "docdb/tally.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {
namespace {

// Reads every line into the open transaction. On failure returns the exit status and sets
// *message, leaving the rollback to the caller.
int ImportLines(LineReader& lines, const std::string& source, store::WriteTransaction& txn,
                ProgressLine& progress, Tally* tally, std::string* message) {
  DocumentReader reader;
  store::Document doc;
  std::string_view line;
  while (lines.Next(&line)) {
    if (InterruptGuard::Interrupted()) break;
    if (lines.line_number() == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (IsBlankLine(line)) continue;
    if (!reader.Read(line, lines.line_number(), &doc, message)) return kExitRefused;
    if (store::Error stored = txn.PutDocument(&doc)) {
      *message = "line " + std::to_string(lines.line_number()) + ": " + stored.Message();
      return kExitDatabase;
    }
    tally->Add(doc.id);
    progress.Update(tally->documents, lines.bytes_read());
  }
  if (InterruptGuard::Interrupted()) {
    *message = "interrupted; nothing was imported";
    return kExitInterrupted;
  }
  if (lines.failed()) {
    *message = "cannot read " + source;
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

int ImportCommand(const std::string& db_path, const std::string& file, Console& console) {
  const bool from_stdin = file.empty() || file == "-";
  std::ifstream file_stream;
  uint64_t size = console.in_size;
  if (!from_stdin) {
    file_stream.open(file, std::ios::binary);
    if (!file_stream) return Fail(console, kExitRefused, "cannot open " + file);
    std::error_code ignored;
    size = std::filesystem::file_size(file, ignored);
    if (ignored) size = 0;
  }
  std::istream& in = from_stdin ? console.in : file_stream;
  const std::string source = from_stdin ? "standard input" : file;

  InterruptGuard interrupt_guard;
  std::unique_ptr<store::Database> db;
  std::unique_ptr<NewDatabase> made;  // when this import makes the database
  store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadWrite, &db);
  if (opened.code() == store::kDatabaseNotFound) {
    made = std::make_unique<NewDatabase>(db_path);
    opened = made->Create(&db);
  }
  if (opened) return FailStore(console, opened);
  auto fail_store = [&](const store::Error& e) {
    return FailStore(console, made ? made->AboutPath(e) : e);
  };

  std::unique_ptr<store::WriteTransaction> txn;
  int status = kExitOk;
  Tally tally;
  if (store::Error begun = db->BeginWrite(&txn)) {
    status = fail_store(begun);
  } else {
    LineReader lines(in);
    ProgressLine progress(console.err, console.err_is_terminal, size);
    std::string message;
    status = ImportLines(lines, source, *txn, progress, &tally, &message);
    progress.Finish();
    if (status != kExitOk) {
      Fail(console, status, made ? made->AboutPath(message) : message);
    } else {
      if (store::Error committed = txn->Commit()) status = fail_store(committed);
    }
  }
  txn.reset();
  db.reset();                            // closing checkpoints: a new database is then its one file
  if (status != kExitOk) return status;  // a new database's private file goes with `made`
  if (made) {
    if (store::Error published = made->Publish()) return FailStore(console, published);
  }
  console.out << "imported " << tally.Describe() << " into " << store::ShownLocation(db_path)
              << "\n";
  return kExitOk;
}

}  // namespace docdb
