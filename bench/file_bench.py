#!/usr/bin/env python3
"""Times viewlist and docdb against the sqlite3 shell on the same rows, in pairs.

    file_bench.py BIN_DIR DATA_DIR N [N ...]

For each N: makes (once) the documents as JSON Lines and CSV, then in each pair makes the
database with docdb import + docdb view and the plain SQLite table with .import + CREATE INDEX
on the same order, one right after the other, and lists both the same way. The machine is shared,
so each figure is the median of several pairs and each ratio the median of the pairs' ratios,
which cancels most of the drift that a busy machine puts into single runs. Peak memory is each
process's own maximum resident set (for docdb, the larger of import and view).

BENCH_IMPORT_RUNS and BENCH_LIST_RUNS set the pairs (default 3 and 5; 1 import pair from 5
million documents on).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ORDER = "Region, Amount, Customer, Date, Tags"
VIEW = ["--column", "Region:category", "--column", "Amount", "--column", "Customer",
        "--column", "Date", "--column", "Tags"]


def measured(argv, stdin_path=None):
    """(seconds, peak KiB) of one run of argv with its output discarded. GNU time reports the
    peak: a child's own count would start from the copy of this process it was forked from."""
    with tempfile.NamedTemporaryFile("r") as report, \
            open(stdin_path or os.devnull, "rb") as source:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                              stdin=source, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed: {done.stderr.decode(errors='replace')}")
        return seconds, int(report.read().split()[-1])


def remove(*paths):
    for path in paths:
        for suffix in ("", "-wal", "-shm", "-journal"):
            try:
                os.unlink(path + suffix)
            except FileNotFoundError:
                pass


def bench(bin_dir, data, n):
    jsonl, csv = f"{data}/docs-{n}.jsonl", f"{data}/docs-{n}.csv"
    db, sq, sql = f"{data}/docs-{n}.db", f"{data}/docs-{n}.sqlite", f"{data}/sqlite-import-{n}.sql"
    for path, kind in ((jsonl, "jsonl"), (csv, "csv")):
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            with open(path, "wb") as out:
                subprocess.run([f"{bin_dir}/bench/gen_documents", kind, str(n)], stdout=out,
                               check=True)
    with open(sql, "w") as f:
        f.write("CREATE TABLE docs(Region TEXT, Amount REAL, Customer TEXT, Date TEXT, Tags TEXT);\n"
                f".import --csv --skip 1 {csv} docs\n"
                f"CREATE INDEX docs_order ON docs({ORDER});\n")
    docdb, viewlist = f"{bin_dir}/docdb", f"{bin_dir}/viewlist"
    import_runs = int(os.environ.get("BENCH_IMPORT_RUNS", "1" if n >= 5_000_000 else "3"))
    list_runs = int(os.environ.get("BENCH_LIST_RUNS", "5"))

    made, plain, made_kib, plain_kib, import_ratio = [], [], [], [], []
    for _ in range(import_runs):
        remove(db)
        t1, k1 = measured([docdb, "import", db, jsonl])
        t2, k2 = measured([docdb, "view", db, "Bench"] + VIEW)
        remove(sq)
        t3, k3 = measured(["sqlite3", sq], stdin_path=sql)
        made.append(t1 + t2)
        plain.append(t3)
        made_kib.append(max(k1, k2))
        plain_kib.append(k3)
        import_ratio.append((t1 + t2) / t3)
        print(f"  {n}: docdb import {t1:.2f} s + view {t2:.2f} s, sqlite3 {t3:.2f} s",
              file=sys.stderr)

    select = f"SELECT {ORDER} FROM docs ORDER BY {ORDER}"
    measured([viewlist, db, "Bench"])  # warm both files into the page cache
    measured(["sqlite3", sq, select])
    listed, selected, listed_kib, selected_kib, list_ratio = [], [], [], [], []
    for _ in range(list_runs):
        t1, k1 = measured([viewlist, db, "Bench"])
        t2, k2 = measured(["sqlite3", sq, select])
        listed.append(t1)
        selected.append(t2)
        listed_kib.append(k1)
        selected_kib.append(k2)
        list_ratio.append(t1 / t2)
    med = statistics.median
    return dict(n=n, list=med(listed), select=med(selected), list_ratio=med(list_ratio),
                made=med(made), plain=med(plain), import_ratio=med(import_ratio),
                list_kib=max(listed_kib), select_kib=max(selected_kib),
                docdb_kib=max(made_kib), sqlite_kib=max(plain_kib),
                db_bytes=os.path.getsize(db), sq_bytes=os.path.getsize(sq),
                pairs=(import_runs, list_runs))


def main():
    bin_dir, data, sizes = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
    rows = [bench(bin_dir, data, n) for n in sizes]
    mib = lambda kib: f"{kib / 1024:.1f} MiB"
    print()
    print("| documents | viewlist list | sqlite3 SELECT | ratio | docdb import + view "
          "| sqlite3 .import + index | ratio | time per document vs the first size "
          "| viewlist peak RSS | sqlite3 peak RSS | docdb peak RSS | sqlite3 import peak RSS "
          "| file | sqlite3 file | ratio |")
    print("|---:" * 15 + "|")
    first = rows[0]
    for r in rows:
        scale = (r["made"] / r["n"]) / (first["made"] / first["n"])
        print(f"| {r['n']:,} | {r['list']:.3f} s | {r['select']:.3f} s | {r['list_ratio']:.2f} "
              f"| {r['made']:.2f} s | {r['plain']:.2f} s | {r['import_ratio']:.2f} | {scale:.2f} "
              f"| {mib(r['list_kib'])} | {mib(r['select_kib'])} | {mib(r['docdb_kib'])} "
              f"| {mib(r['sqlite_kib'])} | {r['db_bytes'] / 2**20:.0f} MiB "
              f"| {r['sq_bytes'] / 2**20:.0f} MiB | {r['db_bytes'] / r['sq_bytes']:.2f} |")
    pairs = ", ".join(f"{r['n']:,}: {r['pairs'][0]} import and {r['pairs'][1]} listing pairs"
                      for r in rows)
    print(f"\nMedians of paired runs ({pairs}).")


if __name__ == "__main__":
    main()
