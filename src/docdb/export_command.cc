// docdb export: the view definitions, then every document, each as one JSON Lines line on
// standard output, documents in ascending number, all from one snapshot.
#include <memory>

#include "docdb/commands.h"
#include "docdb/json_writer.h"
#include "docdb/progress.h"
#include "docdb/tally.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {

// Lines gather in a buffer that is written out in pieces of about 1 MiB. The callbacks can report
// only a store::Error, so a document that cannot be written and a failed output are wrapped in one
// and told apart after the walk.
int ExportCommand(const std::string& db_path, bool documents_only, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  constexpr size_t kFlushBytes = 1 << 20;
  std::string buffer;
  // The spare 4 KiB lets a short line cross the flush mark without the string having to grow.
  buffer.reserve(kFlushBytes + 4096);
  std::string unwritable;  // why a document could not be written, when one could not
  Tally tally;
  std::vector<store::ViewInfo> views;
  ProgressLine progress(console.err, console.err_is_terminal, 0,
                        "exporting: ", console.progress_delay);
  const store::Error walked = db->InSnapshot([&]() -> store::Error {
    if (!documents_only) {
      if (store::Error listed = db->ListViews(&views)) return listed;
      for (const store::ViewInfo& view : views) AppendViewLine(view.definition, &buffer);
    }
    return db->ForEachDocument([&](const store::Document& doc) -> store::Error {
      if (!AppendDocumentLine(doc, &buffer, &unwritable)) {
        unwritable = "document " + std::to_string(doc.id) + ": " + unwritable;
        return store::Error(store::kBadArgument, unwritable);
      }
      tally.Add(doc.id);
      progress.Update(tally.documents, 0);
      // Tested after a whole line was appended, so each piece ends at a line end.
      if (buffer.size() >= kFlushBytes) {
        console.out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
        if (!console.out) return store::Error(store::kOutputFailed);
      }
      return store::Error();
    });
  });
  progress.Finish();
  if (walked) {
    // Tested first, since this failure also arrives as a store error, whose general message would
    // hide the document's number and the reason.
    if (!unwritable.empty()) return Fail(console, kExitDatabase, unwritable);
    if (walked.code() == store::kOutputFailed) {
      return Fail(console, kExitRefused, "cannot write standard output");
    }
    return FailStore(console, walked, db_path);
  }
  // Writes what never reached the flush mark, including view lines when there are no documents.
  // The flush brings out a late write error before the closing line reports success.
  console.out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  console.out.flush();
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");

  std::string line = "exported " + tally.Describe();
  if (!views.empty()) {
    line += " and " + std::to_string(views.size()) + (views.size() == 1 ? " view" : " views");
  }
  Say(console, line + " from " + store::ShownLocation(db_path));
  return kExitOk;
}

}  // namespace docdb
