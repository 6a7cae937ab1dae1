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

Then, on the same documents and view, deletions and replacements in a file of each format: a
twentieth of the documents (at most 50,000) deleted by number (docdb delete) and as many replaced
by "$id" with other values (docdb import), each on a fresh copy of a file made once, format 1 and
format 2 one right after the other; medians of BENCH_WRITE_RUNS pairs (default 3; 0 leaves them
out).
"""
import os
import shutil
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


def bench_writes(bin_dir, data, n):
    """Deletes and replaces n / 20 documents in a format 1 and a format 2 file, side by side."""
    jsonl = f"{data}/docs-{n}.jsonl"
    docdb = f"{bin_dir}/docdb"
    changed = min(n // 20, 50_000)  # numbers on one command line
    ids = [str(1 + 20 * k) for k in range(changed)]
    replacements = f"{data}/replace-{n}.jsonl"
    with open(jsonl) as source, open(replacements, "w") as out:
        for i, line in enumerate(source):  # another document's values, under the number replaced
            if i // 20 >= changed:
                break
            if i % 20 == 10:
                out.write(f'{{"$id": {ids[i // 20]}, {line[1:]}')
    bases, work = {}, f"{data}/writes-{n}.db"
    for layout in ("1", "2"):
        bases[layout] = f"{data}/docs-{n}-format{layout}.db"
        if not os.path.exists(bases[layout]):
            env = dict(os.environ, VIEWLIST_SQLITE_FORMAT=layout)
            for argv in ([docdb, "import", bases[layout], jsonl],
                         [docdb, "view", bases[layout], "Bench"] + VIEW):
                subprocess.run(argv, env=env, check=True, stderr=subprocess.DEVNULL)
    runs = int(os.environ.get("BENCH_WRITE_RUNS", "3"))
    times = {(what, layout): [] for what in ("delete", "replace") for layout in ("1", "2")}
    ratios = {"delete": [], "replace": []}
    for _ in range(runs):
        for what, argv in (("delete", [docdb, "delete", work] + ids),
                           ("replace", [docdb, "import", work, replacements])):
            pair = {}
            for layout in ("1", "2"):
                remove(work)
                shutil.copyfile(bases[layout], work)
                pair[layout], _ = measured(argv)
                times[(what, layout)].append(pair[layout])
            ratios[what].append(pair["2"] / pair["1"])
            print(f"  {n}: {what} {changed} in format 1 {pair['1']:.2f} s, "
                  f"in format 2 {pair['2']:.2f} s", file=sys.stderr)
    remove(work)
    med = statistics.median
    return dict(n=n, changed=changed, runs=runs, ratios={k: med(v) for k, v in ratios.items()},
                times={k: med(v) for k, v in times.items()})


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
    if int(os.environ.get("BENCH_WRITE_RUNS", "3")) == 0:
        return
    writes = [bench_writes(bin_dir, data, n) for n in sizes]
    print()
    print("| documents | changed | delete, format 1 | format 2 | ratio "
          "| replace by $id, format 1 | format 2 | ratio |")
    print("|---:" * 8 + "|")
    for w in writes:
        t, r = w["times"], w["ratios"]
        print(f"| {w['n']:,} | {w['changed']:,} | {t[('delete', '1')]:.2f} s "
              f"| {t[('delete', '2')]:.2f} s | {r['delete']:.2f} | {t[('replace', '1')]:.2f} s "
              f"| {t[('replace', '2')]:.2f} s | {r['replace']:.2f} |")
    print(f"\nMedians of {writes[0]['runs']} pairs, each on a fresh copy of the file.")


if __name__ == "__main__":
    main()
