// The built docdb as a process: standard streams, exit statuses and the sample database script.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/subprocess.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

// The second document has no number and takes 5, the one after 4. The export writes that number
// out, which is why importing it into another database and exporting again gives the same bytes.
TEST(DocdbBinaryTest, PipedImportPrintsOnlyItsSummaryAndExportRoundTrips) {
  TempDir dir;
  const std::string db = dir.File("piped.db");
  ProcessResult imported =
      RunProcess(DOCDB_BIN, {"import", db}, "{\"$id\": 4, \"A\": \"x\"}\n{\"A\": [\"y\"]}\n");
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "");
  // No progress line either, since standard error is not a terminal.
  EXPECT_EQ(imported.err,
            "imported 2 documents (numbers 4 and 5) into " + db + ": 2 new, 0 replaced\n");

  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "{\"$id\": 4, \"A\": \"x\"}\n{\"$id\": 5, \"A\": [\"y\"]}\n");
  // The dash names standard input explicitly; the first import read it by leaving the file out.
  ProcessResult again = RunProcess(DOCDB_BIN, {"import", dir.File("copy.db"), "-"}, exported.out);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", dir.File("copy.db")}).out, exported.out);
}

// A change that committed is not reported as failed because its closing line could not be written:
// a script that retried it would do it twice.
TEST(DocdbBinaryTest, CommittedChangeSucceedsWhateverHappensToItsClosingLine) {
  TempDir dir;
  const std::string db = dir.File("full.db");
  const std::string input = dir.File("in.jsonl");
  testing_support::WriteFile(input, "{\"$id\": 1, \"A\": \"x\"}\n{\"$id\": 2, \"A\": \"y\"}\n");
  // The three rounds share one database. Each import brings back number 2, which the round before
  // deleted, and view V is defined again over itself.
  for (const char* redirect : {">/dev/full", "2>/dev/full", ">/dev/full 2>/dev/full"}) {
    // With sh -c the argument after the script becomes $0 and the next ones $1 and $2, so the
    // binary and the paths reach the shell as arguments and need no quoting of their own. Writing
    // to /dev/full fails as on a full disk.
    const std::string docdb = std::string("\"$0\" ");
    ProcessResult run = RunProcess(
        "/bin/sh", {"-c",
                    docdb + "import \"$1\" \"$2\" " + redirect + " && " + docdb + "view \"$1\" V " +
                        "--column A " + redirect + " && " + docdb + "delete \"$1\" 2 " + redirect +
                        " && " + docdb + "create \"$1.new\" " + redirect + " && echo committed",
                    DOCDB_BIN, db, input});
    EXPECT_EQ(run.exit_code, 0) << redirect << ": " << run.err;
    // The commands are joined with &&, so the word is printed just when each of them exited with
    // 0. The redirections belong to the single commands, which leaves echo's output readable.
    EXPECT_EQ(run.out, "committed\n") << redirect;
    // create refuses a path that is taken, so the next round needs this file gone.
    std::filesystem::remove(db + ".new");
  }
  // Number 2 is missing because the last round deleted it: the changes were made although their
  // closing lines were lost. The option leaves view V out of the output.
  ProcessResult exported = RunProcess(DOCDB_BIN, {"export", db, "--documents-only"});
  EXPECT_EQ(exported.out, "{\"$id\": 1, \"A\": \"x\"}\n");
  // Output that is the product still fails when it cannot be written.
  ProcessResult full =
      RunProcess("/bin/sh", {"-c", "\"$0\" export \"$1\" >/dev/full", DOCDB_BIN, db});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "docdb: cannot write standard output\n");
}

// Status 1 stands for refused input or a refused command line, 2 for a database that cannot be
// used. Neither the refused import nor the export of a missing database may leave a file behind.
TEST(DocdbBinaryTest, ExitStatusesSayWhoRefused) {
  TempDir dir;
  const std::string db = dir.File("s.db");
  ProcessResult bad = RunProcess(DOCDB_BIN, {"import", db}, "{\"A\": true}\n");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "docdb: line 1, item \"A\": a boolean is not a value docdb can store\n");
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", db}).exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"views"}).exit_code, 1);
  ProcessResult help = RunProcess(DOCDB_BIN, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

TEST(DocdbBinaryTest, SaysTheVersionViewlistSaysAndNamesAnUnknownCommand) {
  ProcessResult version = RunProcess(DOCDB_BIN, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("viewlist ") + VIEWLIST_VERSION + "\n");
  // Comparing whole outputs holds both programs to the same name and version text.
  EXPECT_EQ(RunProcess(VIEWLIST_BIN, {"--version"}).out, version.out);

  // The empty word counts as a command name that is not known, and not as a missing command. A
  // find result of 0 means the message starts with the expected text.
  for (const char* word : {"NOSUCHCOMMAND", ""}) {
    ProcessResult unknown = RunProcess(DOCDB_BIN, {word, "x.db"});
    EXPECT_EQ(unknown.exit_code, 1) << word;
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.find(std::string("docdb: unknown command \"") + word +
                               "\"; the commands are create, import,"),
              0u)
        << unknown.err;
  }
}

TEST(DocdbBinaryTest, SampleScriptBuildsTheSampleDatabase) {
  TempDir dir;
  const std::string db = dir.File("sample.db");
  const std::string script = std::string(SAMPLES_DIR) + "/make-sample";
  ProcessResult made = RunProcess(script, {DOCDB_BIN, db});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  // The script's own standard output stays empty; the import's closing line comes through on
  // standard error, and just its beginning is compared.
  EXPECT_EQ(made.err.find("imported 30 documents (numbers 1 to 30) into " + db + ": 30 new"), 0u)
      << made.err;

  ProcessResult views = RunProcess(DOCDB_BIN, {"views", db});
  ASSERT_EQ(views.exit_code, 0);
  EXPECT_EQ(views.out.find("By Region|region  select: all  columns: Region:category, "
                           "Product:category, Amount, Customer, Date, Tags\n"),
            0u)
      << views.out;
  EXPECT_NE(views.out.find("Open Orders|open  select: Status=\"Open\""), std::string::npos);

  // Running it again over the same database changes nothing: every document has its number.
  const std::string before = RunProcess(DOCDB_BIN, {"export", db}).out;
  ASSERT_EQ(RunProcess(script, {DOCDB_BIN, db}).exit_code, 0);
  EXPECT_EQ(RunProcess(DOCDB_BIN, {"export", db}).out, before);

  // The skip comes this late so that the checks needing docdb alone have already run. It returns
  // from the test, so the listings below are left out.
  if (!std::filesystem::exists(VIEWLIST_BIN)) GTEST_SKIP() << "viewlist is not built";
  // A view can be asked for by its title, as "By Region", or by an alias, as "open" for "Open
  // Orders".
  for (const char* view : {"By Region", "customer", "open", "quarter"}) {
    ProcessResult listed = RunProcess(VIEWLIST_BIN, {db, view});
    EXPECT_EQ(listed.exit_code, 0) << view << ": " << listed.out;
  }
  EXPECT_NE(RunProcess(VIEWLIST_BIN, {db, "By Region"}).out.find("CATEGORY: "), std::string::npos);
}

}  // namespace
