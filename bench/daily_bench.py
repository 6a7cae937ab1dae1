#!/usr/bin/env python3
"""Times the daily import into a file: NEW new and NEW replaced documents (daily_inputs.py) into
a copy of the N-document database with the bench view, docdb import, against the sqlite3 shell
putting the same rows into a copy of its indexed table (.import into a temporary table, then
INSERT OR REPLACE by rowid, the table's key), one right after the other, on all cores and on two:

    daily_bench.py BIN_DIR DATA_DIR N [N ...]

The two databases are those file_bench.py leaves (made here when missing, or when another docdb
made the database: measure.py's kept_base); each run copies them afresh, outside the time.
Medians of BENCH_DAILY_RUNS pairs (default 3), ratios medians of the pairs' ratios.
"""
import os
import shutil
import subprocess
import sys

from daily_inputs import daily_inputs
from measure import (ORDER, VIEW, core_settings, cores_label, documents, kept_base, mark_base,
                     median, remove, run, table)

GOAL = "<= 1.3x"


def bases(bin_dir, data, n):
    """The N-document database with its view, made by this docdb, and the shell's indexed table,
    made when missing."""
    jsonl, csv = documents(bin_dir, data, n)
    db, sq = f"{data}/docs-{n}.db", f"{data}/docs-{n}.sqlite"
    docdb = f"{bin_dir}/docdb"
    if not kept_base(docdb, db):
        for argv in ([docdb, "import", db, jsonl], [docdb, "view", db, "Bench"] + VIEW):
            subprocess.run(argv, check=True, stderr=subprocess.DEVNULL)
        mark_base(docdb, db)
    if not os.path.exists(sq):
        script = ("CREATE TABLE docs(Region TEXT, Amount REAL, Customer TEXT, Date TEXT, Tags TEXT);\n"
                  f".import --csv --skip 1 {csv} docs\n"
                  f"CREATE INDEX docs_order ON docs({ORDER});\n")
        subprocess.run(["sqlite3", sq], input=script.encode(), check=True)
    return db, sq


def fresh_copy(base, work):
    remove(work)
    shutil.copyfile(base, work)
    if os.path.exists(base + "-wal"):
        shutil.copyfile(base + "-wal", work + "-wal")


def bench(bin_dir, data, n, cores):
    db, sq = bases(bin_dir, data, n)
    jsonl, csv, k = daily_inputs(bin_dir, data, n)
    sql = f"{data}/sqlite-daily-{n}.sql"
    with open(sql, "w") as f:
        f.write("CREATE TEMP TABLE daily(id INTEGER, Region TEXT, Amount REAL, Customer TEXT, "
                "Date TEXT, Tags TEXT);\n"
                f".import --csv --skip 1 --schema temp {csv} daily\n"
                "INSERT OR REPLACE INTO docs(rowid, Region, Amount, Customer, Date, Tags) "
                "SELECT * FROM temp.daily;\n")
    work_db, work_sq = f"{data}/daily-work-{n}.db", f"{data}/daily-work-{n}.sqlite"
    runs = int(os.environ.get("BENCH_DAILY_RUNS", "3"))
    ours, theirs, ratios = [], [], []
    for _ in range(runs):
        fresh_copy(db, work_db)
        a = run([f"{bin_dir}/docdb", "import", work_db, jsonl], cores=cores)
        fresh_copy(sq, work_sq)
        b = run(["sqlite3", work_sq], stdin_path=sql, cores=cores)
        ours.append(a.seconds)
        theirs.append(b.seconds)
        ratios.append(a.seconds / b.seconds)
        print(f"  {n}, {cores} cores: daily import of {k} + {k}: docdb {a.seconds:.2f} s, "
              f"sqlite3 {b.seconds:.2f} s", file=sys.stderr)
    remove(work_db, work_sq)
    return dict(n=n, k=k, cores=cores, ours=median(ours), theirs=median(theirs),
                ratio=median(ratios), runs=runs)


def main():
    bin_dir, data, sizes = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
    rows = [bench(bin_dir, data, n, cores) for n in sizes for cores in core_settings()]
    table("Daily import into a file: new + replaced documents, docdb import against sqlite3 "
          ".import + INSERT OR REPLACE into its indexed table",
          ["documents", "cores", "new + replaced", "docdb import", "sqlite3", "ratio", "goal"],
          [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['k']:,} + {r['k']:,}",
            f"{r['ours']:.2f} s", f"{r['theirs']:.2f} s", f"{r['ratio']:.2f}", GOAL]
           for r in rows])
    print(f"\nMedians of {rows[0]['runs']} pairs, each on fresh copies of both databases.")


if __name__ == "__main__":
    main()
