#!/usr/bin/env python3
"""The upgrade of a store of schema version 1 to the current version, timed.

Makes a store of version 1 of --records records (two ways of one title a
book, links with references to decode): the store that the program of
version 1 made (tests/data/store_v1.db), grown to that size by SQL, so that
its schema is that program's own. Then, --rounds times, each on a fresh
copy, runs booklist once on it for writing (a harvest of a site that
refuses the connection: the upgrade, then one failed request), and times
the run from fork to reaping. Each run must say that it upgraded the store,
and leave as many records.

    python3 bench/store_upgrade.py [--booklist build/booklist] [--rounds 5]
                                   [--plain-links]

Prints the median and every run's wall time; exits 1 when the median is
over the budget (--budget, 2 s).
"""

import argparse
import os
import pathlib
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
VERSION_1 = ROOT / "tests" / "data" / "store_v1.db"
UPGRADED = b"booklist: upgraded the store books.db from version 1 to version 2"


def make_store(path, records, plain):
    """Grows the version 1 store at `path` by records // 2 books; their
    links have a reference each, or with `plain` none."""
    joint = "&" if plain else "&amp;"
    shutil.copyfile(VERSION_1, path)
    db = sqlite3.connect(path)
    with db:
        site, = db.execute("SELECT site_id FROM sites").fetchone()
        stamp = "2024-05-01 12:00:00"
        books = records // 2
        db.executemany(
            "INSERT INTO books (site_id, book_id, place, page, page_position, "
            "titles, title, first_seen, last_seen) VALUES (?, ?, ?, ?, ?, 1, "
            "?, ?, ?)",
            ((site, "b%d" % i, (i + 100) << 20, i // 20 + 4, i % 20,
              "中华经典名著全本全注全译丛书：第%d册" % i, stamp, stamp)
             for i in range(books)))
        db.executemany(
            "INSERT INTO records (site_id, book_id, title_index, way, kind, "
            "title_html, title, link, code, first_seen, last_seen) VALUES "
            "(?, ?, 0, ?, 'link', ?, ?, ?, NULL, ?, ?)",
            ((site, "b%d" % i, way,
              "中华经典名著全本全注全译丛书：第%d册》" % i,
              "中华经典名著全本全注全译丛书：第%d册" % i,
              "https://url48.ctfile.example/f/25959007-%d-186019?p=%d%sway=%d"
              % (i, i, joint, way), stamp, stamp)
             for i in range(books) for way in range(2)))
    count, = db.execute("SELECT count(*) FROM records").fetchone()
    db.close()
    return count


def upgrade(booklist, store):
    """Runs booklist once for writing on `store`; its wall time."""
    began = time.monotonic()
    done = subprocess.run(
        [booklist, "-s", "http://127.0.0.1:1", "--retries", "0",
         "--max-failed-pages", "1", "-o", "out", "--db", store.name, "1"],
        cwd=store.parent, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=120)
    took = time.monotonic() - began
    if UPGRADED not in done.stderr.splitlines():
        sys.exit("no upgrade:\n" + done.stderr.decode(errors="replace"))
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--booklist", default=str(ROOT / "build-release" / "booklist"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--budget", type=float, default=2.0)
    parser.add_argument("--plain-links", action="store_true",
                        help="links without a reference, as most are")
    args = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="store-upgrade-"))
    try:
        made = work / "v1.db"
        records = make_store(made, args.records, args.plain_links)
        size = os.path.getsize(made)
        times = []
        for round_ in range(args.rounds):
            run = work / ("run%d" % round_)
            run.mkdir()
            store = run / "books.db"
            shutil.copyfile(made, store)
            times.append(upgrade(args.booklist, store))
            with sqlite3.connect(store) as db:
                kept, = db.execute("SELECT count(*) FROM records").fetchone()
                version, = db.execute("PRAGMA user_version").fetchone()
            db.close()
            if (kept, version) != (records, 2):
                sys.exit("run %d left %d records, version %d" %
                         (round_, kept, version))
            shutil.rmtree(run)
    finally:
        shutil.rmtree(work)
    median = statistics.median(times)
    print("store upgrade, version 1 to 2: %d records (%.1f MiB%s): median "
          "%.2f s of %d runs (%s); budget %.1f s" % (
              records, size / 2 ** 20,
              ", plain links" if args.plain_links else "", median, len(times),
              ", ".join("%.2f" % t for t in times), args.budget))
    return 0 if median <= args.budget else 1


if __name__ == "__main__":
    sys.exit(main())
