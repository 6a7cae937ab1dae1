// What docdb says about its own command line, in the manner of git: each command's --help is a
// short usage and its arguments; `docdb --help` adds the list of commands and, once, the long text
// (input forms, exit statuses); a command line that cannot be taken gets one "docdb: " line saying
// why, with a suggestion for a near-miss, and the usage of the command it was meant for. CLI11
// parses and owns the definitions; this formatter owns every word of help and of refusal.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace docdb {

class UsageFormatter : public CLI::FormatterBase {
 public:
  // `long_text` ends the help of the program alone, never a command's.
  explicit UsageFormatter(std::string long_text) : long_text_(std::move(long_text)) {}

  // Usage lines for `command`, each after "docdb COMMAND ", instead of those made from its
  // arguments and options (for a command whose forms the definitions cannot say, such as
  // `view ... --delete`).
  void SetSynopsis(const CLI::App* command, std::vector<std::string> forms);

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

  // "usage: docdb view DB NAME ...\n   or: ...\n" for a command, or for the program when `command`
  // is the top-level app.
  std::string Usage(const CLI::App& command) const;
  // The usage and the list of commands: what `docdb` alone prints.
  std::string Overview(const CLI::App& app) const;

 private:
  std::vector<std::string> Forms(const CLI::App& command) const;
  std::string ArgumentList(const CLI::App& command) const;
  std::string CommandList(const CLI::App& app) const;

  std::string long_text_;
  std::map<const CLI::App*, std::vector<std::string>> synopses_;
};

// Writes what is wrong with the command line (`error`, from parsing it) to `err`, with the
// usage of `command` (the program's when no command was recognised), and returns the exit status:
// 0 for --help and --version, whose text goes to `out`, else 1.
int ReportCommandLine(const CLI::App& app, const CLI::App* command, const UsageFormatter& usage,
                      const CLI::ParseError& error, std::ostream& out, std::ostream& err);
// "docdb: unknown command ..." with the command meant, when it is a near miss, else the list of
// commands, on `err`; returns the exit status, 1.
int ReportUnknownCommand(const CLI::App& app, const std::string& word, std::ostream& err);

}  // namespace docdb
