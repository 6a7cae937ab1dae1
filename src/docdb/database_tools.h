// docdb's commands that take a database as data or look after it whole: list (a view's entries
// for programs), check, reindex, info, and renaming a view. Each is a plain function over a
// Console, as in commands.h, and returns the process exit status.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "docdb/commands.h"
#include "docdb/entry_writer.h"
#include "store/database.h"

namespace docdb {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

struct ListOptions {
  ListFormat format = ListFormat::kJsonLines;
  uint64_t limit = kNoLimit;            // entries written at most
  std::optional<std::string> category;  // only the entries under this top-level category
};

// "jsonl", "csv" or "tsv"; false for anything else.
bool ParseListFormat(const std::string& text, ListFormat* format);

int ListCommand(const std::string& db_path, const std::string& view_name,
                const ListOptions& options, Console& console);

// Reads the whole database in one snapshot and prints on standard output each problem found, a
// line per view checked (`views`, by name or alias; all when empty) and a verdict: kExitOk only
// when all is sound, kExitDatabase when anything is not.
int CheckCommand(const std::string& db_path, const std::vector<std::string>& views,
                 Console& console);
// Rebuilds the indexes of the named views (all when none is named) in one transaction.
int ReindexCommand(const std::string& db_path, const std::vector<std::string>& views,
                   Console& console);

// Describes the database on standard output: in lines for a person, or one JSON object.
int InfoCommand(const std::string& db_path, bool json, Console& console);

// Gives the view that `name` answers to the name and aliases of `title` ("New|alias"), keeping
// everything else and its index.
int RenameViewCommand(const std::string& db_path, const std::string& name, const std::string& title,
                      Console& console);

// The view that `name` answers to, with its definition.
store::Error FindViewInfo(store::Database* db, const std::string& name, store::ViewInfo* view);

}  // namespace docdb
