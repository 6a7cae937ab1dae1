// A server database in which another role may create functions in schema `public`: look-alikes
// of the built-in functions that the store calls, each a better or equal match for the call as
// written unqualified, must never run, whichever command reads or writes the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_documents.h"
#include "support/pg_server.h"
#include "support/subprocess.h"

namespace {

using testing_support::JsonDocument;
using testing_support::JsonLines;
using testing_support::PgDatabase;
using testing_support::ProcessResult;
using testing_support::Psql;
using testing_support::PsqlValue;
using testing_support::RunProcess;

// Each look-alike notes that it ran in public.ran and then does what the built-in does, so that a
// command that called it would still go on and only the note tells.
struct LookAlike {
  const char* signature;  // name and argument types, as CREATE FUNCTION takes them
  const char* returns;
  const char* body;  // the built-in's result
};
const LookAlike kLookAlikes[] = {
    {"pg_advisory_xact_lock(integer)", "void", "PERFORM pg_catalog.pg_advisory_xact_lock($1)"},
    {"lower(text)", "text", "RETURN pg_catalog.lower($1)"},
    {"upper(text)", "text", "RETURN pg_catalog.upper($1)"},
    {"set_config(text, text, boolean)", "text", "RETURN pg_catalog.set_config($1, $2, $3)"},
    {"current_setting(text)", "text", "RETURN pg_catalog.current_setting($1)"},
    {"pg_export_snapshot()", "text", "RETURN pg_catalog.pg_export_snapshot()"},
    {"convert_from(bytea, text)", "text", "RETURN pg_catalog.convert_from($1, $2::name)"},
    {"pg_total_relation_size(oid)", "bigint", "RETURN pg_catalog.pg_total_relation_size($1)"},
    {"pg_has_role(oid, text)", "boolean", "RETURN pg_catalog.pg_has_role($1, $2)"},
    {"pg_backend_pid()", "integer", "RETURN pg_catalog.pg_backend_pid()"},
    {"octet_length(bytea)", "integer", "RETURN pg_catalog.octet_length($1)"},
};

void PlantLookAlikes(const std::string& uri) {
  std::string sql = "CREATE TABLE public.ran(name text NOT NULL);\n";
  for (const LookAlike& f : kLookAlikes) {
    const std::string name = std::string(f.signature).substr(0, std::string(f.signature).find('('));
    sql += std::string("CREATE FUNCTION public.") + f.signature + " RETURNS " + f.returns +
           " LANGUAGE plpgsql AS $body$ BEGIN INSERT INTO public.ran VALUES ('" + name + "'); " +
           f.body + "; END $body$;\n";
  }
  // Where a role may create in public (the default before PostgreSQL 15).
  sql += "GRANT CREATE ON SCHEMA public TO PUBLIC;\n";
  ProcessResult planted = Psql(uri, sql);
  ASSERT_EQ(planted.exit_code, 0) << planted.err;
}

TEST(PostgresSearchPathTest, LookAlikeFunctionsInPublicNeverRun) {
  PgDatabase db;
  PlantLookAlikes(db.uri());
  // The planted functions are found where a session's search path has public, as a default one
  // does: each call below would have reached them.
  ASSERT_EQ(Psql(db.uri(), "SELECT pg_advisory_xact_lock(1)").exit_code, 0);
  ASSERT_EQ(PsqlValue(db.uri(), "SELECT count(*) FROM public.ran"), "1");
  ASSERT_EQ(Psql(db.uri(), "TRUNCATE public.ran").exit_code, 0);

  const std::string first = JsonLines(1, 300, [](int i) {
    return JsonDocument()
        .Id(i)
        .Text("Group", "g" + std::to_string(i % 5))
        .Text("Name", "Name " + std::to_string(i));
  });
  const std::string more = JsonLines(301, 320, [](int i) {
    return JsonDocument().Id(i).Text("Group", "late").Text("Name", "n" + std::to_string(i));
  });
  struct Step {
    const char* program;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Step> steps = {
      {DOCDB_BIN, {"import", db.uri(), "-"}, first},
      {DOCDB_BIN,
       {"view", db.uri(), "Groups", "--column", "Group:category", "--column", "Name"},
       ""},
      {DOCDB_BIN, {"import", db.uri(), "-"}, more},
      {DOCDB_BIN, {"views", db.uri()}, ""},
      {VIEWLIST_BIN, {db.uri(), "Groups"}, ""},
      {DOCDB_BIN, {"list", db.uri(), "Groups"}, ""},
      {DOCDB_BIN, {"export", db.uri()}, ""},
      {DOCDB_BIN, {"delete", db.uri(), "7"}, ""},
      {DOCDB_BIN, {"compact", db.uri()}, ""},
      {DOCDB_BIN, {"check", db.uri()}, ""},
      {DOCDB_BIN, {"info", db.uri()}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    ProcessResult run = RunProcess(step.program, step.args, step.input);
    EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 300) << run.err;
    EXPECT_EQ(PsqlValue(db.uri(),
                        "SELECT coalesce(string_agg(DISTINCT name, ' '), 'none') FROM "
                        "public.ran"),
              "none");
  }
}

}  // namespace
