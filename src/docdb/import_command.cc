// docdb import: JSON Lines into the database in one transaction. A failure anywhere rolls the
// whole input back; a database that the import makes appears at its path only once complete.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "docdb/commands.h"
#include "docdb/creation_lock.h"
#include "docdb/decoded_input.h"
#include "docdb/interrupt.h"
#include "docdb/json_reader.h"
#include "docdb/json_writer.h"
#include "docdb/line_reader.h"
#include "docdb/parsed_lines.h"
#include "docdb/progress.h"
#include "docdb/tally.h"
#include "docdb/view_spec.h"
#include "store/database.h"
#include "store/location.h"
#include "util/processors.h"

namespace docdb {
namespace {

// What an import stored, for its closing line: a number given on several lines is one document,
// new when the database did not hold it before the import (which the transaction counts, since
// it learns that only when it writes the documents, many at a time).
class ImportCount {
 public:
  void Put(uint32_t id) {
    range_.Add(id);
    if (!puts_.empty() && id <= puts_.back()) in_order_ = false;
    puts_.push_back(id);
  }
  // `note`, when not empty, says what a redefinition replaced; said once the import committed.
  void View(std::string note) {
    ++(note.empty() ? views_new_ : views_redefined_);
    if (!note.empty()) notes_.push_back(std::move(note));
  }
  const std::vector<std::string>& notes() const { return notes_; }

  void SetReplaced(uint64_t replaced) { replaced_ = replaced; }

  std::string Describe(const std::string& db_path) {
    if (!in_order_) std::sort(puts_.begin(), puts_.end());
    uint64_t documents = 0;
    for (size_t i = 0; i < puts_.size(); ++i) {
      if (i == 0 || puts_[i] != puts_[i - 1]) ++documents;
    }
    const uint64_t replaced = replaced_;
    Tally tally = range_;
    tally.documents = documents;
    std::string line = "imported " + tally.Describe() + " into " + store::ShownLocation(db_path) +
                       ": " + std::to_string(documents - replaced) + " new, " +
                       std::to_string(replaced) + " replaced";
    if (documents != puts_.size()) line += ", from " + std::to_string(puts_.size()) + " lines";
    const uint64_t views = views_new_ + views_redefined_;
    if (views > 0) {
      line += "; " + std::to_string(views) + (views == 1 ? " view" : " views") + " defined";
      if (views_redefined_ > 0) line += " (" + std::to_string(views_redefined_) + " redefined)";
    }
    return line;
  }
  uint64_t lines() const { return puts_.size(); }

 private:
  Tally range_;
  std::vector<uint32_t> puts_;  // each document line's number
  uint64_t replaced_ = 0;       // documents the database held before the import
  bool in_order_ = true;        // numbers strictly rising so far: none given twice
  uint64_t views_new_ = 0, views_redefined_ = 0;
  std::vector<std::string> notes_;
};

// Threads that parse the input: enough to keep ahead of the one that stores the documents. One
// for each processor: they parse and encode, which is most of an import's work, while the storing
// thread mostly waits for them (on two processors one parsing thread alone bounded the import).
size_t ParseWorkers() { return std::clamp<size_t>(util::UsableProcessors(), 1, 6); }

// One input of an import: a file, or standard input, read through its decoder.
struct Input {
  std::string name;                     // as messages name it: the path, or "standard input"
  std::unique_ptr<std::ifstream> file;  // null for standard input
  uint64_t size = 0;                    // of the file, when known
};

struct ImportRun {
  const std::string& db_path;
  LineReader& lines;
  const Input& input;
  const std::string& where;  // "FILE: " before "line N" when the import has several inputs
  store::WriteTransaction& txn;
  ProgressLine& progress;
  Console& console;
  ImportCount* count;
  std::string* message;
};

int DefineImportedView(ImportRun& run, uint64_t line_number, const store::ViewDefinition& view) {
  const std::string line = run.where + "line " + std::to_string(line_number) + ": ";
  ProgressLine indexing(run.console.err, run.console.err_is_terminal, 0,
                        "indexing view " + QuoteForMessage(view.name) + ": ",
                        run.console.progress_delay);
  run.txn.SetIndexProgress([&indexing](uint64_t documents) { indexing.Update(documents, 0); });
  std::optional<store::ViewDefinition> replaced;
  const store::Error defined = run.txn.DefineView(view, nullptr, &replaced);
  run.txn.SetIndexProgress(nullptr);
  indexing.Finish();
  if (defined) {
    *run.message = line + defined.MessageAt(run.db_path);
    return kExitDatabase;
  }
  run.count->View(replaced ? line + "redefined view " + QuoteForMessage(view.name) + ", " +
                                 DescribeReplaced(*replaced, view)
                           : std::string());
  return kExitOk;
}

// Reads every line of one input into the open transaction: parsed on a few threads, stored on
// this one in input order. On failure returns the exit status and sets *message, leaving the
// rollback to the caller.
int ImportLines(ImportRun& run, const DecodedInput& decoded) {
  ParsedLines parsed(run.lines, ParseWorkers(), run.txn);
  while (ParsedLines::Line* line = parsed.Next()) {
    if (InterruptGuard::Interrupted()) break;
    if (!line->ok) {
      *run.message = run.where + line->error;
      return kExitRefused;
    }
    if (line->is_view) {
      if (int status = DefineImportedView(run, line->number, line->view)) return status;
      continue;
    }
    if (store::Error stored = run.txn.PutDocument(&line->document)) {
      *run.message =
          run.where + "line " + std::to_string(line->number) + ": " + stored.MessageAt(run.db_path);
      return kExitDatabase;
    }
    run.count->Put(line->document.doc.id);
    run.progress.Update(run.count->lines(), line->bytes_read);
  }
  if (InterruptGuard::Interrupted()) {
    *run.message = "interrupted; nothing was imported";
    return kExitInterrupted;
  }
  if (run.lines.failed()) {
    *run.message = "cannot read " + run.input.name +
                   (decoded.error().empty() ? std::string() : ": " + decoded.error());
    return kExitRefused;
  }
  return kExitOk;
}

// Opens every input before anything is written, so that a missing file refuses the import
// at once. No file names standard input; "-" may name it once.
int OpenInputs(const std::vector<std::string>& files, Console& console,
               std::vector<Input>* inputs) {
  bool stdin_taken = false;
  for (const std::string& file : files.empty() ? std::vector<std::string>{"-"} : files) {
    Input& input = inputs->emplace_back();
    if (file.empty() || file == "-") {
      if (stdin_taken) {
        return Fail(console, kExitRefused, "standard input (\"-\") can be read only once");
      }
      stdin_taken = true;
      input.name = "standard input";
      input.size = console.in_size;
      continue;
    }
    input.name = file;
    std::error_code kind_error;
    if (std::filesystem::is_directory(file, kind_error)) {
      return Fail(console, kExitRefused, "cannot open " + file + ": it is a folder");
    }
    errno = 0;
    input.file = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*input.file) {
      const int reason = errno;
      return Fail(console, kExitRefused,
                  "cannot open " + file +
                      (reason != 0 ? ": " + std::string(std::strerror(reason)) : std::string()));
    }
    std::error_code ignored;
    input.size = std::filesystem::file_size(file, ignored);
    if (ignored) input.size = 0;
  }
  return kExitOk;
}

// Every input in turn into the one transaction.
int ImportInputs(const std::string& db_path, std::vector<Input>& inputs,
                 store::WriteTransaction& txn, Console& console, ImportCount* count) {
  for (const Input& input : inputs) {
    DecodedInput decoded(input.file ? static_cast<std::istream&>(*input.file) : console.in);
    std::istream in(&decoded);
    in.peek();  // tells a compressed input, whose size says nothing of its progress
    LineReader lines(in);
    const std::string where = inputs.size() > 1 ? input.name + ": " : std::string();
    ProgressLine progress(console.err, console.err_is_terminal,
                          decoded.compressed() ? 0 : input.size, where, console.progress_delay);
    std::string message;
    ImportRun run{db_path, lines, input, where, txn, progress, console, count, &message};
    const int status = ImportLines(run, decoded);
    progress.Finish();
    if (status != kExitOk) return Fail(console, status, message);
  }
  return kExitOk;
}

}  // namespace

int ImportCommand(const std::string& db_path, const std::vector<std::string>& files,
                  Console& console) {
  std::vector<Input> inputs;
  if (int status = OpenInputs(files, console, &inputs)) return status;

  InterruptGuard interrupt_guard;
  // Held by an import that found no database file, until it is done: one that makes the file
  // until it is published or gone, and one that waited for such an import while it writes to
  // what that one made, so that the imports waiting behind both go one at a time.
  CreationLock creating;
  std::unique_ptr<store::Database> db;
  bool made = false;  // this import makes the database, which appears only once complete
  store::Error opened =
      store::Database::Open(db_path, store::Database::Mode::kReadWrite, console.store_options, &db);
  if (opened.code() == store::kDatabaseNotFound && !store::IsServerLocation(db_path)) {
    // Another import may be making it: wait for that one as for any writer, then write to what
    // it made.
    if (!creating.Acquire(db_path, console.store_options.writer_wait)) {
      return FailStore(console, store::Error(store::kBusy, db_path), db_path);
    }
    opened = store::Database::Open(db_path, store::Database::Mode::kReadWrite,
                                   console.store_options, &db);
  }
  if (opened.code() == store::kDatabaseNotFound) {
    made = true;
    opened = store::Database::Create(db_path, console.store_options, &db);
    if (opened.code() == store::kDatabaseExists) {
      // Made meanwhile by another import, which on a server the store's writer lock let finish
      // first: this one writes to it as to any database.
      made = false;
      opened = store::Database::Open(db_path, store::Database::Mode::kReadWrite,
                                     console.store_options, &db);
    }
  }
  if (opened) return FailStore(console, opened, db_path);

  std::unique_ptr<store::WriteTransaction> txn;
  int status = kExitOk;
  ImportCount count;
  if (store::Error begun = db->BeginWrite(&txn)) {
    status = FailStore(console, begun, db_path);
  } else {
    status = ImportInputs(db_path, inputs, *txn, console, &count);
    uint64_t replaced = 0;
    if (status == kExitOk) {
      if (store::Error counted = txn->CountReplaced(&replaced)) {
        status = FailStore(console, counted, db_path);
      }
    }
    count.SetReplaced(replaced);
    if (status == kExitOk) {
      if (store::Error committed = txn->Commit()) status = FailStore(console, committed, db_path);
    }
  }
  txn.reset();
  if (status != kExitOk) return status;  // a new database goes with `db`, never having appeared
  if (made) {
    if (store::Error published = store::Database::Publish(std::move(db))) {
      return FailStore(console, published, db_path);
    }
    creating.Release();
  }
  db.reset();
  for (const std::string& note : count.notes()) Say(console, note);
  Say(console, count.Describe(store::ShownLocation(db_path)));
  return kExitOk;
}

}  // namespace docdb
