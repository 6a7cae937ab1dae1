#!/usr/bin/env python3
"""Times a small view: viewlist listing a 20-entry view against the sqlite3 shell's
SELECT ... ORDER BY on the same 20 rows (indexed), on all cores and on two:

    small_view_bench.py BIN_DIR DATA_DIR

Each run takes milliseconds, mostly starting the process, so each sample is BENCH_SMALL_REPS
runs in a row (default 50) of one side, then as many of the other; the figures are medians of
BENCH_SMALL_RUNS such pairs (default 7) per run, ratios medians of the pairs' ratios. Two cores
are set the way taskset -c 0,1 sets them, in the child before it starts, so that neither side
pays for taskset's own start.
"""
import os
import subprocess
import sys
import time

from measure import ORDER, VIEW, core_settings, cores_label, documents, median, pin_to, remove, table

ENTRIES = 20
GOAL = "<= 1.5x"


def make(bin_dir, data):
    jsonl, csv = documents(bin_dir, data, ENTRIES)
    db, sq = f"{data}/docs-{ENTRIES}.db", f"{data}/docs-{ENTRIES}.sqlite"
    remove(db, sq)
    for argv in ([f"{bin_dir}/docdb", "import", db, jsonl],
                 [f"{bin_dir}/docdb", "view", db, "Bench"] + VIEW):
        subprocess.run(argv, check=True, stderr=subprocess.DEVNULL)
    script = ("CREATE TABLE docs(Region TEXT, Amount REAL, Customer TEXT, Date TEXT, Tags TEXT);\n"
              f".import --csv --skip 1 {csv} docs\n"
              f"CREATE INDEX docs_order ON docs({ORDER});\n")
    subprocess.run(["sqlite3", sq], input=script.encode(), check=True)
    return db, sq


def sample(argv, cores, reps):
    """Seconds per run, over reps runs of argv in a row."""
    start = time.monotonic()
    for _ in range(reps):
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       preexec_fn=pin_to(cores))
    return (time.monotonic() - start) / reps


def main():
    bin_dir, data = sys.argv[1], sys.argv[2]
    db, sq = make(bin_dir, data)
    ours_argv = [f"{bin_dir}/viewlist", db, "Bench"]
    theirs_argv = ["sqlite3", sq, f"SELECT {ORDER} FROM docs ORDER BY {ORDER}"]
    reps = int(os.environ.get("BENCH_SMALL_REPS", "50"))
    runs = int(os.environ.get("BENCH_SMALL_RUNS", "7"))
    rows = []
    for cores in core_settings():
        sample(ours_argv, cores, 5)  # warm the files and the libraries into the page cache
        sample(theirs_argv, cores, 5)
        ours, theirs, ratios = [], [], []
        for _ in range(runs):
            a, b = sample(ours_argv, cores, reps), sample(theirs_argv, cores, reps)
            ours.append(a)
            theirs.append(b)
            ratios.append(a / b)
        print(f"  {ENTRIES} entries, {cores} cores: viewlist {median(ours) * 1000:.1f} ms, "
              f"sqlite3 {median(theirs) * 1000:.1f} ms", file=sys.stderr)
        rows.append([f"{ENTRIES}", cores_label(cores), f"{median(ours) * 1000:.1f} ms",
                     f"{median(theirs) * 1000:.1f} ms", f"{median(ratios):.2f}", GOAL])
    table(f"A {ENTRIES}-entry view: viewlist against the sqlite3 shell's SELECT ... ORDER BY on "
          f"{ENTRIES} rows",
          ["entries", "cores", "viewlist list", "sqlite3 SELECT", "ratio", "goal"], rows)
    print(f"\nMedians of {runs} pairs of {reps} runs each.")


if __name__ == "__main__":
    main()
