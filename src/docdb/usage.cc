/*
 * Turns CLI11's definitions of a program and its commands into usage lines, help pages and
 * one-line refusals. The text is made from the CLI::App tree at the time of printing, so an option
 * added to a command shows up here by itself; what the formatter stores is the long text and the
 * forms given to SetSynopsis. A help page is the usage followed by lists whose entries are laid
 * out by Described. Parse errors enter through ReportCommandLine, which sends help and version to
 * one stream and refusals to the other.
 */
#include "docdb/usage.h"

#include <functional>
#include <sstream>

#include "docdb/json_writer.h"
#include "docdb/near_miss.h"

namespace docdb {
namespace {

constexpr size_t kTextWidth = 100;
constexpr size_t kTermWidth = 26;  // where the descriptions of arguments and commands begin

// `term` and then `text` wrapped at kTextWidth, its lines beginning at `indent`.
std::string Described(const std::string& term, const std::string& text,
                      size_t indent = kTermWidth) {
  std::string out = term;
  size_t column = out.size();
  // At least two spaces must separate term and text. With the default indent of 26, a term of 24
  // characters shares its line with the text, while one of 25 gets a line to itself.
  if (column + 2 > indent && !term.empty()) {
    out += "\n";
    column = 0;
  }
  // Reading word by word drops the line breaks and repeated spaces of the text.
  std::istringstream words(text);
  std::string word;
  bool line_begun = false;  // a word is on the current line
  while (words >> word) {
    // The 1 is the space before the word. At column 95 a word of 4 letters ends at 100 and stays;
    // one of 5 moves to the next line. A word longer than a line is never split.
    if (line_begun && column + 1 + word.size() > kTextWidth) {
      out += "\n";
      column = 0;
      line_begun = false;
    }
    if (column < indent) {
      out.append(indent - column, ' ');
      column = indent;
    } else if (line_begun || column > indent) {
      out += " ";
      ++column;
    }
    out += word;
    column += word.size();
    line_begun = true;
  }
  return out + "\n";
}

std::vector<const CLI::Option*> Arguments(const CLI::App& command, bool positional) {
  std::vector<const CLI::Option*> chosen;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_positional() == positional) chosen.push_back(option);
  }
  return chosen;
}

bool IsHelp(const CLI::App& command, const CLI::Option* option) {
  return option == command.get_help_ptr();
}

// A flag expects no value, so it fails here and is shown without a type name.
bool TakesValue(const CLI::Option* option) {
  return option->get_expected_max() > 0 && option->get_type_size_max() > 0;
}

// True when one use takes several values or when repeated uses are all kept.
bool Repeatable(const CLI::Option* option) {
  return option->get_items_expected_max() > 1 ||
         option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// "-h, --help", "--select ITEM=TEXT".
std::string OptionTerm(const CLI::Option* option) {
  std::string term;
  for (const std::string& name : option->get_snames()) term += (term.empty() ? "-" : ", -") + name;
  for (const std::string& name : option->get_lnames()) {
    term += (term.empty() ? "--" : ", --") + name;
  }
  if (TakesValue(option)) term += " " + option->get_type_name();
  return term;
}

// Falls back on the first short name, so the option needs a name of one kind or the other. Forms
// passes only options that are not positional.
std::string LongName(const CLI::Option* option) {
  return option->get_lnames().empty() ? "-" + option->get_snames().front()
                                      : "--" + option->get_lnames().front();
}

// The dashes are kept so that the names compare with a word just as it was typed.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : Arguments(command, false)) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  // An empty filter asks CLI11 for all defined subcommands; the overload without arguments returns
  // just those that were parsed.
  return app.get_subcommands(std::function<bool(const CLI::App*)>());
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : Commands(app)) names.push_back(command->get_name());
  return names;
}

// The command line's words after "docdb COMMAND": what is wrong with them, in a few words.
std::string WhatIsWrong(const CLI::App& app, const CLI::App& command,
                        const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining(true);
    // An unknown option is the cause; whatever follows it may only look out of place because
    // of it (its value taken for one argument too many).
    for (const std::string& extra : extras) {
      // Plain words and a lone "-" are passed over here.
      if (extra.size() < 2 || extra[0] != '-') continue;
      // For "--lmit=5" the name looked up is "--lmit"; without a "=", find gives npos and the
      // whole word is taken.
      const std::string option = extra.substr(0, extra.find('='));
      const std::string hint = DidYouMean(NearMisses(option, OptionNames(command)));
      return "unknown option " + QuoteForMessage(option) + (hint.empty() ? "" : "; " + hint);
    }
    std::string text = extras.size() == 1 ? "unexpected argument " : "unexpected arguments ";
    for (size_t i = 0; i < extras.size(); ++i) {
      text += (i > 0 ? ", " : "") + QuoteForMessage(extras[i]);
    }
    return text;
  }
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "--select: 1 required ITEM=TEXT missing"
    const std::string name = what.substr(0, what.find(':'));
    // Null when the text before the colon names no option of this command; CLI11's own wording is
    // then returned at the end.
    if (const CLI::Option* option = command.get_option_no_throw(name)) {
      return "option " + name + " needs a value, " + option->get_type_name();
    }
  }
  const std::string required = " is required";
  // Turns "DB is required" into "missing DB".
  if (what.ends_with(required)) return "missing " + what.substr(0, what.size() - required.size());
  return what;
}

}  // namespace

// The key is the command's address, so it must be the same App that Usage is later asked about. A
// second call for it replaces the forms.
void UsageFormatter::SetSynopsis(const CLI::App* command, std::vector<std::string> forms) {
  synopses_[command] = std::move(forms);
}

// The program, which has no parent, has fixed forms; a command takes its synopsis when one was
// set, and otherwise a single form made from its definitions.
std::vector<std::string> UsageFormatter::Forms(const CLI::App& command) const {
  if (command.get_parent() == nullptr) {
    return {"COMMAND [ARGUMENT]...", "COMMAND --help", "--help | --version"};
  }
  const auto given = synopses_.find(&command);
  if (given != synopses_.end()) return given->second;
  std::string form;
  for (const CLI::Option* option : Arguments(command, true)) {
    std::string word = option->get_name();
    if (!option->get_required()) word = "[" + word + "]";
    // Added after the brackets, so an optional, repeatable VIEW reads "[VIEW]...".
    if (Repeatable(option)) word += "...";
    form += (form.empty() ? "" : " ") + word;
  }
  for (const CLI::Option* option : Arguments(command, false)) {
    // Left out of the usage line, though ArgumentList still lists it.
    if (IsHelp(command, option)) continue;
    std::string word = LongName(option);
    if (TakesValue(option)) word += " " + option->get_type_name();
    if (!option->get_required()) word = "[" + word + "]";
    if (Repeatable(option) && TakesValue(option)) word += "...";
    form += (form.empty() ? "" : " ") + word;
  }
  return {form};
}

std::string UsageFormatter::Usage(const CLI::App& command) const {
  std::string name = command.get_name();
  // Climbs to the program, putting each parent's name in front: "view" becomes "docdb view".
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  std::string usage;
  for (const std::string& form : Forms(command)) {
    // Both prefixes are seven characters wide, so the forms line up.
    usage += (usage.empty() ? "usage: " : "   or: ") + name + " " + form + "\n";
  }
  return usage;
}

std::string UsageFormatter::ArgumentList(const CLI::App& command) const {
  std::string text;
  for (const CLI::Option* option : Arguments(command, true)) {
    text += Described("  " + option->get_name(), option->get_description());
  }
  for (const CLI::Option* option : Arguments(command, false)) {
    text += Described("  " + OptionTerm(option), option->get_description());
  }
  return text;
}

std::string UsageFormatter::CommandList(const CLI::App& app) const {
  std::string text = "Commands:\n";
  for (const CLI::App* command : Commands(app)) {
    text += Described("  " + command->get_name(), command->get_description());
  }
  return text;
}

std::string UsageFormatter::Overview(const CLI::App& app) const {
  return Usage(app) + "\n" + CommandList(app) + "\n" + app.get_name() +
         " COMMAND --help shows the usage of a command; " + app.get_name() +
         " --help tells more.\n";
}

// The program's description is printed as it stands, line breaks included. A command's is wrapped
// from column 0 and given its full stop here, so it is best defined without one.
std::string UsageFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  if (app->get_parent() == nullptr) {
    return Usage(*app) + "\n" + app->get_description() + "\n\n" + CommandList(*app) +
           "\nOptions:\n" + ArgumentList(*app) + "\n" + long_text_ + "\n";
  }
  // The parent is taken for the program, which holds while commands sit one level below it.
  const CLI::App& top = *app->get_parent();
  return Usage(*app) + "\n" + Described("", app->get_description() + ".", 0) + "\n" +
         ArgumentList(*app) + "\n" + top.get_name() +
         " --help tells the input's form and the exit statuses.\n";
}

int ReportCommandLine(const CLI::App& app, const CLI::App* command, const UsageFormatter& usage,
                      const CLI::ParseError& error, std::ostream& out, std::ostream& err) {
  if (error.get_exit_code() == 0) {
    // --help or --version: what was asked for, on standard output.
    if (dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr) {
      out << error.what() << "\n";
    } else {
      // CLI11 passes help() on to the parsed subcommand, so `docdb view --help` prints the
      // command's page although the program is asked.
      out << app.help();
    }
    return 0;
  }
  const CLI::App& about = command != nullptr ? *command : app;
  err << app.get_name() << ": " << WhatIsWrong(app, about, error) << "\n" << usage.Usage(about);
  err.flush();
  return 1;
}

int ReportUnknownCommand(const CLI::App& app, const std::string& word, std::ostream& err) {
  const std::vector<std::string> names = CommandNames(app);
  std::string line = app.get_name() + ": unknown command " + QuoteForMessage(word) + "; ";
  const std::string hint = DidYouMean(NearMisses(word, names));
  // The full list is given only when no name is close enough to suggest.
  if (!hint.empty()) {
    line += hint;
  } else {
    line += "the commands are ";
    for (size_t i = 0; i < names.size(); ++i) line += (i > 0 ? ", " : "") + names[i];
    line += " (" + app.get_name() + " --help tells more)";
  }
  err << line << "\n" << std::flush;
  return 1;
}

}  // namespace docdb
