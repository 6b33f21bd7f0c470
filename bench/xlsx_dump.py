#!/usr/bin/env python3
"""--dump --format xlsx of a store of 100,000 records, timed, with its peak
memory beside csv's.

Makes the store as store_upgrade.py does (the store of version 1 that the
program of that version made, grown by SQL to --records records, then
upgraded by one run of booklist), then, --rounds times each, alternating,
dumps it as xlsx and as csv under GNU time: wall from fork to reaping, and
the maximum resident set size. Each xlsx dump must say nothing but its
summary line on standard error, and its workbook must hold a row per
record below the header and as many hyperlinks as a sheet may hold (every
link of the store is an https address).

    python3 bench/xlsx_dump.py [--booklist build/booklist] [--rounds 5]

Prints the medians and every run's figures; exits 1 when the median wall
of xlsx is over the budget (--budget, 2 s).
"""

import argparse
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

import store_upgrade

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHEET_HYPERLINKS = 65530  # the most a worksheet holds


def dump(booklist, store, fmt, output):
    """One dump of `store` in `fmt` under GNU time; (wall seconds, peak RSS
    in KiB, standard error without time's report)."""
    report = store.parent / "time.txt"
    began = time.monotonic()
    done = subprocess.run(
        ["/usr/bin/time", "-v", "-o", str(report), booklist, "--db",
         store.name, "--dump", "--format", fmt, "-o", str(output)],
        cwd=store.parent, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=300)
    took = time.monotonic() - began
    if done.returncode != 0:
        sys.exit("%s dump failed (%d):\n%s" % (
            fmt, done.returncode, done.stderr.decode(errors="replace")))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                         report.read_text()).group(1))
    return took, peak, done.stderr


def check_workbook(path, records, stderr):
    if not re.fullmatch(rb"booklist: %d records of \S+ from books\.db\n" %
                        records, stderr):
        sys.exit("xlsx dump said more than its summary:\n" +
                 stderr.decode(errors="replace"))
    with zipfile.ZipFile(path) as book:
        sheet = book.read("xl/worksheets/sheet1.xml")
    rows = sheet.count(b"<row ")
    links = sheet.count(b"<hyperlink ")
    if (rows, links) != (records + 1, min(records, SHEET_HYPERLINKS)):
        sys.exit("workbook of %d rows and %d hyperlinks for %d records" %
                 (rows, links, records))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--booklist", default=str(ROOT / "build-release" / "booklist"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--budget", type=float, default=2.0)
    args = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="xlsx-dump-"))
    try:
        store = work / "books.db"
        records = store_upgrade.make_store(store, args.records, True)
        store_upgrade.upgrade(args.booklist, store)
        figures = {"xlsx": [], "csv": []}
        sizes = {}
        for _ in range(args.rounds):
            for fmt in figures:
                output = work / ("books." + fmt)
                took, peak, stderr = dump(args.booklist, store, fmt, output)
                if fmt == "xlsx":
                    check_workbook(output, records, stderr)
                figures[fmt].append((took, peak))
                sizes[fmt] = os.path.getsize(output)
    finally:
        shutil.rmtree(work)
    for fmt, runs in figures.items():
        print("--dump --format %s, %d records: median %.2f s, peak RSS %.1f "
              "MiB, output %.1f MiB (%d runs: %s)" % (
                  fmt, records, statistics.median(t for t, _ in runs),
                  statistics.median(p for _, p in runs) / 1024,
                  sizes[fmt] / 2 ** 20, len(runs),
                  ", ".join("%.2f s %.1f MiB" % (t, p / 1024)
                            for t, p in runs)))
    median = statistics.median(t for t, _ in figures["xlsx"])
    print("budget: xlsx median %.2f s <= %.1f s: %s" % (
        median, args.budget, "pass" if median <= args.budget else "FAIL"))
    return 0 if median <= args.budget else 1


if __name__ == "__main__":
    sys.exit(main())
