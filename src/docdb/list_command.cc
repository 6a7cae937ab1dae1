// docdb list: one view's entries in view order, written for programs (entry_writer.h), read as
// viewlist reads them: one reader on one snapshot, batch after batch, each checked as it comes.
#include <memory>

#include "docdb/database_tools.h"
#include "docdb/entry_writer.h"
#include "docdb/json_writer.h"
#include "store/condition_matcher.h"
#include "store/database.h"
#include "store/listed_entry.h"
#include "store/location.h"

namespace docdb {

// The match is exact and case-sensitive. On an unknown word *format keeps its value and the caller
// words the refusal.
bool ParseListFormat(const std::string& text, ListFormat* format) {
  if (text == "jsonl") {
    *format = ListFormat::kJsonLines;
  } else if (text == "csv") {
    *format = ListFormat::kCsv;
  } else if (text == "tsv") {
    *format = ListFormat::kTsv;
  } else {
    return false;
  }
  return true;
}

int ListCommand(const std::string& db_path, const std::string& view_name,
                const ListOptions& options, Console& console) {
  // Both name checks come before the open, so a bad name is refused without touching the database.
  // Trimming only serves the test; the lookup below gets the name as typed.
  if (store::TrimName(view_name).empty()) return Fail(console, kExitRefused, "no view name given");
  if (view_name.size() > store::kMaxNameBytes) {
    return Fail(console, kExitRefused,
                "a view name holds at most " + std::to_string(store::kMaxNameBytes) + " bytes");
  }
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  store::ViewInfo view;
  if (store::Error found = FindViewInfo(db.get(), view_name, &view)) {
    return FailStore(console, found, db_path);
  }
  const bool by_category = options.category.has_value();
  std::unique_ptr<store::ConditionMatcher> matcher;
  store::Condition wanted;
  if (by_category) {
    // Top-level categories come from the first column, so without a categorized one there would be
    // nothing for --category to compare with.
    if (!view.definition.columns.front().categorized) {
      return Fail(console, kExitRefused,
                  "view " + QuoteForMessage(view.definition.name) +
                      " has no categories; --category needs a categorized first column");
    }
    wanted.text = *options.category;
    wanted.text_only = false;
    if (store::Error e = store::ConditionMatcher::Create(&matcher)) {
      return FailStore(console, e, db_path);
    }
  }
  std::unique_ptr<store::ViewReader> reader;
  if (store::Error e = db->OpenViewReader(view.id, &reader)) return FailStore(console, e, db_path);

  const EntryWriter writer(options.format, view.definition);
  std::string out;
  writer.AppendHeader(&out);
  std::string batch;
  std::vector<store::ListedEntry> entries;
  uint64_t written = 0;
  bool inside = false;  // under a top-level category that --category asks for
  // A limit of 0 skips the loop altogether: no batch is read and only what AppendHeader produced
  // is written.
  bool more = options.limit != 0;
  // Reading stops as soon as the limit is met: a batch is read only while entries are wanted.
  while (more) {
    batch.clear();
    uint32_t count = 0;
    if (store::Error e = reader->ReadBatch(&batch, &count, &more)) {
      // Entries already formatted go out before the error is reported, so the output holds what
      // was read up to the failure.
      console.out << out << std::flush;
      return FailStore(console, e, db_path);
    }
    if (store::Error e = store::DecodeEntries(batch, count, &entries)) {
      console.out << out << std::flush;
      return FailStore(console, e, db_path);
    }
    for (const store::ListedEntry& entry : entries) {
      if (by_category) {
        // Only a level 1 category entry changes `inside`; deeper categories and documents inherit
        // it until the next one. With top-level categories A, B and C and --category B, it turns
        // true at B and false again at C, and B's own entry is written too.
        if (entry.category && entry.level == 1) {
          const std::optional<store::Value>& value = entry.values.back();
          // A category without a value is also matched by an empty --category, whatever the
          // matcher answers for null.
          inside = matcher->Holds(wanted, value ? &*value : nullptr) ||
                   (!value && options.category->empty());
        }
        if (!inside) continue;
      }
      std::string error;
      if (!writer.AppendEntry(entry, &out, &error)) {
        console.out << out << std::flush;
        return Fail(console, kExitDatabase,
                    "an entry of view " + QuoteForMessage(view.definition.name) +
                        " cannot be written: " + error);
      }
      // Category entries count towards the limit like the others. With a limit of 2, the second
      // entry written clears `more`, which ends the outer loop and forces the flush below.
      if (++written == options.limit) {
        more = false;
        break;
      }
    }
    // Output gathers to about 1 MiB between writes. Checking the stream after each flush ends the
    // reading early once nobody can receive the entries, as with a closed pipe.
    if (out.size() >= (1 << 20) || !more) {
      console.out << out << std::flush;
      out.clear();
      if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
    }
  }
  // After a loop that ran, `out` is already empty; this writes the header when the limit was 0.
  console.out << out << std::flush;
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
  return kExitOk;
}

}  // namespace docdb
