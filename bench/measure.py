#!/usr/bin/env python3
"""What every benchmark script here shares: timing one process on the cores asked for, the
documents, removing databases, keeping those made once only for the docdb that made them,
medians and the markdown tables with their goals.

The cores: BENCH_CORES lists the settings to run every comparison at ("all 2" by default): "all"
runs a process as it comes, "2" under `taskset -c 0,1`, on both sides of a comparison alike.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

ORDER = "Region, Amount, Customer, Date, Tags"
VIEW = ["--column", "Region:category", "--column", "Amount", "--column", "Customer",
        "--column", "Date", "--column", "Tags"]
TWO_CORES = "0,1"

Run = namedtuple("Run", "seconds kib cpu")
median = statistics.median


def core_settings():
    """The settings to run every comparison at, from BENCH_CORES: "all" and/or "2"."""
    settings = os.environ.get("BENCH_CORES", "all 2").split()
    for s in settings:
        if s not in ("all", "2"):
            sys.exit(f"BENCH_CORES: {s!r} is neither all nor 2")
    return settings


def pinned(argv, cores):
    """argv as run on `cores`: itself for "all", under taskset -c 0,1 for "2"."""
    return argv if cores == "all" else ["taskset", "-c", TWO_CORES] + argv


def pin_to(cores):
    """A preexec_fn doing what taskset -c 0,1 does, for runs too short to afford its exec."""
    if cores == "all":
        return None
    return lambda: os.sched_setaffinity(0, {int(c) for c in TWO_CORES.split(",")})


def run(argv, stdin_path=None, cores="all", env=None):
    """One run of argv on `cores` with its output discarded: wall seconds, peak KiB and CPU
    seconds (user + system). GNU time reports the peak: a child's own count would start from the
    copy of this process it was forked from."""
    with tempfile.NamedTemporaryFile("r") as report, \
            open(stdin_path or os.devnull, "rb") as source:
        start = time.monotonic()
        done = subprocess.run(
            pinned(["/usr/bin/time", "-f", "%M %U %S", "-o", report.name] + argv, cores),
            stdin=source, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed: {done.stderr.decode(errors='replace')}")
        kib, user, system = report.read().split()[-3:]
        return Run(seconds, int(kib), float(user) + float(system))


def measured(argv, stdin_path=None, cores="all"):
    """(seconds, peak KiB) of one run of argv."""
    r = run(argv, stdin_path, cores)
    return r.seconds, r.kib


# Beside a kept database: the hash of the docdb that made it.
MADE_BY = ".made-by"


def remove(*paths):
    for path in paths:
        for suffix in ("", "-wal", "-shm", "-journal", ".wal", MADE_BY):
            try:
                os.unlink(path + suffix)
            except FileNotFoundError:
                pass


def docdb_hash(docdb):
    with open(docdb, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def kept_base(docdb, path):
    """True when the database at `path`, kept from an earlier run, was made by this very docdb;
    otherwise removes it, to be made again. A data folder outlives builds, and a copy of a file
    that another build made would time what the first writer does to it: one indexed under
    earlier index rules is reindexed whole by the first write, in every run on a fresh copy."""
    try:
        with open(path + MADE_BY) as f:
            if f.read() == docdb_hash(docdb) and os.path.exists(path):
                return True
    except FileNotFoundError:
        pass
    remove(path)
    return False


def mark_base(docdb, path):
    """Records that this docdb made the database at `path` (see kept_base)."""
    with open(path + MADE_BY, "w") as f:
        f.write(docdb_hash(docdb))


def documents(bin_dir, data, n):
    """The N bench documents as JSON Lines and as CSV, made once."""
    jsonl, csv = f"{data}/docs-{n}.jsonl", f"{data}/docs-{n}.csv"
    for path, kind in ((jsonl, "jsonl"), (csv, "csv")):
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            with open(path + ".part", "wb") as out:
                subprocess.run([f"{bin_dir}/bench/gen_documents", kind, str(n)], stdout=out,
                               check=True)
            os.replace(path + ".part", path)
    return jsonl, csv


def cores_label(cores):
    return "all" if cores == "all" else f"2 (taskset -c {TWO_CORES})"


def table(title, header, rows):
    """A markdown table: a title line, the header's columns, then one row of texts each."""
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---:|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
