// docdb import killed with SIGKILL at many moments of its run: the database, in a file or on a
// PostgreSQL server, is left exactly as before the import or exactly as after it (an import that
// was making it leaves none at all, or the whole one), viewlist lists it or says that it is
// missing, and a later import writes to it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/json_documents.h"
#include "support/locations.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::Backing;
using testing_support::Child;
using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Long enough to be caught in each of its phases (reading, indexing, committing), short enough to
// be killed a dozen times within seconds even under the sanitizers.
constexpr int kLines = 20000;
constexpr int kKills = 12;

std::string Export(const std::string& db) {
  ProcessResult run = RunProcess(DOCDB_BIN, {"export", db});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::string Listing(const std::string& db) {
  ProcessResult run = RunProcess(VIEWLIST_BIN, {db, "Groups"});
  EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 200);
  return run.out;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(input_, JsonLines(0, kLines - 1, [](int i) {
                return JsonDocument()
                    .Text("Name", "n" + std::to_string(i))
                    .Text("Group", "g" + std::to_string(i % 13))
                    .Number("N", i);
              }));
  }

  // Runs `docdb import db input` to its end, or kills it with SIGKILL after `delay`; true when
  // it ended by itself, successfully.
  bool ImportKilledAfter(const std::string& db, std::chrono::microseconds delay) {
    return DocdbKilledAfter({"import", db, input_}, delay);
  }
  bool DocdbKilledAfter(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    Child import(DOCDB_BIN, args);
    int status = 0;
    if (!import.WaitFor(delay, &status)) {
      import.Kill(SIGKILL);
      status = import.Finish();
      // The server ends the killed client's session, and frees what it held, once it notices.
      if (args[1].starts_with("postgresql://")) testing_support::WaitForSessionsToEnd(args[1]);
    }
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    return status == 0;
  }

  // Kill moments spread over the whole run and a little past it: one in each of kKills equal
  // slices, at a random point in the slice.
  std::vector<std::chrono::microseconds> KillMoments(std::chrono::microseconds full_run) {
    std::mt19937 random(1222);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::vector<std::chrono::microseconds> moments;
    for (int k = 0; k < kKills; ++k) {
      moments.emplace_back(
          static_cast<int64_t>(full_run.count() * 1.1 * (k + within(random)) / kKills));
    }
    return moments;
  }

  static std::chrono::microseconds Timed(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // viewlist's framed message on a failed listing, and "not found" in it.
  static void ExpectNotFound(const std::string& db, const std::string& when) {
    ProcessResult listed = RunProcess(VIEWLIST_BIN, {db, "Groups"});
    EXPECT_EQ(listed.exit_code, 255) << when;
    EXPECT_TRUE(listed.out.starts_with("\r\r\n") && listed.out.ends_with("\r\r\n\r\r\n"))
        << when << ": " << listed.out;
    EXPECT_NE(listed.out.find("not found"), std::string::npos) << when << ": " << listed.out;
    EXPECT_EQ(listed.err, "") << when;
  }

  // A later import still writes: two more documents show in the export.
  void ExpectWritable(const std::string& db, const std::string& before) {
    ProcessResult more =
        RunProcess(DOCDB_BIN, {"import", db, "-"}, "{\"Name\": \"late\"}\n{\"Name\": \"later\"}\n");
    ASSERT_EQ(more.exit_code, 0) << more.err;
    std::string after = Export(db);
    EXPECT_TRUE(after.starts_with(before));
    EXPECT_NE(after.find("\"late\""), std::string::npos);
    EXPECT_NE(after.find("\"later\""), std::string::npos);
  }

  TempDir dir_;
  const std::string input_ = dir_.File("input.jsonl");
};

// The same on either backend, from a copy of one database made afresh before each kill.
class KillOnEachBackingTest : public KillTest, public ::testing::WithParamInterface<Backing> {
 protected:
  // Makes `db` a copy of `base`: a copied file, or a PostgreSQL database made from it as template.
  void FreshCopy(const std::string& base, const std::string& db) {
    if (GetParam() == Backing::kFile) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
      std::filesystem::copy_file(base, db);
      return;
    }
    const std::string server = testing_support::SharedServerUri();
    const std::string name = testing_support::UriDatabase(db);
    testing_support::PsqlValue(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    testing_support::PsqlValue(
        server, "CREATE DATABASE " + name + " TEMPLATE " + testing_support::UriDatabase(base));
  }

  testing_support::Locations where_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Each, KillOnEachBackingTest,
                         ::testing::Values(Backing::kFile, Backing::kServer), [](const auto& info) {
                           return std::string(testing_support::BackingName(info.param));
                         });

TEST_P(KillOnEachBackingTest, KilledImportLeavesTheDatabaseAsBeforeOrAsAfter) {
  // A database with documents and a view, so that the import also has an index to keep.
  const std::string base = where_.Make("base.db");
  const std::string seed = JsonLines(0, 39, [](int i) {
    return JsonDocument()
        .Text("Name", "seed" + std::to_string(i))
        .Text("Group", "s" + std::to_string(i % 3));
  });
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", base, "-"}, seed).exit_code, 0);
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"view", base, "Groups", "--column", "Group:category", "--column",
                                   "Name", "--column", "N"})
                .exit_code,
            0);
  const std::string before_export = Export(base), before_listing = Listing(base);

  const std::string db = where_.Make("work.db");
  auto fresh_copy = [&] { FreshCopy(base, db); };
  fresh_copy();
  const auto full_run = Timed([&] { ASSERT_TRUE(ImportKilledAfter(db, std::chrono::hours(1))); });
  const std::string after_export = Export(db), after_listing = Listing(db);
  ASSERT_NE(after_export, before_export);

  int before = 0, after = 0;
  for (auto moment : KillMoments(full_run)) {
    const std::string when = "killed after " + std::to_string(moment.count()) + " us";
    fresh_copy();
    const bool finished = ImportKilledAfter(db, moment);
    const std::string exported = Export(db), listed = Listing(db);
    if (exported == before_export) {
      ++before;
      EXPECT_FALSE(finished) << when;
      EXPECT_TRUE(listed == before_listing) << when << ": the view differs from its documents";
    } else {
      ++after;
      EXPECT_TRUE(exported == after_export) << when << ": neither before nor after the import";
      EXPECT_TRUE(listed == after_listing) << when << ": the view differs from its documents";
    }
    ExpectWritable(db, exported);
  }
  EXPECT_GT(before, 0);
  RecordProperty("left_as_before", before);
  RecordProperty("left_as_after", after);
}

// An import that makes the database, killed: no database at all (no file, or no table of ours in
// the PostgreSQL database), which viewlist reports as missing, or the whole one.
TEST_P(KillOnEachBackingTest, KilledImportThatMakesTheDatabaseLeavesNoneOrTheWholeOne) {
  const std::string db = where_.Make("made.db");
  const std::string server = GetParam() == Backing::kServer ? db : std::string();
  // A server database as a user makes it beforehand, empty, for the import to make the store in.
  const std::string empty = server.empty() ? std::string() : where_.Make("empty");
  auto remove_all = [&] {
    if (!server.empty()) {
      FreshCopy(empty, db);
      return;
    }
    const std::filesystem::path folder = std::filesystem::path(db).parent_path();
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      if (file.path().filename().string().starts_with("made.db") ||
          file.path().filename().string().starts_with(".made.db")) {
        std::filesystem::remove(file.path());
      }
    }
  };
  // Whether the import left a database: a file, or on the server our schema. Besides it there is
  // nothing but a private file that a killed import was making, or on the server nothing at all.
  auto made = [&](const std::string& when) {
    if (server.empty()) {
      const std::filesystem::path folder = std::filesystem::path(db).parent_path();
      for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        EXPECT_TRUE(name == "made.db" || name.starts_with(".made.db.new-")) << when << ": " << name;
      }
      return std::filesystem::exists(db);
    }
    const bool schema =
        testing_support::PsqlValue(server,
                                   "SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname ="
                                   " 'viewlist'") == "1";
    if (!schema) {
      EXPECT_EQ(testing_support::PsqlValue(
                    server,
                    "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
                    " ON n.oid = c.relnamespace WHERE n.nspname NOT IN ('pg_catalog',"
                    " 'information_schema', 'pg_toast')"),
                "0")
          << when << ": relations left without the schema";
    }
    return schema;
  };
  const auto full_run = Timed([&] { ASSERT_TRUE(ImportKilledAfter(db, std::chrono::hours(1))); });
  const std::string complete = Export(db);

  int absent = 0;
  for (auto moment : KillMoments(full_run)) {
    const std::string when = "killed after " + std::to_string(moment.count()) + " us";
    remove_all();
    ImportKilledAfter(db, moment);
    if (!made(when)) {
      ++absent;
      ExpectNotFound(db, when);  // the database
      ExpectWritable(db, "");
      continue;
    }
    EXPECT_TRUE(Export(db) == complete) << when << ": a made database that is not the whole one";
    ExpectNotFound(db, when);  // the view: the import defines none
    ExpectWritable(db, complete);
  }
  EXPECT_GT(absent, 0);
}

// Redefining a view rebuilds its whole index in one transaction: killed, the old index stands.
TEST_P(KillOnEachBackingTest, KilledViewRedefinitionLeavesTheOldViewOrTheNewOne) {
  const std::string base = where_.Make("base.db");
  ASSERT_EQ(RunProcess(DOCDB_BIN, {"import", base, input_}).exit_code, 0);
  const std::vector<std::string> old_view = {"--column", "Group:category", "--column", "Name"};
  const std::vector<std::string> new_view = {"--column", "N:descending", "--column",
                                             "Name",     "--column",     "Group"};
  auto define = [&](const std::string& db, const std::vector<std::string>& columns) {
    std::vector<std::string> args = {"view", db, "Groups"};
    args.insert(args.end(), columns.begin(), columns.end());
    return args;
  };
  ASSERT_EQ(RunProcess(DOCDB_BIN, define(base, old_view)).exit_code, 0);
  const std::string before = Listing(base);

  const std::string db = where_.Make("work.db");
  auto fresh_copy = [&] { FreshCopy(base, db); };
  fresh_copy();
  const auto full_run =
      Timed([&] { ASSERT_TRUE(DocdbKilledAfter(define(db, new_view), std::chrono::hours(1))); });
  const std::string after = Listing(db);
  ASSERT_NE(after, before);

  int old_ones = 0;
  for (auto moment : KillMoments(full_run)) {
    const std::string when = "killed after " + std::to_string(moment.count()) + " us";
    fresh_copy();
    const bool finished = DocdbKilledAfter(define(db, new_view), moment);
    const std::string listed = Listing(db);
    if (listed == before) {
      ++old_ones;
      EXPECT_FALSE(finished) << when;
    } else {
      EXPECT_TRUE(listed == after) << when << ": neither the old view nor the new one";
    }
    ProcessResult more = RunProcess(DOCDB_BIN, {"import", db, "-"}, "{\"Name\": \"late\"}\n");
    EXPECT_EQ(more.exit_code, 0) << when << ": " << more.err;
  }
  EXPECT_GT(old_ones, 0);
}

}  // namespace
