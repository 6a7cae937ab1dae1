#include "store/postgres/schema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "store/postgres/array_encoding.h"
#include "store/postgres/copy_writer.h"
#include "store/postgres/long_entries.h"
#include "store/postgres/postgres_backend.h"
#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// What a primary key made by one sort may use: its memory, and the server's workers that sort
// parts of the table at once (each needs 32 MB of that memory to be given the work). Only ever
// raised, for that statement alone.
constexpr char kIndexBuildMemory[] = "256MB";
constexpr char kIndexBuildWorkers[] = "4";

const char* const kTables[] = {"meta", "documents", "views", "entries"};

// Whether the role may VACUUM and ANALYZE the table `c` of pg_class, as the server decides it:
// its owner (or a role that has the owner's rights) or the database's owner; from PostgreSQL 17
// on, anyone given MAINTAIN. For any other role both skip the table with a mere warning.
std::string Maintains(PGconn* conn) {
  return std::string(PQserverVersion(conn) >= 170000
                         ? "(pg_catalog.has_table_privilege(c.oid, 'MAINTAIN')"
                         : "(pg_catalog.pg_has_role(c.relowner, 'USAGE')") +
         " OR (SELECT pg_catalog.pg_has_role(d.datdba, 'USAGE') FROM pg_catalog.pg_database d"
         " WHERE d.datname = pg_catalog.current_database()))";
}

const char* const kSchema =
    "CREATE SCHEMA viewlist;"
    "CREATE TABLE viewlist.meta(name text PRIMARY KEY, value bytea NOT NULL);"
    // The key of documents is made once the first rows are in (IndexDocuments): a new store's
    // first import then copies into a table with no index, and the key is made by one sort.
    "CREATE TABLE viewlist.documents(id bigint NOT NULL, body bytea NOT NULL);"
    "CREATE TABLE viewlist.views(id bigint PRIMARY KEY, record bytea NOT NULL,"
    " entry_count bigint NOT NULL DEFAULT 0);"
    // One partition per view (entries_N for view N), attached when the view's first rows go in:
    // a view's whole index can then be loaded into a table of its own with no index and indexed
    // once by sorting, far faster than keeping the key index row by row.
    "CREATE TABLE viewlist.entries(view_id bigint NOT NULL, key bytea NOT NULL,"
    " entry bytea NOT NULL, refs bigint NOT NULL, PRIMARY KEY(view_id, key))"
    " PARTITION BY LIST(view_id);";

}  // namespace

Error Schema::Recognise() {
  Result r;
  if (Error e = session_->Exec(
          "SELECT (SELECT pg_catalog.count(*) FROM pg_catalog.pg_namespace WHERE nspname = "
          "'viewlist'),"
          " (SELECT pg_catalog.count(*) FROM pg_catalog.pg_tables WHERE schemaname = 'viewlist'"
          " AND tablename IN ('meta', 'documents', 'views', 'entries')),"
          " (SELECT pg_catalog.count(*) FROM pg_catalog.pg_tables WHERE schemaname = 'viewlist'"
          " AND tablename = 'long_entries')",
          &r)) {
    return e;
  }
  const std::string_view schemas = Value(r.get(), 0, 0);
  const std::string_view tables = Value(r.get(), 0, 1);
  has_long_table_ = Value(r.get(), 0, 2) == "1";
  if (schemas == "0") {
    return Error(kDatabaseNotFound, session_->shown() + " (the database holds no viewlist store)");
  }
  const std::string other = session_->shown() + " (its schema viewlist holds other tables)";
  if (tables != std::to_string(std::size(kTables))) return Error(kNotOurDatabase, other);
  Result format;
  Params params;
  if (Error e = session_->RunText("SELECT value FROM viewlist.meta WHERE name = 'format'", params,
                                  &format)) {
    // A table of that name but another shape.
    return e.code() == kInternal ? Error(kNotOurDatabase, other) : e;
  }
  if (PQntuples(format.get()) != 1) return Error(kNotOurDatabase, other);
  const std::string_view version = Value(format.get(), 0, 0);
  if (version == std::to_string(kPostgresBaseFormat) ||
      version == std::to_string(kPostgresComparingFormat)) {
    long_keys_ = false;
    return Error();
  }
  if (version == std::to_string(kPostgresLongKeysFormat)) {
    if (!has_long_table_) return Error(kNotOurDatabase, other);
    long_keys_ = true;
    return Error();
  }
  if (!version.empty() && version.size() < 10 &&
      std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (std::stoul(std::string(version)) > kPostgresFormatVersion) {
      return Error(kNewerFormat, session_->shown());
    }
    // The layout before views had partitions of their own; only development builds made it.
    return Error(kNotOurDatabase,
                 session_->shown() +
                     " (a viewlist store of an earlier format, which this version does not"
                     " read)");
  }
  return Error(kNotOurDatabase, other);
}

Error Schema::Create() {
  // A new store has the table of long keys from the start, so that grants on every table of the
  // schema cover it; its format stays the base one until the first long key goes in.
  Error e = session_->Exec((std::string(kSchema) + LongEntries::TableStatements()).c_str());
  if (!e) {
    const std::string version = std::to_string(kPostgresBaseFormat);
    Params params;
    params.Bytes(version);
    e = session_->RunText("INSERT INTO viewlist.meta(name, value) VALUES('format', $1::bytea)",
                          params);
  }
  if (!e) {
    documents_unindexed_ = true;
    has_long_table_ = true;
  }
  return e;
}

std::string Schema::PartitionName(uint32_t view) {
  return "viewlist.entries_" + std::to_string(view);
}

Error Schema::HasPartition(uint32_t view, bool* has) {
  *has = partitions_.count(view) > 0 || fresh_partitions_.count(view) > 0;
  if (*has) return Error();
  const std::string name = "entries_" + std::to_string(view);
  Result r;
  if (Error e = session_->RunText("SELECT pg_catalog.count(*) FROM pg_catalog.pg_inherits i"
                                  " JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid"
                                  " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                  " WHERE n.nspname = 'viewlist' AND c.relname = $1::text",
                                  Params().Bytes(name), &r)) {
    return e;
  }
  *has = IntValue(r.get(), 0, 0) > 0;
  if (*has) partitions_.insert(view);
  return Error();
}

Error Schema::MakeStandalone(uint32_t view, bool loading) {
  const std::string number = std::to_string(view);
  const std::string sql = "CREATE TABLE " + PartitionName(view) + "(view_id bigint NOT NULL" +
                          (loading ? " DEFAULT " + number : std::string()) +
                          " CHECK(view_id = " + number +
                          "), key bytea NOT NULL, entry bytea NOT NULL, refs bigint NOT NULL" +
                          (loading ? " DEFAULT 1)" : ")");
  if (Error e = session_->Exec(sql.c_str())) return e;
  fresh_partitions_.insert(view);
  return Error();
}

Error Schema::Attach(uint32_t view) {
  const std::string sql = "ALTER TABLE viewlist.entries ATTACH PARTITION " + PartitionName(view) +
                          " FOR VALUES IN (" + std::to_string(view) + ")";
  return session_->Exec(sql.c_str());
}

Error Schema::EnsurePartition(uint32_t view) {
  bool has = false;
  if (Error e = HasPartition(view, &has)) return e;
  if (has) return Error();
  if (Error e = MakeStandalone(view, false)) return e;
  return Attach(view);
}

Error Schema::LoadPartition(uint32_t view, LongEntries* long_entries,
                            const std::function<bool(EntryRow* row)>& next) {
  long_entries->BeginRun();
  Error e = session_->UndoableRun([&]() -> Error {
    if (Error e = MakeStandalone(view, true)) return e;
    // The rows go without refs while each has one; from the first that has more on, the rest go
    // with it, by a second COPY into the same table.
    bool with_refs = false;
    auto copy = std::make_unique<CopyWriter>(session_);
    if (Error e = copy->Begin(LoadStatement(view, with_refs).c_str())) return e;
    std::string last;
    bool first = true;
    EntryRow row;
    while (next(&row)) {
      if (!first && std::string_view(last) >= row.key) {
        copy->Abandon();
        return EntryTwice(session_->shown());
      }
      first = false;
      last.assign(row.key);
      if (IsLongKey(row.key)) {
        if (Error e = long_entries->Hold(view, row)) {
          copy->Abandon();
          return e;
        }
        if (!long_entries->Full()) continue;
        // Into their own table, between two COPYs into this one, which has no index to tell
        // one COPY from two.
        if (Error e = copy->End()) return e;
        if (Error e = long_entries->Flush()) return e;
        copy = std::make_unique<CopyWriter>(session_);
        if (Error e = copy->Begin(LoadStatement(view, with_refs).c_str())) return e;
        continue;
      }
      if (!with_refs && row.refs != 1) {
        if (Error e = copy->End()) return e;
        with_refs = true;
        copy = std::make_unique<CopyWriter>(session_);
        if (Error e = copy->Begin(LoadStatement(view, with_refs).c_str())) return e;
      }
      if (Error e = copy->AddWithoutView(row, with_refs)) {
        copy->Abandon();
        return e;
      }
    }
    if (Error e = copy->End()) return e;
    return long_entries->Flush();
  });
  long_entries->EndRun(e.code() == kDamaged);
  if (e) {
    fresh_partitions_.erase(view);
    return e;
  }
  loading_ = true;
  loading_view_ = view;
  return Error();
}

std::string Schema::LoadStatement(uint32_t view, bool with_refs) {
  return "COPY " + PartitionName(view) + (with_refs ? "(key, entry, refs)" : "(key, entry)") +
         " FROM STDIN (FORMAT binary)";
}

Error Schema::SettlePending() {
  if (!loading_) return Error();
  loading_ = false;
  const std::string v = std::to_string(loading_view_);
  if (Error e = BuildKey("ALTER TABLE " + PartitionName(loading_view_) +
                         " ALTER view_id DROP DEFAULT, ALTER refs DROP DEFAULT,"
                         " ADD CONSTRAINT entries_" +
                         v + "_pkey PRIMARY KEY(view_id, key)")) {
    return e;
  }
  if (Error e = Analyze(loading_view_)) return e;
  return Attach(loading_view_);
}

Error Schema::Analyze(uint32_t view) {
  // The target stays set to the end of the transaction, for which only these ANALYZEs read it.
  const std::string sql =
      "SELECT pg_catalog.set_config('default_statistics_target', '10', true); ANALYZE " +
      PartitionName(view) + "(view_id, key)";
  return session_->Exec(sql.c_str());
}

Error Schema::BuildKey(const std::string& sql) {
  Result saved;
  if (Error e = session_->Exec("SELECT pg_catalog.current_setting('maintenance_work_mem'),"
                               " pg_catalog.current_setting('max_parallel_maintenance_workers')",
                               &saved)) {
    return e;
  }
  const std::string memory(Value(saved.get(), 0, 0)), workers(Value(saved.get(), 0, 1));
  if (Error e = session_->RunText(
          "SELECT pg_catalog.set_config('maintenance_work_mem', CASE WHEN"
          " pg_catalog.pg_size_bytes(pg_catalog.current_setting('maintenance_work_mem'))"
          " < pg_catalog.pg_size_bytes($1::text) THEN $1::text"
          " ELSE pg_catalog.current_setting('maintenance_work_mem') END, true),"
          " pg_catalog.set_config('max_parallel_maintenance_workers', greatest($2::text::int,"
          " pg_catalog.current_setting('max_parallel_maintenance_workers')::int)::text, true)",
          Params().Bytes(kIndexBuildMemory).Bytes(kIndexBuildWorkers))) {
    return e;
  }
  Result r(PQexec(session_->Quiet(), sql.c_str()));
  if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    return session_->Note(session_->FailOrTwice(r.get()));
  }
  return session_->RunText(
      "SELECT pg_catalog.set_config('maintenance_work_mem', $1::text, true),"
      " pg_catalog.set_config('max_parallel_maintenance_workers', $2::text, true)",
      Params().Bytes(memory).Bytes(workers));
}

Error Schema::AnalyzeWritten() {
  if (written_.empty()) return Error();
  ArrayParam views(kInt8Oid);
  for (uint32_t view : written_) views.Int(view);
  // pg_stats shows a table's statistics to whoever may read it, as a writer must.
  const std::string sql =
      "SELECT v FROM pg_catalog.unnest($1::bigint[]) v JOIN pg_catalog.pg_class c"
      " ON c.relname = 'entries_' || v AND c.relnamespace = 'viewlist'::pg_catalog.regnamespace"
      " WHERE NOT EXISTS (SELECT FROM pg_catalog.pg_stats s WHERE s.schemaname = 'viewlist'"
      " AND s.tablename = c.relname) AND " +
      Maintains(session_->conn()) + " ORDER BY v";
  Result r;
  if (Error e = session_->RunText(sql.c_str(), Params().Bytes(views.Encoded()), &r)) return e;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    if (Error e = Analyze(static_cast<uint32_t>(IntValue(r.get(), i, 0)))) return e;
  }
  return Error();
}

void Schema::EndPartitions(bool kept) {
  loading_ = false;
  written_.clear();
  if (kept) partitions_.insert(fresh_partitions_.begin(), fresh_partitions_.end());
  fresh_partitions_.clear();
}

Error Schema::IndexDocuments(bool in_transaction) {
  if (!documents_unindexed_) return Error();
  if (Error e = BuildKey("ALTER TABLE viewlist.documents ADD CONSTRAINT documents_pkey"
                         " PRIMARY KEY(id)")) {
    return e;
  }
  documents_unindexed_ = false;
  if (in_transaction) indexed_in_savepoint_ = true;
  return Error();
}

void Schema::EndSavepoint(bool kept) {
  if (indexed_in_savepoint_ && !kept) documents_unindexed_ = true;
  indexed_in_savepoint_ = false;
}

Error Schema::MayCompact() {
  const bool maintain = PQserverVersion(session_->conn()) >= 170000;
  const std::string sql =
      "SELECT c.oid::pg_catalog.regclass::text FROM pg_catalog.pg_class c"
      " WHERE (c.oid IN ('viewlist.meta'::pg_catalog.regclass,"
      " 'viewlist.documents'::pg_catalog.regclass,"
      " 'viewlist.views'::pg_catalog.regclass)"
      " OR c.oid = pg_catalog.to_regclass('viewlist.long_entries') OR c.oid IN (SELECT relid "
      "FROM"
      " pg_catalog.pg_partition_tree('viewlist.entries'::pg_catalog.regclass)))"
      " AND NOT " +
      Maintains(session_->conn()) + " ORDER BY c.oid";
  Result r;
  if (Error e = session_->Exec(sql.c_str(), &r)) return e;
  const int refused = PQntuples(r.get());
  if (refused == 0) return Error();
  std::string names;
  for (int i = 0; i < std::min(refused, 3); ++i) {
    names += (i == 0 ? "" : ", ") + std::string(Value(r.get(), i, 0));
  }
  if (refused > 3) names += " and " + std::to_string(refused - 3) + " more";
  return Error(kReadOnly,
               session_->shown() +
                   (maintain ? " (the role has no MAINTAIN right on its tables, which compacting"
                               " needs: "
                             : " (the role does not own its tables, and compacting needs their"
                               " owner: ") +
                   names + ")");
}

Error Schema::StoreBytes(uint64_t* bytes) {
  Result r;
  if (Error e = session_->Exec(
          "SELECT coalesce(pg_catalog.sum(pg_catalog.pg_total_relation_size(c.oid)), 0)::bigint"
          " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
          " ON n.oid = c.relnamespace WHERE n.nspname = 'viewlist'"
          " AND c.relkind = 'r'",
          &r)) {
    return e;
  }
  *bytes = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  return Error();
}

}  // namespace store
