// The command line: CLI11 parses it, and each subcommand hands its values to one command function.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <new>
#include <optional>

#include "docdb/commands.h"
#include "docdb/database_tools.h"
#include "docdb/tool_cli.h"
#include "docdb/usage.h"

namespace docdb {
namespace {

// The long text of `docdb --help`, said there once rather than under every command.
const char kLongText[] =
    R"(Input is JSON Lines, plain or gzip, one document per line (blank lines are skipped): a number is
a number item, a string a text, an array of strings a text list, {"$time":
"2026-12-22T11:06:57Z"} a time/date (ISO 8601: a date, a time of day, or a date and time with
its zone), null an absent item, and "$id": N stores the document under number N, replacing the
one there. A line {"$view": {...}}, as export writes it, defines a view. Anything else stops the
import, names the line and the item, and stores nothing. Export writes the same forms; a byte
that is not valid UTF-8 in a stored text is written as U+FFFD.

What a command did is said on standard error; standard output carries only documents and the
list of views. Exit status: 0 when done; 1 when the command line or the input is refused or
output fails; 2 when the database refuses or fails (no such database, an existing path for
create, a damaged file, a document number or view not found, a view name already taken);
130 when an import is interrupted (Ctrl-C). No failure leaves a half-written database.)";

// A day: longer is surely a mistake.
constexpr int kMaxWaitSeconds = 86400;

// Run asks this before app.parse. Given a filter, get_subcommands goes through the subcommands
// that have been added, not just those a parse has found.
bool IsCommand(const CLI::App& app, const std::string& word) {
  return !app.get_subcommands([&](const CLI::App* c) { return c->check_name(word); }).empty();
}

// Declares the options, checks the command word, parses, then dispatches. CLI11 keeps references
// to the locals bound here and fills them in during parse, so they must live until the dispatch at
// the end. The subcommands can share `db` because at most one of them is accepted in a run.
int Run(const std::vector<std::string>& args, Console& console) {
  CLI::App app{"docdb makes viewlist databases, imports and exports documents, defines views.",
               "docdb"};
  // Before the commands are added: each takes the formatter of the app it is added to.
  auto usage = std::make_shared<UsageFormatter>(kLongText);
  app.formatter(usage);
  app.require_subcommand(0, 1);  // none: the usage, as a refusal
  app.set_help_flag("-h,--help", "Show this usage and exit");
  app.set_version_flag("--version", "viewlist " VIEWLIST_VERSION, "Show the version and exit");
  // Stays empty when --wait is absent, so that the writer_wait already in console.store_options is
  // kept.
  std::optional<double> wait_seconds;
  app.add_option("--wait", wait_seconds,
                 "How long a write waits for another writer of the database to finish before "
                 "it gives up: 5 unless given, 0 gives up at once; before or after the command")
      ->type_name("SECONDS")
      ->check(
          [](const std::string& text) -> std::string {
            double seconds = 0;
            try {
              // stod stops at the first character it cannot read: for "5s" `used` is 1 while the
              // text has 2 characters, so the text is refused. Text that holds no number, or one
              // too large for a double, makes stod throw and is refused in the same words.
              size_t used = 0;
              seconds = std::stod(text, &used);
              if (used != text.size()) return "not a number of seconds: " + text;
            } catch (const std::exception&) {
              return "not a number of seconds: " + text;
            }
            // stod also reads "inf" and "nan". A NaN compares false with both bounds, so only the
            // isfinite test stops it.
            if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxWaitSeconds) {
              return "a number of seconds from 0 to " + std::to_string(kMaxWaitSeconds) +
                     " is needed, not " + text;
            }
            return std::string();
          },
          "");

  std::string db, title;
  std::vector<std::string> files, selects, columns, ids;
  bool delete_view = false, documents_only = false, delete_all = false;
  std::optional<std::string> rename;

  CLI::App* create = app.add_subcommand("create", "Make a new, empty database");
  create->add_option("DB", db, "Path or PostgreSQL URI of the database; must not exist")
      ->required();

  CLI::App* import = app.add_subcommand(
      "import", "Import documents from JSON Lines in one transaction, making DB if it is missing");
  import->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();
  import->add_option("FILE", files,
                     "JSON Lines files, each plain or gzip, read in turn; standard input when "
                     "absent or \"-\"");

  CLI::App* view = app.add_subcommand(
      "view", "Define a view, redefine the view of that name, or delete a view with --delete");
  view->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();
  view->add_option("NAME", title,
                   "The view's name, then any aliases after \"|\": \"By Region|region\"")
      ->required();
  view->add_option("--select", selects,
                   "Only documents whose ITEM equals VALUE (a text by collation, a number or "
                   "time/date it reads as; \"VALUE\" in quotes: texts only), or compares so "
                   "by !=, <, <=, >, >=; repeatable: several = on one item are alternatives, "
                   "all else must hold together")
      ->take_all()
      ->expected(1)
      ->type_name("ITEM=VALUE");
  // take_all keeps the value of each --column in the order typed, and that order is passed on to
  // ViewCommand.
  view->add_option("--column", columns,
                   "The next column; categorized columns come "
                   "first; a colon in ITEM is written \"::\"")
      ->take_all()
      ->expected(1)
      ->type_name("ITEM[:category][:descending]");
  view->add_option("--rename", rename,
                   "Give the view that NAME answers to these names and aliases, keeping its "
                   "selection, columns and index")
      ->type_name("\"NEW[|ALIAS]...\"");
  view->add_flag("--delete", delete_view,
                 "Delete the view that NAME (its name or an alias) answers to, with its index");
  // The three forms that the dispatch below tells apart. They are written out by hand, so a change
  // to the options of this command has to be made here as well.
  usage->SetSynopsis(view, {"DB NAME[|ALIAS]... [--select ITEM=VALUE]... "
                            "--column ITEM[:category][:descending]...",
                            "DB NAME --delete", "DB NAME --rename NEW[|ALIAS]..."});

  CLI::App* views =
      app.add_subcommand("views", "List the views: name and aliases, selection, columns");
  views->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();

  CLI::App* exported = app.add_subcommand(
      "export",
      "Write the view definitions and then every document as JSON Lines on standard output, "
      "documents with their numbers as \"$id\"; import reads it all back");
  exported->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();
  exported->add_flag("--documents-only", documents_only, "Write the documents alone, no views");

  CLI::App* get =
      app.add_subcommand("get", "Write the documents of the given numbers as export does");
  get->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();
  get->add_option("ID", ids, "Document numbers")->required();

  CLI::App* remove =
      app.add_subcommand("delete", "Remove the documents of the given numbers, all or none");
  remove->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();
  // Not marked required, because --all stands in for the numbers. DeleteCommand refuses a command
  // line that has both or neither.
  remove->add_option("ID", ids, "Document numbers");
  remove->add_flag("--all", delete_all, "Remove every document, keeping the views");
  usage->SetSynopsis(remove, {"DB ID...", "DB --all"});

  CLI::App* compact = app.add_subcommand(
      "compact",
      "Give back the space that deleted documents and views left in the file, or in the "
      "tables on a server");
  compact->add_option("DB", db, "Path or PostgreSQL URI of the database")->required();

  ToolCommands tools;
  // Has to come before IsCommand and app.parse, which know only the subcommands added by then.
  // `tools` is read again by RunToolCommand after the parse.
  AddToolCommands(app, &tools);

  // CLI11 calls an unknown first word only "A subcommand is required"; the user should hear which
  // word was not understood. The top level's one option with a value is --wait, so the first
  // argument that is neither an option nor the value of --wait is the command.
  auto word = args.begin();
  // For `--wait 5 import a.db` this steps over "--wait" and "5" and stops at "import". `--wait=5`
  // is a single argument, so nothing after it is skipped. The second test against args.end()
  // covers a --wait that comes last with no value.
  while (word != args.end() && word->starts_with("-")) {
    if (*word++ == "--wait" && word != args.end()) ++word;
  }
  // Without any command word the parse still goes ahead, so that `docdb --help` and `docdb
  // --version` get their answer.
  if (word != args.end() && !IsCommand(app, *word)) {
    return ReportUnknownCommand(app, *word, console.err);
  }
  // Null when no command was named. The lookup by name throws for an unknown one, which the test
  // above has already turned away.
  const CLI::App* command = word != args.end() ? app.get_subcommand(*word) : nullptr;

  // CLI11's parse of a vector takes the arguments from the back, so they go in last first: `create
  // a.db` becomes {"a.db", "create"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version, so those requests arrive here along with real
    // mistakes. That is why both output streams are passed.
    return ReportCommandLine(app, command, *usage, e, console.out, console.err);
  }
  // Reached by an empty command line or one with nothing but --wait, which require_subcommand(0,
  // 1) lets through. The dispatch below relies on some command having been parsed.
  if (command == nullptr) {
    console.err << usage->Overview(app) << std::flush;
    return kExitRefused;
  }

  // Must come before any command runs, since they open databases with console.store_options. 0.25
  // becomes 250 ms. The check on --wait keeps the product at 86,400,000 or less, so the rounding
  // cannot overflow.
  if (wait_seconds) {
    console.store_options.writer_wait =
        std::chrono::milliseconds(std::llround(*wait_seconds * 1000));
  }
  // An empty result means that none of the tool commands was given, and the search goes on below.
  if (std::optional<int> status = RunToolCommand(tools, console)) return *status;
  if (create->parsed()) return CreateCommand(db, console);
  if (import->parsed()) return ImportCommand(db, files, console);
  if (view->parsed()) {
    if (rename) {
      // CLI11 accepts these options together, so the conflict is refused here, before the database
      // is opened.
      if (delete_view || !selects.empty() || !columns.empty()) {
        return Fail(console, kExitRefused, "--rename takes no --delete, --select or --column");
      }
      return RenameViewCommand(db, title, *rename, console);
    }
    if (!delete_view) return ViewCommand(db, title, selects, columns, console);
    if (!selects.empty() || !columns.empty()) {
      return Fail(console, kExitRefused, "--delete takes no --select or --column");
    }
    return DeleteViewCommand(db, title, console);
  }
  if (views->parsed()) return ViewsCommand(db, console);
  if (exported->parsed()) return ExportCommand(db, documents_only, console);
  if (get->parsed()) return GetCommand(db, ids, console);
  if (compact->parsed()) return CompactCommand(db, console);
  // Only `delete` is left at this point. A newly added subcommand needs its own test above, or it
  // would end up in this call.
  return DeleteCommand(db, ids, delete_all, console);
}

}  // namespace

// Turns what Run throws into an exit status. The command's locals, an open transaction among them,
// are destroyed before a handler runs. bad_alloc is caught first because it is itself a
// std::exception and would otherwise be reported as an internal error.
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

void Say(Console& console, const std::string& line) {
  console.err << line << "\n" << std::flush;
  // A stream in a failed state ignores further output, so the state is reset to give later
  // messages a chance.
  console.err.clear();
}

int FailStore(Console& console, const store::Error& error, const std::string& db_path) {
  return Fail(console, kExitDatabase, error.MessageAt(db_path));
}

// kExitOk is 0, so callers can write `if (int status = BeginWriteAt(...)) return status;`. They
// declare `db` before `txn`, and as locals are destroyed in reverse order, the transaction goes
// first.
int BeginWriteAt(const std::string& db_path, Console& console, std::unique_ptr<store::Database>* db,
                 std::unique_ptr<store::WriteTransaction>* txn) {
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadWrite,
                                                  console.store_options, db)) {
    return FailStore(console, opened, db_path);
  }
  // If this fails, `*db` still holds the opened database, and the caller's pointer closes it.
  if (store::Error failed = (*db)->BeginWrite(txn)) return FailStore(console, failed, db_path);
  return kExitOk;
}

}  // namespace docdb
