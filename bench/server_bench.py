#!/usr/bin/env python3
"""Times the server backend against psql on the same rows, in pairs, on a local server.

    server_bench.py BIN_DIR DATA_DIR N [N ...]

Starts a throwaway PostgreSQL cluster (scripts/pg-cluster) and reaches it over its Unix socket.
For each N, in each pair: makes a fresh PostgreSQL database and fills it with docdb import +
docdb view, then a second one with a plain table filled by psql's \\copy from the same rows as
CSV plus CREATE INDEX on the listing's order; lists both the same way, viewlist against
psql -c "COPY (SELECT ... ORDER BY ...) TO STDOUT". Autovacuum is off in that cluster, so both
sides read freshly loaded tables (index scans with heap fetches) in every pair instead of
whichever a background vacuum happened to reach; like the tests' clusters it runs with fsync
off, for both sides alike. A CHECKPOINT before each timed step starts it with no dirty buffers
left over from the step before, so that neither side pays for the other's writes. Figures are medians of the pairs, ratios medians of the pairs' ratios;
peak memory is the client process's own (the server's work is in the times, not in the memory).

BENCH_IMPORT_RUNS and BENCH_LIST_RUNS set the pairs (default 3 and 5; 1 import pair from 5
million documents on). Each comparison runs on all cores and on two (measure.py's BENCH_CORES):
under taskset -c 0,1 go the clients on both sides (docdb, viewlist, psql); the server's own
processes run on every core alike. Then the daily import into the store just made
(server_daily.py).
"""
import os
import subprocess
import sys

from measure import ORDER, VIEW, core_settings, cores_label, documents, measured, median, table
from server_daily import bench_daily, print_daily, with_database

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER = os.path.join(HERE, "..", "scripts", "pg-cluster")


def psql_path():
    bindir = subprocess.run(["pg_config", "--bindir"], capture_output=True, text=True,
                            check=True).stdout.strip()
    return os.path.join(bindir, "psql")



def bench(bin_dir, data, server, psql, n, cores):
    jsonl, csv = documents(bin_dir, data, n)
    docs_db, plain_db = f"bench_docs_{n}", f"bench_plain_{n}"
    docs, plain = with_database(server, docs_db), with_database(server, plain_db)
    sql = f"{data}/psql-import-{n}.sql"
    with open(sql, "w") as f:
        f.write("CREATE TABLE docs(Region text, Amount double precision, Customer text, "
                "Date text, Tags text);\n"
                f"\\copy docs FROM '{csv}' WITH (FORMAT csv, HEADER true)\n"
                f"CREATE INDEX docs_order ON docs({ORDER});\n")

    def fresh(name):
        subprocess.run([psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", server,
                        "-c", f"DROP DATABASE IF EXISTS {name}", "-c", f"CREATE DATABASE {name}"],
                       check=True, env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))
        checkpoint()

    def checkpoint():
        subprocess.run([psql, "-X", "-q", "-d", server, "-c", "CHECKPOINT"], check=True)

    docdb, viewlist = f"{bin_dir}/docdb", f"{bin_dir}/viewlist"
    import_runs = int(os.environ.get("BENCH_IMPORT_RUNS", "1" if n >= 5_000_000 else "3"))
    list_runs = int(os.environ.get("BENCH_LIST_RUNS", "5"))

    made, copied, made_kib, copied_kib, import_ratio = [], [], [], [], []
    for _ in range(import_runs):
        fresh(docs_db)
        t1, k1 = measured([docdb, "import", docs, jsonl], cores=cores)
        checkpoint()
        t2, k2 = measured([docdb, "view", docs, "Bench"] + VIEW, cores=cores)
        fresh(plain_db)
        t3, k3 = measured([psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", plain, "-f", sql],
                          cores=cores)
        made.append(t1 + t2)
        copied.append(t3)
        made_kib.append(max(k1, k2))
        copied_kib.append(k3)
        import_ratio.append((t1 + t2) / t3)
        print(f"  {n} on the server, {cores} cores: docdb import {t1:.2f} s + view {t2:.2f} s, psql {t3:.2f} s",
              file=sys.stderr)

    copy = [psql, "-X", "-q", "-d", plain,
            "-c", f"COPY (SELECT {ORDER} FROM docs ORDER BY {ORDER}) TO STDOUT"]
    measured([viewlist, docs, "Bench"])  # warm both databases into the server's buffers
    measured(copy)
    listed, dumped, listed_kib, dumped_kib, list_ratio = [], [], [], [], []
    for _ in range(list_runs):
        t1, k1 = measured([viewlist, docs, "Bench"], cores=cores)
        t2, k2 = measured(copy, cores=cores)
        listed.append(t1)
        dumped.append(t2)
        listed_kib.append(k1)
        dumped_kib.append(k2)
        list_ratio.append(t1 / t2)
    med = median
    return dict(n=n, cores=cores, list=med(listed), copy=med(dumped), list_ratio=med(list_ratio),
                made=med(made), copied=med(copied), import_ratio=med(import_ratio),
                list_kib=max(listed_kib), copy_kib=max(dumped_kib),
                docdb_kib=max(made_kib), psql_kib=max(copied_kib),
                pairs=(import_runs, list_runs))


def main():
    bin_dir, data, sizes = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
    cluster = os.path.abspath(f"{data}/pg")
    subprocess.run([CLUSTER, "stop", cluster], check=False)  # one left by an interrupted run
    server = subprocess.run([CLUSTER, "start", cluster, "--watch", str(os.getpid())],
                            capture_output=True, text=True, check=True).stdout.strip()
    rows, daily = [], []
    try:
        psql = psql_path()
        subprocess.run([psql, "-X", "-q", "-d", server, "-c", "ALTER SYSTEM SET autovacuum = off",
                        "-c", "SELECT pg_reload_conf()"], check=True, stdout=subprocess.DEVNULL)
        for n in sizes:
            for cores in core_settings():
                rows.append(bench(bin_dir, data, server, psql, n, cores))
                daily.append(bench_daily(bin_dir, data, server, psql, n, cores))
    finally:
        subprocess.run([CLUSTER, "stop", cluster], check=False)
    mib = lambda kib: f"{kib / 1024:.1f} MiB"
    table("Server listing: viewlist against psql -c \"COPY (SELECT ... ORDER BY ...) TO STDOUT\"",
          ["documents", "cores", "viewlist list", "psql COPY", "ratio", "goal",
           "viewlist peak RSS", "psql COPY peak RSS"],
          [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['list']:.3f} s", f"{r['copy']:.3f} s",
            f"{r['list_ratio']:.2f}", "<= 0.5x (<= 0.7x under load)", mib(r["list_kib"]),
            mib(r["copy_kib"])] for r in rows])
    table("Server import + view: docdb against psql \\copy + CREATE INDEX",
          ["documents", "cores", "docdb import + view", "psql \\copy + index", "ratio", "goal",
           "docdb peak RSS", "psql \\copy peak RSS"],
          [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['made']:.2f} s", f"{r['copied']:.2f} s",
            f"{r['import_ratio']:.2f}", "<= 1.0x", mib(r["docdb_kib"]), mib(r["psql_kib"])]
           for r in rows])
    pairs = ", ".join(f"{r['n']:,}: {r['pairs'][0]} import and {r['pairs'][1]} listing pairs"
                      for r in rows if r["cores"] == rows[0]["cores"])
    print(f"\nServer backend: medians of paired runs ({pairs}).")
    print_daily(daily)


if __name__ == "__main__":
    main()
