#!/usr/bin/env python3
"""The daily import's input, shared by the file and server benchmarks: NEW new documents and as
many replacements of existing ones, interleaved, as JSON Lines for docdb (replacements by "$id",
new documents without one) and as CSV with an id column for the shells (new ones numbered after
the last). Their values are those of the bench documents that come after the first N, so they
differ from the documents they replace. Replaced numbers are spread evenly over 1..N.
"""
import os
import subprocess


def daily_count(n):
    """New (and replaced) documents of a daily import into N: 10,000, at most a tenth of N."""
    return min(10_000, n // 10)


def daily_inputs(bin_dir, data, n):
    k = daily_count(n)
    jsonl, csv = f"{data}/daily-{n}.jsonl", f"{data}/daily-{n}.csv"
    if os.path.exists(jsonl) and os.path.exists(csv):
        return jsonl, csv, k
    tail = {}
    for kind in ("jsonl", "csv"):
        out = subprocess.run([f"{bin_dir}/bench/gen_documents", kind, str(n + 2 * k)],
                             capture_output=True, check=True).stdout.decode()
        lines = out.splitlines(keepends=True)
        tail[kind] = lines[-2 * k:]
    step = n // k
    with open(jsonl + ".part", "w") as j, open(csv + ".part", "w") as c:
        c.write("id,Region,Amount,Customer,Date,Tags\n")
        for i in range(k):
            replaced = 1 + i * step
            j.write(f'{{"$id": {replaced}, {tail["jsonl"][2 * i][1:]}')
            c.write(f"{replaced},{tail['csv'][2 * i]}")
            j.write(tail["jsonl"][2 * i + 1])
            c.write(f"{n + 1 + i},{tail['csv'][2 * i + 1]}")
    os.replace(jsonl + ".part", jsonl)
    os.replace(csv + ".part", csv)
    return jsonl, csv, k
