// Texts whose keys are longer than a B-tree row of the server takes: the server store takes every
// document the file store takes and lists it in the same order, byte for byte, in sorted and
// categorized columns, ascending and descending, whether the view was defined before the
// documents or after them, and after deletions and replacements; check finds damage to those
// rows; a store made before they had a table of their own reads as before and takes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "support/json_documents.h"
#include "support/locations.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::JsonDocument;
using testing_support::Locations;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// Texts of one kind: random letters, or one long run that the texts share up to their last few
// letters, so that their keys agree far past the bytes an index row holds.
struct TextKind {
  const char* name;
  size_t bytes;
  bool repetitive;
};
const TextKind kKinds[] = {
    {"short", 12, false},
    {"at the limit", 960, false},
    {"random 1,000", 1000, false},
    {"random 1,500", 1500, false},
    {"random 10,000", 10000, false},
    {"random 100,000", 100000, false},
    {"repetitive 3,000", 3000, true},
    {"repetitive 100,000", 100000, true},
};
constexpr int kTextsPerKind = 4;

// The k-th text of kind `kind`; the same for the same arguments.
std::string Text(size_t kind, int k) {
  const TextKind& c = kKinds[kind];
  std::string text;
  if (c.repetitive) {
    const std::string run = "Lorem ipsum dolor sit amet, ";
    while (text.size() + 6 < c.bytes) text += run[text.size() % run.size()];
    // The order of the texts is not the order of k, and the last letters alone tell it.
    for (int i = 0; i < 6; ++i) text += static_cast<char>('a' + (kTextsPerKind - k) * 3 + i % 2);
    return text;
  }
  // Texts of one length that differ early and late: the first letters from k, the rest random.
  uint32_t state = static_cast<uint32_t>(kind * 977 + k * 31 + 1);
  text += static_cast<char>('A' + (k * 7) % kTextsPerKind);
  while (text.size() < c.bytes - (c.bytes > 20 ? 2 : 0)) {
    state = state * 1103515245u + 12345u;
    const char letter = static_cast<char>('a' + (state >> 16) % 26);
    text += (state >> 8) % 9 == 0 ? ' ' : letter;
  }
  while (text.size() < c.bytes) text += static_cast<char>('0' + k);
  return text;
}

// Documents numbered from `first`: every text of every kind once in Note, and in Group the
// first two texts of its kind, each shared by two documents, so that a category entry of a long
// key counts two.
std::string Documents(int first, int variant) {
  std::string lines;
  int n = first;
  for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
    for (int k = 0; k < kTextsPerKind; ++k) {
      JsonDocument doc;
      doc.Id(n).Text("Note", Text(kind, (k + variant) % kTextsPerKind));
      doc.Text("Group", Text(kind, (k + variant) % 2)).Number("N", n);
      lines += doc.Line();
      ++n;
    }
  }
  return lines;
}

// Enough documents of 100,000-byte texts that a view's rows of long keys outgrow what is held
// back from one COPY.
std::string ManyLongDocuments(int first) {
  std::string lines;
  const std::string base = Text(5, 0);
  for (int i = 0; i < 60; ++i) {
    std::string text = base;
    text[(i * 7919) % text.size()] = static_cast<char>('a' + i % 26);
    text[text.size() - 1 - i % 50] = static_cast<char>('A' + i % 26);
    lines += JsonDocument().Id(first + i).Text("Note", text).Number("N", first + i).Line();
  }
  return lines;
}

const std::vector<std::vector<std::string>> kViews = {
    {"Notes", "--column", "Note", "--column", "N"},
    {"Down", "--column", "Note:descending", "--column", "N"},
    {"Groups", "--column", "Group:category", "--column", "Note", "--column", "N"},
    {"Groups down", "--column", "Group:category:descending", "--column", "Note:descending",
     "--column", "N"},
};

// A key longer than a server's listing takes (4 MiB: a text of 3,000,000 letters gives one of
// about 6 MB) would be stored only to be reported as damage: the view over it, or the import
// into a view over that column, is refused with the reason, and the store keeps what it held.
TEST(ServerLongKeysRefusedTest, KeysLongerThanAListingTakesAreRefusedUnchanged) {
  const std::string huge =
      JsonDocument().Id(5).Text("Note", std::string(3000000, 'a') + "b").Number("N", 5).Line();
  const std::string small = JsonDocument().Id(1).Text("Note", "small").Number("N", 1).Line();
  const struct {
    const char* name;
    bool view_first;
  } cases[] = {{"the view over it", false}, {"the import into the view", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Locations servers(Backing::kServer);
    const std::string db = servers.Make("huge");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, small).exit_code, 0);
    if (c.view_first) {
      ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db, "Notes", "--column", "Note"}).exit_code, 0);
    } else {
      ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, huge).exit_code, 0);
    }
    const std::string export_before = RunProcess(DOCDB_BIN, {"export", db}).out;
    const ProcessResult refused =
        c.view_first ? RunProcess(DOCDB_BIN, {"import", db, "-"}, huge)
                     : RunProcess(DOCDB_BIN, {"view", db, "Notes", "--column", "Note"});
    EXPECT_EQ(refused.exit_code, 2) << refused.err;
    EXPECT_NE(refused.err.find("more than the 4194304 a server store lists"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(RunProcess(DOCDB_BIN, {"export", db}).out == export_before);
    EXPECT_EQ(RunProcess(DOCDB_BIN, {"check", db}).exit_code, 0);
  }
}

// A reader given what the grants of a store gave it, as an owner would have granted it; made for
// the test and dropped after it.
class ReaderRole {
 public:
  ReaderRole() : name_("viewlist_long_keys_" + std::to_string(::getpid())) {
    const std::string& server = testing_support::SharedServerUri();
    testing_support::Psql(server, "DROP ROLE IF EXISTS " + name_);
    testing_support::PsqlValue(
        server, "CREATE ROLE " + name_ + " LOGIN PASSWORD 'Long-Keys-1' IN ROLE password_login");
  }
  ~ReaderRole() { testing_support::Psql(testing_support::SharedServerUri(), "DROP ROLE " + name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class ServerLongKeysTest : public ::testing::Test {
 protected:
  // Runs docdb on the file and on the server; both must succeed.
  void Both(std::vector<std::string> args, const std::string& input = "") {
    for (const std::string& db : {file_, server_}) {
      std::vector<std::string> with_db = args;
      for (std::string& arg : with_db) {
        if (arg == "DB") arg = db;
      }
      ProcessResult r = RunProcess(DOCDB_BIN, with_db, input);
      ASSERT_EQ(r.exit_code, 0) << args[0] << " on " << db << ": " << r.err;
    }
  }
  void DefineViews() {
    for (const std::vector<std::string>& view : kViews) {
      std::vector<std::string> args = {"view", "DB"};
      args.insert(args.end(), view.begin(), view.end());
      Both(args);
    }
  }
  // Every view listed from both, the export, and a check of the server's store.
  void ExpectSame(const std::string& when) {
    for (const std::vector<std::string>& view : kViews) {
      const ProcessResult from_file = RunProcess(VIEWLIST_BIN, {file_, view[0]});
      const ProcessResult from_server = RunProcess(VIEWLIST_BIN, {server_, view[0]});
      EXPECT_EQ(from_server.exit_code, 0) << when << ", " << view[0] << ": " << from_server.out;
      EXPECT_TRUE(from_file.out == from_server.out)
          << when << ", " << view[0] << ":\n"
          << from_file.out.substr(0, 2000) << "\nagainst\n"
          << from_server.out.substr(0, 2000);
    }
    const ProcessResult file_export = RunProcess(DOCDB_BIN, {"export", file_});
    const ProcessResult server_export = RunProcess(DOCDB_BIN, {"export", server_});
    EXPECT_TRUE(file_export.out == server_export.out) << when;
    const ProcessResult check = RunProcess(DOCDB_BIN, {"check", server_});
    EXPECT_EQ(check.exit_code, 0) << when << ": " << check.out << check.err;
  }
  std::string Format() const {
    return testing_support::PsqlValue(
        server_, "SELECT convert_from(value, 'UTF8') FROM viewlist.meta WHERE name = 'format'");
  }

  ReaderRole reader_;  // dropped after the databases, where it holds rights
  Locations files_{Backing::kFile};
  Locations servers_{Backing::kServer};
  const std::string file_ = files_.Make("long.db");
  const std::string server_ = servers_.Make("long");
};

// With the views defined after the documents (each view's rows loaded whole) or before them
// (rows added to views that have some); then documents deleted, replaced and added.
class ServerLongKeysWritten : public ServerLongKeysTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(ServerLongKeysWritten, ListSameAsAFile) {
  const bool views_first = GetParam();
  Both({"create", "DB"});
  if (views_first) DefineViews();
  Both({"import", "DB", "-"}, Documents(1, 0) + ManyLongDocuments(1000));
  if (!views_first) DefineViews();
  EXPECT_EQ(Format(), "4");
  ExpectSame("after the import");

  Both({"delete", "DB", "3", "9", "14", "1007", "1030"});
  Both({"import", "DB", "-"}, Documents(2, 1) + Documents(200, 3));
  ExpectSame("after deleting, replacing and adding");
}

INSTANTIATE_TEST_SUITE_P(Views, ServerLongKeysWritten, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "DefinedFirst" : "DefinedAfter");
                         });

// Damage to a row of a long key, each in a store of its own: check reports it and fails.
TEST_F(ServerLongKeysTest, CheckFindsDamageToRowsOfLongKeys) {
  const std::string one = "(SELECT ctid FROM viewlist.long_entries ORDER BY key LIMIT 1)";
  const struct {
    const char* sql;
    const char* says;
  } cases[] = {
      {"UPDATE viewlist.long_entries SET entry = overlay(entry placing '\\xff'::bytea from 9"
       " for 1) WHERE ctid = ",
       "fails its checksum"},
      {"DELETE FROM viewlist.long_entries WHERE ctid = ", "is missing"},
      {"UPDATE viewlist.long_entries SET view_id = view_id + 100 WHERE ctid = ", "is missing"},
      {"UPDATE viewlist.long_entries SET key = key || '\\x01'::bytea WHERE ctid = ",
       "no document gives it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Locations servers(Backing::kServer);
    const std::string db = servers.Make("damaged");
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", db, "-"}, Documents(1, 0)).exit_code, 0);
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", db, "Notes", "--column", "Note"}).exit_code, 0);
    ASSERT_EQ(RunProcess(DOCDB_BIN, {"check", db}).exit_code, 0);
    testing_support::PsqlValue(db, std::string(c.sql) + one);
    const ProcessResult check = RunProcess(DOCDB_BIN, {"check", db});
    EXPECT_NE(check.exit_code, 0) << check.out;
    EXPECT_NE((check.out + check.err).find(c.says), std::string::npos) << check.out << check.err;
  }
}

// A store as earlier versions made it (no table of long keys, format 2) lists as before, takes
// its first long key by making that table with the grants its tables have, and then says so in
// its format, which those versions refuse.
TEST_F(ServerLongKeysTest, StoreMadeEarlierTakesLongKeysAndKeepsItsReaders) {
  const ReaderRole& reader = reader_;
  {
    const std::string shorts = JsonDocument().Id(1).Text("Note", "short").Number("N", 1).Line() +
                               JsonDocument().Id(2).Text("Note", "zz").Number("N", 2).Line();
    Both({"import", "DB", "-"}, shorts);
    DefineViews();
    EXPECT_EQ(Format(), "2");
    testing_support::PsqlValue(server_, "DROP TABLE viewlist.long_entries; SELECT 1");
    testing_support::PsqlValue(server_, "GRANT USAGE ON SCHEMA viewlist TO " + reader.name() +
                                            "; GRANT SELECT ON ALL TABLES IN SCHEMA viewlist TO " +
                                            reader.name());
    ExpectSame("before any long key");
  }
  Both({"import", "DB", "-"}, Documents(10, 0));
  EXPECT_EQ(Format(), "4");
  ExpectSame("after the first long keys");
  const std::string as_reader =
      testing_support::UriWithCredentials(server_, reader.name(), "Long-Keys-1");
  const ProcessResult listed = RunProcess(VIEWLIST_BIN, {as_reader, "Notes"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_TRUE(listed.out == RunProcess(VIEWLIST_BIN, {file_, "Notes"}).out);
}

}  // namespace
