/*
 * Defines the list, check, reindex and info commands with CLI11 and runs the one that was given.
 * AddToolCommands binds the options to fields of a ToolCommands, which the parse fills in, so that
 * object must stay in place until RunToolCommand has read it. The commands share fields such as db
 * and format, and RunToolCommand tells them apart by asking which subcommand was parsed.
 */
#include "docdb/tool_cli.h"

#include "docdb/database_tools.h"

namespace docdb {

void AddToolCommands(CLI::App& app, ToolCommands* t) {
  app.add_flag("-q,--quiet", t->quiet, "Show no progress lines on a terminal");
  t->list = app.add_subcommand(
      "list", "Write a view's entries in view order as JSON Lines, CSV or TSV, for programs");
  t->list->add_option("DB", t->db, "Path or PostgreSQL URI of the database")->required();
  t->list->add_option("VIEW", t->view, "The view's name or one of its aliases")->required();
  // The same field serves info, which takes other words, so the value is checked in RunToolCommand
  // once the command is known.
  t->list->add_option("--format", t->format, "jsonl (the default), csv or tsv")
      ->type_name("jsonl|csv|tsv");
  t->list->add_option("--limit", t->limit, "Write at most N entries, and read no further")
      ->type_name("N");
  t->list
      ->add_option("--category", t->category,
                   "Only the entries under the top-level category equal to VALUE, as the "
                   "view compares them")
      ->type_name("VALUE");

  t->check = app.add_subcommand(
      "check",
      "Read the whole database and check every checksum, every view's index against its "
      "documents and the store's own counts; exit 0 only when all is sound");
  t->check->add_option("DB", t->db, "Path or PostgreSQL URI of the database")->required();
  t->check->add_option("VIEW", t->views, "Check only these views' indexes (names or aliases)");

  t->reindex = app.add_subcommand(
      "reindex", "Rebuild the indexes of the named views, or of every view, from the documents");
  t->reindex->add_option("DB", t->db, "Path or PostgreSQL URI of the database")->required();
  t->info = app.add_subcommand(
      "info",
      "Describe the database: location, storage and format, documents, views with "
      "their entries, collation, size");
  t->info->add_option("DB", t->db, "Path or PostgreSQL URI of the database")->required();
  t->info->add_option("--format", t->format, "text (the default) or json")->type_name("text|json");

  t->reindex->add_option("VIEW", t->views,
                         "The views to rebuild (names or aliases); all when none");

  // --quiet before or after the command's name: each command passes it up.
  for (CLI::App* command : app.get_subcommands(std::function<bool(CLI::App*)>())) {
    command->fallthrough();
  }
}

std::optional<int> RunToolCommand(const ToolCommands& t, Console& console) {
  // Progress lines depend on this flag, so clearing it silences them. It happens before the
  // command is looked up and so holds even when nullopt is returned.
  if (t.quiet) console.err_is_terminal = false;
  if (t.list->parsed()) {
    ListOptions options;
    if (!t.format.empty() && !ParseListFormat(t.format, &options.format)) {
      return Fail(console, kExitRefused, "--format takes jsonl, csv or tsv, not " + t.format);
    }
    if (t.limit) {
      // Refused before the cast, which would turn -1 into 18446744073709551615.
      if (*t.limit < 0) return Fail(console, kExitRefused, "--limit takes a number of 0 or more");
      options.limit = static_cast<uint64_t>(*t.limit);
    }
    // Copied as an optional: an empty VALUE still asks for a category, while an absent one lists
    // the whole view.
    options.category = t.category;
    return ListCommand(t.db, t.view, options, console);
  }
  if (t.check->parsed()) return CheckCommand(t.db, t.views, console);
  if (t.reindex->parsed()) return ReindexCommand(t.db, t.views, console);
  if (t.info->parsed()) {
    if (!t.format.empty() && t.format != "text" && t.format != "json") {
      return Fail(console, kExitRefused, "--format takes text or json, not " + t.format);
    }
    return InfoCommand(t.db, t.format == "json", console);
  }
  // No tool command was parsed. This differs from a status of 0, so the caller can go on to other
  // commands.
  return std::nullopt;
}

}  // namespace docdb
