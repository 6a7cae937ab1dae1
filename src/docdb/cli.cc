// The command line: CLI11 parses it, and each subcommand hands its values to one command function.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <functional>
#include <new>

#include "docdb/commands.h"
#include "docdb/json_writer.h"

namespace docdb {
namespace {

const char kFooter[] = R"(
Input is JSON Lines, one document per line (blank lines are skipped): a number is a number item,
a string a text, an array of strings a text list, {"$time": "2026-12-22T11:06:57Z"} a time/date
(ISO 8601: a date, a time of day, or a date and time with its zone), null an absent item, and
"$id": N stores the document under number N, replacing the one there. Anything else stops the
import, names the line and the item, and stores nothing. Export writes the same forms; a byte
that is not valid UTF-8 in a stored text is written as U+FFFD.

Exit status: 0 when done; 1 when the command line or the input is refused or output fails;
2 when the database refuses or fails (no such database, an existing path for create, a damaged
file, a document number not found); 130 when an import is interrupted (Ctrl-C). No failure
leaves a half-written database.)";

bool IsCommand(const CLI::App& app, const std::string& word) {
  return !app.get_subcommands([&](const CLI::App* c) { return c->check_name(word); }).empty();
}

std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command : app.get_subcommands(std::function<bool(const CLI::App*)>())) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

int Run(const std::vector<std::string>& args, Console& console) {
  CLI::App app{"docdb: makes viewlist databases, imports and exports documents, defines views.",
               "docdb"};
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", "viewlist " VIEWLIST_VERSION, "Show the version and exit");

  std::string db, file = "-", title;
  std::vector<std::string> selects, columns, ids;

  CLI::App* create = app.add_subcommand("create", "Make a new, empty database");
  create->add_option("DB", db, "Path of the database; must not exist")->required();

  CLI::App* import = app.add_subcommand(
      "import", "Import documents from JSON Lines in one transaction, making DB if it is missing");
  import->add_option("DB", db, "Path of the database")->required();
  import->add_option("FILE", file, "JSON Lines file; standard input when absent or \"-\"");

  CLI::App* view = app.add_subcommand("view", "Define a view, or redefine the view of that name");
  view->add_option("DB", db, "Path of the database")->required();
  view->add_option("NAME", title,
                   "The view's name, then any aliases after \"|\": \"By Region|region\"")
      ->required();
  view->add_option("--select", selects,
                   "ITEM=TEXT: only documents whose ITEM is the text TEXT (or a text list "
                   "holding it); repeatable, texts for the same item are alternatives")
      ->take_all()
      ->expected(1)
      ->type_name("ITEM=TEXT");
  view->add_option("--column", columns,
                   "ITEM[:category][:descending]: the next column; categorized columns come first")
      ->take_all()
      ->expected(1)
      ->type_name("ITEM[:category][:descending]");

  CLI::App* views =
      app.add_subcommand("views", "List the views: name and aliases, selection, columns");
  views->add_option("DB", db, "Path of the database")->required();

  CLI::App* exported = app.add_subcommand(
      "export",
      "Write every document as JSON Lines on standard output, with its number as \"$id\"; the "
      "summary line goes to standard error");
  exported->add_option("DB", db, "Path of the database")->required();

  CLI::App* remove = app.add_subcommand("delete", "Remove documents, all or none");
  remove->add_option("DB", db, "Path of the database")->required();
  remove->add_option("ID", ids, "Document numbers")->required();

  // CLI11 calls an unknown first word only "A subcommand is required"; the user should hear which
  // word was not understood. The top level takes no option with a value, so the first argument
  // that is not an option is the command.
  const auto word = std::find_if(args.begin(), args.end(),
                                 [](const std::string& arg) { return !arg.starts_with("-"); });
  if (word != args.end() && !IsCommand(app, *word)) {
    return Fail(console, kExitRefused,
                "unknown command " + QuoteForMessage(*word) + "; the commands are " +
                    CommandNames(app) + " (docdb --help tells more)");
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, console.out, console.err);
    return status == 0 ? kExitOk : kExitRefused;
  }

  if (create->parsed()) return CreateCommand(db, console);
  if (import->parsed()) return ImportCommand(db, file, console);
  if (view->parsed()) return ViewCommand(db, title, selects, columns, console);
  if (views->parsed()) return ViewsCommand(db, console);
  if (exported->parsed()) return ExportCommand(db, console);
  return DeleteCommand(db, ids, console);
}

}  // namespace

int RunDocdb(const std::vector<std::string>& args, Console& console) {
  try {
    return Run(args, console);
  } catch (const std::bad_alloc&) {
    return Fail(console, kExitDatabase, "out of memory");
  } catch (const std::exception& e) {
    return Fail(console, kExitDatabase, std::string("internal error: ") + e.what());
  }
}

int Fail(Console& console, int status, const std::string& message) {
  console.err << "docdb: " << message << "\n" << std::flush;
  return status;
}

int FailStore(Console& console, const store::Error& error) {
  return Fail(console, kExitDatabase, error.Message());
}

}  // namespace docdb
