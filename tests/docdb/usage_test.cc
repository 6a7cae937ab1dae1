// docdb's own command line: each command's short usage, the long text said once, a refusal that
// names what is wrong and suggests what was meant, and `docdb` alone answered with the usage.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "docdb/commands.h"
#include "docdb/near_miss.h"

namespace docdb {
namespace {

// Runs docdb's command line inside the test process and checks exit status, standard output and
// standard error together. Docdb hands the arguments and in-memory streams to RunDocdb as a
// Console and returns what came out as a Result. Help that was asked for goes to standard output
// with status 0, while a refusal leaves standard output empty and returns kExitRefused. The last
// test calls NearMisses and DidYouMean directly, without a command line.
struct Result {
  int status = -1;
  std::string out, err;
};

// The arguments start with the command, without a program name. The input stream is empty, so a
// command that read from it would meet the end at once.
Result Docdb(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  Console console{in, out, err};
  Result result;
  result.status = RunDocdb(args, console);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Without a newline, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(UsageTest, TheLongTextIsSaidOnceAndEachCommandGetsAShortUsage) {
  const Result help = Docdb({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(Count(help.out, "Exit status"), 1u) << help.out;
  EXPECT_EQ(Count(help.out, "Input is JSON Lines"), 1u);
  EXPECT_TRUE(help.out.starts_with("usage: docdb COMMAND")) << help.out;
  for (const char* command :
       {"create", "import", "view", "views", "export", "get", "delete", "compact"}) {
    // The space after the name keeps "view" from being satisfied by the line for "views".
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const Result usage = Docdb({command, "--help"});
    EXPECT_EQ(usage.status, 0) << command;
    EXPECT_TRUE(usage.out.starts_with(std::string("usage: docdb ") + command + " DB")) << usage.out;
    // The general text belongs to docdb --help alone; a command's own usage must not repeat it.
    EXPECT_EQ(usage.out.find("Exit status"), std::string::npos) << usage.out;
    EXPECT_EQ(usage.out.find("Input is JSON Lines"), std::string::npos) << usage.out;
    EXPECT_NE(usage.out.find("  -h, --help"), std::string::npos) << usage.out;
  }
  EXPECT_NE(Docdb({"view", "--help"}).out.find("\n   or: docdb view DB NAME --delete\n"),
            std::string::npos);
}

// The same usage that --help prints to standard output goes to standard error here, because no
// command was given and a script must see a failure.
TEST(UsageTest, DocdbAloneShowsTheUsageAndTheCommandsAsARefusal) {
  const Result alone = Docdb({});
  EXPECT_EQ(alone.status, kExitRefused);
  EXPECT_EQ(alone.out, "");
  EXPECT_TRUE(alone.err.starts_with("usage: docdb COMMAND")) << alone.err;
  EXPECT_NE(alone.err.find("\n  import "), std::string::npos) << alone.err;
  EXPECT_EQ(alone.err.find("required"), std::string::npos) << alone.err;
}

// A refusal is one "docdb: " line and then the usage of the command meant.
TEST(UsageTest, ARefusedCommandLineSaysWhyAndSuggestsANearMiss) {
  // An option is quoted without its value, so "--documents-onyl=1" is named without the "=1". A
  // misspelt command gets the suggestion line alone, whereas a bad option before any command is
  // followed by the general usage.
  struct Case {
    std::vector<std::string> args;
    std::string line;   // the first line on standard error
    std::string usage;  // how the usage that follows begins; empty: none follows
  } cases[] = {
      {{"view", "x.db", "A", "--colum", "B"},
       "docdb: unknown option \"--colum\"; did you mean \"--column\"?",
       "usage: docdb view DB NAME"},
      {{"view", "x.db", "A", "-column", "B"},
       "docdb: unknown option \"-column\"; did you mean \"--column\"?",
       "usage: docdb view DB"},
      {{"delete", "x.db", "--alll"},
       "docdb: unknown option \"--alll\"; did you mean \"--all\"?",
       "usage: docdb delete DB ID...\n   or: docdb delete DB --all\n"},
      {{"export", "x.db", "--documents-onyl=1"},
       "docdb: unknown option \"--documents-onyl\"; did you mean \"--documents-only\"?",
       "usage: docdb export DB [--documents-only]\n"},
      {{"get", "x.db", "1", "--frobnicate"},
       "docdb: unknown option \"--frobnicate\"",
       "usage: docdb get DB ID...\n"},
      {{"views", "x.db", "extra"},
       "docdb: unexpected argument \"extra\"",
       "usage: docdb views DB\n"},
      {{"view", "x.db"}, "docdb: missing NAME", "usage: docdb view DB NAME"},
      {{"view", "x.db", "V", "--select"},
       "docdb: option --select needs a value, ITEM=VALUE",
       "usage: docdb view DB NAME"},
      {{"--helpp"},
       "docdb: unknown option \"--helpp\"; did you mean \"--help\"?",
       "usage: docdb COMMAND"},
      {{"-x"}, "docdb: unknown option \"-x\"", "usage: docdb COMMAND"},
      {{"improt", "x.db"}, "docdb: unknown command \"improt\"; did you mean \"import\"?", ""},
      {{"Import", "x.db"}, "docdb: unknown command \"Import\"; did you mean \"import\"?", ""},
      {{"viw", "x.db"}, "docdb: unknown command \"viw\"; did you mean \"view\"?", ""},
  };
  for (const Case& c : cases) {
    const Result refused = Docdb(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(refused.status, kExitRefused) << what;
    EXPECT_EQ(refused.out, "") << what;
    EXPECT_EQ(FirstLine(refused.err), c.line) << what;
    // If there were no newline, npos + 1 would wrap to 0 and rest would be the whole message, so
    // the check for an empty rest also proves that the first line is terminated.
    const std::string rest = refused.err.substr(refused.err.find('\n') + 1);
    if (c.usage.empty()) {
      EXPECT_EQ(rest, "") << what;
    } else {
      EXPECT_TRUE(rest.starts_with(c.usage)) << what << ": " << refused.err;
    }
  }
}

TEST(UsageTest, AnUnknownCommandThatIsNoNearMissGetsTheListOfCommands) {
  const Result unknown = Docdb({"NOSUCHCOMMAND", "x.db"});
  EXPECT_EQ(unknown.status, kExitRefused);
  // Only the start and the end are compared, which leaves the tail of the command list free to
  // change.
  EXPECT_TRUE(unknown.err.starts_with(
      "docdb: unknown command \"NOSUCHCOMMAND\"; the commands are create, import, view, views, "))
      << unknown.err;
  EXPECT_TRUE(unknown.err.ends_with(" (docdb --help tells more)\n")) << unknown.err;
}

TEST(NearMissTest, SuggestsOnlyWhatASlipOfTheKeyboardExplains) {
  const std::vector<std::string> commands = {"create", "import", "view",   "views",
                                             "export", "get",    "delete", "compact"};
  // Only the nearest names are offered. "vew" is one letter from "view" but two from "views", so
  // "view" stands alone; "viewz" is one step from both, by dropping the z or changing it, so both
  // are given.
  struct Case {
    std::string typed;
    std::vector<std::string> meant;
  } cases[] = {
      {"improt", {"import"}},        // two letters swapped
      {"IMPORT", {"import"}},        // case
      {"delte", {"delete"}},         // a letter left out
      {"exportt", {"export"}},       // one too many
      {"vew", {"view"}},             // nearer to one than the other
      {"viewss", {"views"}},         // nearer to the longer one
      {"viewz", {"view", "views"}},  // as near to either
      {"comp", {"compact"}},         // the start of only one
      {"ex", {}},                    // too short to guess from
      {"g", {}},                     //
      {"remove", {}},                // a different word
      {"", {}},
  };
  for (const Case& c : cases) {
    // Whole vectors are compared, so the order counts too: ties come in the order of the list
    // passed in.
    EXPECT_EQ(NearMisses(c.typed, commands), c.meant) << c.typed;
  }
  // "vie" is the start of "view" only, but it is also one changed letter from "vim", and being a
  // prefix does not push the other name out.
  EXPECT_EQ(NearMisses("vie", {"view", "vim"}), (std::vector<std::string>{"view", "vim"}));
  EXPECT_EQ(DidYouMean({"view", "views"}), "did you mean \"view\" or \"views\"?");
  // With nothing to suggest the text is empty, without a dangling question.
  EXPECT_EQ(DidYouMean({}), "");
}

}  // namespace
}  // namespace docdb
