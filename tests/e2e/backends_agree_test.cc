// The same documents and views in a file and on a PostgreSQL server give the same bytes: every
// listing, the view definitions and the export, also after deletions, replacements and a view
// redefined, and over many batches in Unicode order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_documents.h"
#include "support/locations.h"
#include "support/subprocess.h"

namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Names whose order only a Unicode collation gets right: accents, case, scripts, digits.
const char* const kNames[] = {"Zoë",     "zoe",     "Åsa",    "Ærø",   "Öberg", "oberg", "Ölçer",
                              "ßtraße",  "Straße",  "Łódź",   "Ελένη", "Иван",  "東京",  "李",
                              "😀 smile", "item 10", "item 9", "",      "-dash", "'quote"};
// "red" stands twice, at places 0 and 4, so with the pairs picked below four documents in five
// carry it, though none carries it twice.
const char* const kTags[] = {"red", "Green", "blue", "Ünïcode", "red"};

// Each value follows from the number i alone, so both databases are fed identical input. Names
// repeat after 740 documents (20 names by 37 numbers): 1 and 741 share theirs, which gives the
// views equal keys to order. Amounts are spread over both signs, 1 giving -42081.1 and 7 giving
// 5433.7, with a negative zero at every eleventh.
std::string Documents() {
  return JsonLines(1, 3000, [](int i) {
    JsonDocument doc;
    doc.Id(i)
        .Text("Name", std::string(kNames[i % 20]) + " " + std::to_string(i % 37))
        .Text("Group", kNames[(i / 7) % 20])
        .NumberAsWritten("Amount", i % 11 == 0 ? std::string("-0.0")
                                               : std::to_string((i * 7919) % 100003 - 50000) + "." +
                                                     std::to_string(i % 100))
        .List("Tags", {kTags[i % 5], kTags[(i + 2) % 5]});
    if (i % 3 == 0) {
      // Document 3 gets 2026-04-13T03:30:00+02:00. With the offset, hours 00 and 01 fall on the
      // day before in UTC: document 30, at 00:30 on April 10, is 22:30 on April 9.
      doc.Time("When", "2026-0" + std::to_string(i % 9 + 1) + "-1" + std::to_string(i % 10) + "T0" +
                           std::to_string(i % 10) + ":30:00+02:00");
    }
    doc.Text("Status", i % 4 == 0 ? "Open" : "Done");
    // Every fifth document has a null Note and the others have no such item, so the "Amounts" view
    // meets both.
    if (i % 5 == 0) doc.Null("Note");
    return doc;
  });
}

// `text` with each mention of the database's location as "DB".
std::string Unnamed(std::string text, const std::string& db) {
  // The search goes on two bytes further, just past the "DB" put in, so the replacement itself is
  // never searched again. `db` must not be empty, as an empty text is found at every place.
  for (size_t at = text.find(db); at != std::string::npos; at = text.find(db, at + 2)) {
    text.replace(at, db.size(), "DB");
  }
  return text;
}

// One run of docdb, kept apart from any location so that Both can play it on each database. "DB"
// is replaced only where it is a whole argument.
struct Step {
  std::vector<std::string> args;  // docdb's, with "DB" for the database
  std::string input;
};

// gtest makes a new fixture for each test, so each starts with its own pair of locations, while
// the steps within one test build on each other.
class BackendsAgreeTest : public ::testing::Test {
 protected:
  // Runs docdb on both databases; both succeed or both fail alike.
  void Both(const Step& step) {
    std::vector<ProcessResult> results;
    for (const std::string& db : {file_, server_}) {
      // A copy for each database, since filling in the location overwrites the placeholder.
      std::vector<std::string> args = step.args;
      for (std::string& arg : args) {
        if (arg == "DB") arg = db;
      }
      results.push_back(RunProcess(DOCDB_BIN, args, step.input));
    }
    // Both runs must exit with 0; equal output alone would also let two like failures pass.
    EXPECT_EQ(results[0].exit_code, 0) << step.args[0] << ": " << results[0].err;
    EXPECT_EQ(results[1].exit_code, 0) << step.args[0] << ": " << results[1].err;
    EXPECT_EQ(Unnamed(results[0].out, file_), Unnamed(results[1].out, server_)) << step.args[0];
  }

  // Every view by each of its names, the view definitions and the export, compared.
  void ExpectSameBytes(const std::vector<std::string>& view_names, const std::string& when) {
    for (const std::string& view : view_names) {
      ProcessResult from_file = RunProcess(VIEWLIST_BIN, {file_, view});
      ProcessResult from_server = RunProcess(VIEWLIST_BIN, {server_, view});
      EXPECT_EQ(from_file.exit_code, 0) << when << ", " << view << ": " << from_file.out;
      // A plain comparison keeps a failure readable: the message shows the first 400 bytes of each
      // listing and not thousands of rows.
      EXPECT_TRUE(from_file.out == from_server.out) << when << ", view " << view << ":\n"
                                                    << from_file.out.substr(0, 400) << "\nagainst\n"
                                                    << from_server.out.substr(0, 400);
    }
    for (const char* command : {"views", "export"}) {
      ProcessResult from_file = RunProcess(DOCDB_BIN, {command, file_});
      ProcessResult from_server = RunProcess(DOCDB_BIN, {command, server_});
      EXPECT_EQ(from_file.exit_code, 0) << when << ", " << command << ": " << from_file.err;
      EXPECT_EQ(from_server.exit_code, 0) << when << ", " << command << ": " << from_server.err;
      // Output can name the database it came from, so the locations are made alike before
      // comparing.
      EXPECT_TRUE(Unnamed(from_file.out, file_) == Unnamed(from_server.out, server_))
          << when << ", docdb " << command;
    }
  }

  testing_support::Locations files_{testing_support::Backing::kFile};
  testing_support::Locations servers_{testing_support::Backing::kServer};
  // Both locations are made by the members above, which therefore have to be declared first.
  const std::string file_ = files_.Make("agree.db");
  const std::string server_ = servers_.Make("agree");
};

TEST_F(BackendsAgreeTest, SampleDatabase) {
  for (const std::string& db : {file_, server_}) {
    ProcessResult made = RunProcess(SAMPLES_DIR "/make-sample", {DOCDB_BIN, db});
    // Without a complete sample in both there is nothing to compare, so the test stops.
    ASSERT_EQ(made.exit_code, 0) << db << ": " << made.err;
  }
  ExpectSameBytes({"By Region", "region", "By Customer", "CUSTOMER", "Open Orders", "open",
                   "By Quarter", "quarter"},
                  "the sample");
}

// The views are defined after the first import, so they are built from documents already stored;
// the later changes then have to be carried into views that exist.
TEST_F(BackendsAgreeTest, UnicodeOrderManyBatchesAndChanges) {
  // Quotes of both kinds, a semicolon, an SQL comment and a format mark: the name has to reach the
  // server as plain data. It holds no bar, which would split it into name and alias.
  const std::string hostile = "it's \"q\"; DROP TABLE documents; -- %s";
  const std::vector<Step> setup = {
      {{"create", "DB"}, ""},
      {{"import", "DB", "-"}, Documents()},
      {{"view", "DB", "By Group|group|g", "--column", "Group:category", "--column", "Tags:category",
        "--column", "Name", "--column", "Amount", "--column", "When"},
       ""},
      {{"view", "DB", "Amounts", "--column", "Amount:descending", "--column", "Name:descending",
        "--column", "Note"},
       ""},
      {{"view", "DB", hostile + "|open", "--select", "Status=Open", "--select", "Tags=Ünïcode",
        "--column", "Name", "--column", "Tags"},
       ""},
  };
  for (const Step& step : setup) Both(step);
  // "G" and "OPEN" are aliases typed in another case than they were defined in.
  const std::vector<std::string> views = {"By Group", "G", "Amounts", hostile, "OPEN"};
  ExpectSameBytes(views, "after the import");

  // Document 2 is replaced: it was Done with the tags blue and red, and now it is Open with
  // Ünïcode, so it newly enters the view that selects those. The second document has no $id and is
  // added. "Amounts" gets other columns and its first alias.
  const std::vector<Step> changes = {
      {{"delete", "DB", "1", "7", "2999"}, ""},
      {{"import", "DB", "-"},
       "{\"$id\": 2, \"Name\": \"Æble\", \"Group\": \"ß\", \"Amount\": 1e300, \"Status\": "
       "\"Open\", \"Tags\": [\"Ünïcode\"]}\n{\"Name\": \"new one\", \"Amount\": -1e-300}\n"},
      {{"view", "DB", "Amounts|a", "--column", "Name", "--column", "Amount:descending"}, ""},
  };
  for (const Step& step : changes) Both(step);
  // The alias "a" exists only since the redefinition, so finding the view by it shows that the
  // names were replaced too.
  ExpectSameBytes({"By Group", "Amounts", "a", hostile}, "after the changes");
}

}  // namespace
