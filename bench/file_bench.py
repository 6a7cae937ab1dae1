#!/usr/bin/env python3
"""Times viewlist and docdb against the sqlite3 shell (and DuckDB's import) on the same rows, in
pairs, on all cores and on two (measure.py's BENCH_CORES):

    file_bench.py BIN_DIR DATA_DIR N [N ...]

For each N: makes (once) the documents as JSON Lines and CSV, then in each pair makes the
database with docdb import + docdb view and the plain SQLite table with .import + CREATE INDEX
on the same order, one right after the other, and (when bench/duckdb/node_modules is installed,
BENCH_DUCKDB not 0) a DuckDB file with CREATE TABLE AS SELECT * FROM read_json(...), the whole
node process timed; then lists both the same way. The machine is shared, so each figure is the
median of several pairs and each ratio the median of the pairs' ratios, which cancels most of the
drift that a busy machine puts into single runs. Peak memory is each process's own maximum
resident set (for docdb, the larger of import and view); CPU is user + system time.

BENCH_IMPORT_RUNS and BENCH_LIST_RUNS set the pairs (default 3 and 5; 1 import pair from 5
million documents on).

Then, on the same documents and view, deletions and replacements in a file of each format: a
twentieth of the documents (at most 50,000) deleted by number (docdb delete) and as many replaced
by "$id" with other values (docdb import), each on a fresh copy of a file made once by the docdb
measured (measure.py's kept_base), format 1 and format 2 one right after the other; medians of
BENCH_WRITE_RUNS pairs (default 3; 0 leaves them out).
"""
import os
import shutil
import subprocess
import sys

from measure import (ORDER, VIEW, core_settings, cores_label, documents, kept_base, mark_base,
                     measured, median, remove, run, table)

HERE = os.path.dirname(os.path.abspath(__file__))
DUCKDB = os.path.join(HERE, "duckdb")
GOALS = {"list": {"all": "<= 0.12x", "2": "<= 0.25x"},
         "import": {"all": "<= 0.5x", "2": "<= 0.8x"},
         "cpu": "<= 1.5x", "duckdb": "<= 2.0x", "file": "<= 1.0x"}


def duckdb_ready():
    if os.environ.get("BENCH_DUCKDB", "1") == "0":
        return False
    return os.path.isdir(os.path.join(DUCKDB, "node_modules", "@duckdb", "node-api"))


def bench(bin_dir, data, n, cores, with_duckdb):
    jsonl, csv = documents(bin_dir, data, n)
    db, sq, sql = f"{data}/docs-{n}.db", f"{data}/docs-{n}.sqlite", f"{data}/sqlite-import-{n}.sql"
    dd = f"{data}/docs-{n}.duckdb"
    with open(sql, "w") as f:
        f.write("CREATE TABLE docs(Region TEXT, Amount REAL, Customer TEXT, Date TEXT, Tags TEXT);\n"
                f".import --csv --skip 1 {csv} docs\n"
                f"CREATE INDEX docs_order ON docs({ORDER});\n")
    docdb, viewlist = f"{bin_dir}/docdb", f"{bin_dir}/viewlist"
    import_runs = int(os.environ.get("BENCH_IMPORT_RUNS", "1" if n >= 5_000_000 else "3"))
    list_runs = int(os.environ.get("BENCH_LIST_RUNS", "5"))

    made, plain, ducked, made_kib, plain_kib = [], [], [], [], []
    import_ratio, cpu_ratio, duck_ratio, made_cpu, plain_cpu = [], [], [], [], []
    for _ in range(import_runs):
        remove(db)
        a = run([docdb, "import", db, jsonl], cores=cores)
        b = run([docdb, "view", db, "Bench"] + VIEW, cores=cores)
        remove(sq)
        c = run(["sqlite3", sq], stdin_path=sql, cores=cores)
        t, cpu = a.seconds + b.seconds, a.cpu + b.cpu
        made.append(t)
        plain.append(c.seconds)
        made_kib.append(max(a.kib, b.kib))
        plain_kib.append(c.kib)
        made_cpu.append(cpu)
        plain_cpu.append(c.cpu)
        import_ratio.append(t / c.seconds)
        cpu_ratio.append(cpu / c.cpu)
        line = (f"  {n}, {cores} cores: docdb import {a.seconds:.2f} s + view {b.seconds:.2f} s, "
                f"sqlite3 {c.seconds:.2f} s")
        if with_duckdb:
            remove(dd)
            d = run(["node", os.path.join(DUCKDB, "import.mjs"), dd, os.path.abspath(jsonl)],
                    cores=cores)
            ducked.append(d.seconds)
            duck_ratio.append(t / d.seconds)
            line += f", duckdb {d.seconds:.2f} s"
        print(line, file=sys.stderr)
    mark_base(docdb, db)  # for daily_bench.py

    select = f"SELECT {ORDER} FROM docs ORDER BY {ORDER}"
    measured([viewlist, db, "Bench"])  # warm both files into the page cache
    measured(["sqlite3", sq, select])
    listed, selected, listed_kib, selected_kib, list_ratio = [], [], [], [], []
    for _ in range(list_runs):
        t1, k1 = measured([viewlist, db, "Bench"], cores=cores)
        t2, k2 = measured(["sqlite3", sq, select], cores=cores)
        listed.append(t1)
        selected.append(t2)
        listed_kib.append(k1)
        selected_kib.append(k2)
        list_ratio.append(t1 / t2)
    med = median
    return dict(n=n, cores=cores, list=med(listed), select=med(selected),
                list_ratio=med(list_ratio), made=med(made), plain=med(plain),
                import_ratio=med(import_ratio), made_cpu=med(made_cpu),
                plain_cpu=med(plain_cpu), cpu_ratio=med(cpu_ratio),
                duck=med(ducked) if ducked else None,
                duck_ratio=med(duck_ratio) if duck_ratio else None,
                duck_bytes=os.path.getsize(dd) if ducked else None,
                list_kib=max(listed_kib), select_kib=max(selected_kib),
                docdb_kib=max(made_kib), sqlite_kib=max(plain_kib),
                db_bytes=os.path.getsize(db), sq_bytes=os.path.getsize(sq),
                pairs=(import_runs, list_runs))


def bench_writes(bin_dir, data, n, cores):
    """Deletes and replaces n / 20 documents in a format 1 and a format 2 file, side by side."""
    jsonl, _ = documents(bin_dir, data, n)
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
        if not kept_base(docdb, bases[layout]):
            env = dict(os.environ, VIEWLIST_SQLITE_FORMAT=layout)
            for argv in ([docdb, "import", bases[layout], jsonl],
                         [docdb, "view", bases[layout], "Bench"] + VIEW):
                subprocess.run(argv, env=env, check=True, stderr=subprocess.DEVNULL)
            mark_base(docdb, bases[layout])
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
                pair[layout], _ = measured(argv, cores=cores)
                times[(what, layout)].append(pair[layout])
            ratios[what].append(pair["2"] / pair["1"])
            print(f"  {n}, {cores} cores: {what} {changed} in format 1 {pair['1']:.2f} s, "
                  f"in format 2 {pair['2']:.2f} s", file=sys.stderr)
    remove(work)
    return dict(n=n, cores=cores, changed=changed, runs=runs,
                ratios={k: median(v) for k, v in ratios.items()},
                times={k: median(v) for k, v in times.items()})


def print_tables(rows):
    mib = lambda kib: f"{kib / 1024:.1f} MiB"
    first = {}
    for r in rows:
        first.setdefault(r["cores"], r)
    table("Listing: viewlist against the sqlite3 shell's SELECT ... ORDER BY",
          ["documents", "cores", "viewlist list", "sqlite3 SELECT", "ratio", "goal"],
          [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['list']:.3f} s", f"{r['select']:.3f} s",
            f"{r['list_ratio']:.2f}", GOALS["list"][r["cores"]]] for r in rows])
    table("Import + view: docdb against the sqlite3 shell's .import + CREATE INDEX",
          ["documents", "cores", "docdb import + view", "sqlite3 .import + index", "ratio", "goal",
           "docdb CPU", "sqlite3 CPU", "CPU ratio", "goal", "time per document vs the first size"],
          [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['made']:.2f} s", f"{r['plain']:.2f} s",
            f"{r['import_ratio']:.2f}", GOALS["import"][r["cores"]], f"{r['made_cpu']:.2f} s",
            f"{r['plain_cpu']:.2f} s", f"{r['cpu_ratio']:.2f}", GOALS["cpu"],
            f"{(r['made'] / r['n']) / (first[r['cores']]['made'] / first[r['cores']]['n']):.2f}"]
           for r in rows])
    if any(r["duck"] for r in rows):
        table("Import + view: docdb against DuckDB's CREATE TABLE AS SELECT * FROM read_json(...) "
              "(the whole node process, threads = the cores allowed)",
              ["documents", "cores", "docdb import + view", "DuckDB", "ratio", "goal"],
              [[f"{r['n']:,}", cores_label(r["cores"]), f"{r['made']:.2f} s", f"{r['duck']:.2f} s",
                f"{r['duck_ratio']:.2f}", GOALS["duckdb"]] for r in rows if r["duck"]])
    else:
        print("\n(DuckDB left out: bench/duckdb/node_modules is not installed or BENCH_DUCKDB=0.)")
    table("Peak memory and file sizes",
          ["documents", "cores", "viewlist peak RSS", "sqlite3 peak RSS", "docdb peak RSS",
           "sqlite3 import peak RSS", "file", "sqlite3 file", "ratio", "goal", "DuckDB file"],
          [[f"{r['n']:,}", cores_label(r["cores"]), mib(r["list_kib"]), mib(r["select_kib"]),
            mib(r["docdb_kib"]), mib(r["sqlite_kib"]), f"{r['db_bytes'] / 2**20:.0f} MiB",
            f"{r['sq_bytes'] / 2**20:.0f} MiB", f"{r['db_bytes'] / r['sq_bytes']:.2f}",
            GOALS["file"],
            f"{r['duck_bytes'] / 2**20:.0f} MiB" if r["duck_bytes"] else "-"] for r in rows])
    pairs = ", ".join(f"{r['n']:,}: {r['pairs'][0]} import and {r['pairs'][1]} listing pairs"
                      for r in rows if r["cores"] == rows[0]["cores"])
    print(f"\nMedians of paired runs ({pairs}).")


def main():
    bin_dir, data, sizes = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
    with_duckdb = duckdb_ready()
    rows = [bench(bin_dir, data, n, cores, with_duckdb) for n in sizes for cores in core_settings()]
    print_tables(rows)
    if int(os.environ.get("BENCH_WRITE_RUNS", "3")) == 0:
        return
    writes = [bench_writes(bin_dir, data, n, cores) for n in sizes for cores in core_settings()]
    table("Deletions and replacements by $id: a format 2 file against a format 1 file "
          "(VIEWLIST_SQLITE_FORMAT=1)",
          ["documents", "cores", "changed", "delete, format 1", "format 2", "ratio",
           "replace by $id, format 1", "format 2", "ratio"],
          [[f"{w['n']:,}", cores_label(w["cores"]), f"{w['changed']:,}",
            f"{w['times'][('delete', '1')]:.2f} s", f"{w['times'][('delete', '2')]:.2f} s",
            f"{w['ratios']['delete']:.2f}", f"{w['times'][('replace', '1')]:.2f} s",
            f"{w['times'][('replace', '2')]:.2f} s", f"{w['ratios']['replace']:.2f}"]
           for w in writes])
    print(f"\nMedians of {writes[0]['runs']} pairs, each on a fresh copy of the file.")


if __name__ == "__main__":
    main()
