#!/usr/bin/env python3
"""The whole documents of a dump, timed and weighed: --format html and
atom beside csv, on a store of --records records, and the page in headless
Chromium.

The store is store_upgrade.py's (two ways of one title a book, links with
a reference to decode), upgraded to the current version by one run of
booklist, with one book in a hundred made the latest finished update's.
Each dump runs --rounds times under GNU time (wall from fork to reaping,
peak RSS); the page's size is weighed against the CSV's, a record at a
time. Then a page of --page-books books is opened from the disk in
headless Chromium (Selenium): the load (navigation start to the end of
the load event, which the page's script runs before), and the filter, a
keystroke at a time (an input event, to the frame after it is drawn),
--key-rounds times: each keystroke's median counts.

    python3 bench/document_bench.py [--booklist build/booklist]
        [--records 100000] [--rounds 5] [--page-books 20000]

Prints one line per figure with its budget; exits 1 when one is missed.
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

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from store_upgrade import ROOT, make_store, upgrade  # noqa: E402

DUMP_BUDGET_S = 2.0
# Peak RSS of an html or atom dump over that of csv, which streams too.
RSS_OVER_CSV_KIB = 8 * 1024
PAGE_BYTES_OVER_CSV = 150
KEYSTROKE_BUDGET_MS = 100
LOAD_AND_FILTER_BUDGET_MS = 1000

# What is typed into the filter, a keystroke at a time, and then taken
# back: Chinese, then digits that narrow it to a handful.
TYPED = "第1234册"


def make_upgraded_store(booklist, path, records):
    made = make_store(path, records, plain=False)
    upgrade(booklist, path)
    with sqlite3.connect(path) as db:
        site, = db.execute("SELECT site_id FROM sites").fetchone()
        stamp = "2024-06-01 06:30:00"
        run = db.execute(
            "INSERT INTO runs (run_key, site_id, only_new, started, ended, "
            "finished, saved) VALUES ('/bench/update.txt', ?, 1, ?, ?, 1, ?)",
            (site, stamp, stamp, stamp)).lastrowid
        db.execute("UPDATE books SET first_run = ?, first_seen = ? "
                   "WHERE CAST(substr(book_id, 2) AS INTEGER) % 100 = 7",
                   (run, stamp))
    db.close()
    return made


def timed_dump(booklist, store, fmt, output):
    """Wall seconds and peak RSS (KiB) of one dump."""
    done = subprocess.run(
        ["/usr/bin/time", "-f", "%e %M", booklist, "-q", "--db", store.name,
         "--dump", "--format", fmt, "-o", output],
        cwd=store.parent, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=120)
    if done.returncode != 0:
        sys.exit("dump %s: %s" % (fmt, done.stderr.decode(errors="replace")))
    wall, rss = done.stderr.decode().split()[-2:]
    return float(wall), int(rss)


def browse(page, profile, rounds):
    """Load and keystroke times (ms) of the page in headless Chromium."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--user-data-dir=%s" % profile)
    options.add_argument("--window-size=1200,900")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.set_page_load_timeout(60)
        driver.set_script_timeout(60)
        driver.get(page.as_uri())
        load = driver.execute_script("""
            const n = performance.getEntriesByType("navigation")[0];
            return n.loadEventEnd - n.startTime;""")
        keystrokes = []
        steps = [TYPED[:i] for i in range(1, len(TYPED) + 1)]
        steps += steps[-2::-1] + [""]
        for typed in steps * rounds:
            took, shown = driver.execute_async_script("""
                const [typed, done] = arguments;
                const box = document.getElementById("filter");
                const t0 = performance.now();
                box.value = typed;
                box.dispatchEvent(new Event("input"));
                requestAnimationFrame(() => setTimeout(() => done(
                    [performance.now() - t0,
                     document.getElementById("count").value])));""", typed)
            keystrokes.append((typed, took, shown))
        return load, keystrokes
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--booklist", default=str(ROOT / "build-release" / "booklist"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--page-books", type=int, default=20000)
    parser.add_argument("--key-rounds", type=int, default=5,
                        help="times the keystrokes are typed")
    args = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="document-bench-"))
    failed = False

    def report(what, figure, budget, ok):
        nonlocal failed
        failed |= not ok
        print("%-44s %-34s %s%s" % (what, figure, budget,
                                    "" if ok else "  MISSED"))

    try:
        store = work / "books.db"
        make_upgraded_store(args.booklist, store, args.records)
        runs = {}
        for _ in range(args.rounds):
            for fmt in ("csv", "html", "atom"):
                runs.setdefault(fmt, []).append(
                    timed_dump(args.booklist, store, fmt, "books." + fmt))
        csv_rss = statistics.median(r for _, r in runs["csv"])
        for fmt in ("csv", "html", "atom"):
            wall = statistics.median(w for w, _ in runs[fmt])
            rss = statistics.median(r for _, r in runs[fmt])
            report("dump of %d records, %s: wall" % (args.records, fmt),
                   "%.2f s (%s)" % (wall, ", ".join(
                       "%.2f" % w for w, _ in runs[fmt])),
                   "<= %.1f s" % DUMP_BUDGET_S,
                   fmt == "csv" or wall <= DUMP_BUDGET_S)
            report("dump of %d records, %s: peak RSS" % (args.records, fmt),
                   "%.1f MiB" % (rss / 1024),
                   "<= csv + %d MiB" % (RSS_OVER_CSV_KIB // 1024),
                   rss <= csv_rss + RSS_OVER_CSV_KIB)
        over = ((work / "books.html").stat().st_size -
                (work / "books.csv").stat().st_size) / args.records
        report("page size over the CSV's, a record",
               "%.1f bytes (%.1f MiB page)" % (
                   over, (work / "books.html").stat().st_size / 2 ** 20),
               "< %d bytes" % PAGE_BYTES_OVER_CSV, over < PAGE_BYTES_OVER_CSV)

        small = work / "small" / "books.db"
        small.parent.mkdir()
        make_upgraded_store(args.booklist, small, 2 * args.page_books)
        _, small_rss = timed_dump(args.booklist, small, "html", "books.html")
        big_rss = statistics.median(r for _, r in runs["html"])
        report("html peak RSS, %d records beside %d" % (
                   2 * args.page_books, args.records),
               "%.1f MiB beside %.1f MiB" % (small_rss / 1024, big_rss / 1024),
               "reported", True)
        load, keystrokes = browse(small.parent / "books.html",
                                  work / "profile", args.key_rounds)
        each = {}
        for typed, took, shown in keystrokes:
            each.setdefault((typed, shown), []).append(took)
        medians = {k: statistics.median(v) for k, v in each.items()}
        worst = max(medians.values())
        report("page of %d books in Chromium: load" % args.page_books,
               "%.0f ms" % load, "reported", True)
        report("page of %d books: keystroke, slowest" % args.page_books,
               "%.0f ms (median of %d; slowest single %.0f ms)" % (
                   worst, args.key_rounds,
                   max(took for _, took, _ in keystrokes)),
               "< %d ms" % KEYSTROKE_BUDGET_MS, worst < KEYSTROKE_BUDGET_MS)
        report("page of %d books: load and first filter" % args.page_books,
               "%.0f ms" % (load + keystrokes[0][1]),
               "< %d ms" % LOAD_AND_FILTER_BUDGET_MS,
               load + keystrokes[0][1] < LOAD_AND_FILTER_BUDGET_MS)
        for (typed, shown), took in medians.items():
            print("  %-10r %6.1f ms  %s" % (typed, took, shown),
                  file=sys.stderr)
    finally:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
