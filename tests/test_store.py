"""Keeping the catalogue: --db puts every record of a run into an SQLite
store, --new fetches only the books the store lacks, --dump writes the
store out again, numbered as a harvest numbers it. Against a fixture site
that lists its books newest first, as catalogue sites do, and that gains
books at its front, in its middle or on a later page."""

import json
import os
import pathlib
import random
import resource
import signal
import sqlite3
import subprocess
import threading
import time

import pytest

from support.booklist import SUMMARY, DirectSite, booklist_bin, clean_env, run_cli
from support.http_server import STALL, Response

PAGE_SIZE = 4


class Catalogue:
    """A site's books, newest first, PAGE_SIZE to a listing page; each
    book's download page has a title and a link, every third one a key
    record instead, every fifth two titles."""

    def __init__(self, site, books):
        self.site = site
        self.books = list(books)  # book IDs, newest first

    def pages(self):
        return [self.books[at:at + PAGE_SIZE]
                for at in range(0, len(self.books), PAGE_SIZE)]

    def serve(self):
        for number, ids in enumerate(self.pages(), 1):
            self.site.listing(number, ids)
        # The page after the last answers 404: the catalogue's end.
        self.site.route("/page/%d" % (len(self.pages()) + 1), Response(404))
        for book in self.books:
            titles = ["书%d》" % book]
            if book % 5 == 0:
                titles.append("续%d》" % book)
            if book % 3 == 0:
                self.site.download(book, titles=titles, codes=["c%d" % book],
                                   marker=True)
            else:
                self.site.download(book, titles=titles,
                                   links=["https://ct.example/%d" % book])

    def add(self, books, at=0):
        self.books[at:at] = books
        self.serve()


def harvest(site, tmp_path, extra=(), output="out", fmt="text", pages=()):
    args = ["-s", site.root, "--retries", "0", "--format", fmt, "-o", output,
            "--db", "books.db"] + list(extra) + [str(p) for p in pages or [1]]
    return run_cli(args, tmp_path, env=site.env())


def dump(site, tmp_path, fmt="text", output="dump"):
    result = run_cli(["-s", site.root, "--db", "books.db", "--dump",
                      "--format", fmt, "-o", output], tmp_path,
                     env=site.env())
    assert result.returncode == 0, result.stderr
    return (tmp_path / output).read_bytes()


def fresh_harvest(site, tmp_path, fmt="text"):
    """What a harvest of the whole site gives, as it now stands, without a
    store."""
    result = run_cli(["-s", site.root, "--retries", "0", "--format", fmt,
                      "-o", "fresh", "1"], tmp_path, env=site.env())
    assert result.returncode == 0, result.stderr
    return (tmp_path / "fresh").read_bytes()


def store_rows(tmp_path):
    """The store's books and records, without their time stamps."""
    with sqlite3.connect(tmp_path / "books.db") as db:
        books = db.execute("SELECT book_id, titles, title FROM books "
                           "ORDER BY book_id").fetchall()
        records = db.execute(
            "SELECT book_id, title_index, way, kind, title_html, link, code "
            "FROM records ORDER BY book_id, title_index, way").fetchall()
    return books, records


def requested(site):
    return site.requested_paths()


@pytest.fixture
def catalogue(direct_site):
    cat = Catalogue(direct_site, range(30, 0, -1))  # 30 books, 8 pages
    cat.serve()
    return cat


@pytest.mark.parametrize("fmt", ["text", "jsonl", "csv"])
def test_dump_after_a_harvest_equals_its_output(catalogue, tmp_path, fmt):
    site = catalogue.site
    result = harvest(site, tmp_path, fmt=fmt)
    assert result.returncode == 0, result.stderr
    assert result.summary.startswith("36 records to out from 8 pages in T, "
                                     "30 new books, no failures")
    assert dump(site, tmp_path, fmt) == (tmp_path / "out").read_bytes()


def test_harvest_again_doubles_nothing(catalogue, tmp_path):
    site = catalogue.site
    assert harvest(site, tmp_path).returncode == 0
    first = store_rows(tmp_path)
    assert len(first[0]) == 30 and len(first[1]) == 36
    again = harvest(site, tmp_path)
    assert again.returncode == 0
    assert again.summary.startswith("36 records to out from 8 pages in T, "
                                    "0 new books")
    assert store_rows(tmp_path) == first


@pytest.mark.parametrize("where,args,expected_requests", [
    # Two books at the front: page 1 has them, page 2 none new; the run
    # stops there.
    ("front", [], ["/robots.txt", "/page/1", 31, 32, "/page/2"]),
    # One in the middle: with LAST the whole range is walked, and only the
    # new book is fetched.
    ("middle", ["8"],
     ["/robots.txt"] + ["/page/%d" % p for p in range(1, 9)] + [31]),
    # One on a later page, likewise.
    ("later page", ["8"],
     ["/robots.txt"] + ["/page/%d" % p for p in range(1, 9)] + [31]),
], ids=["front", "middle", "later page"])
@pytest.mark.parametrize("parallel", ["1", "4"])
def test_update_fetches_only_what_is_new(catalogue, tmp_path, where, args,
                                         expected_requests, parallel):
    site = catalogue.site
    assert harvest(site, tmp_path).returncode == 0
    if where == "front":
        catalogue.add([32, 31])
    elif where == "middle":
        catalogue.add([31], at=14)
    else:
        catalogue.add([31], at=29)
    site.server.requests.clear()
    update = harvest(site, tmp_path, ["--new", "-j", parallel],
                     output="update", pages=[1] + args)
    assert update.returncode == 0, update.stderr
    paths = requested(site)
    wanted = [p if isinstance(p, str) else site.download_path(p)
              for p in expected_requests]
    assert sorted(paths) == sorted(wanted), " ".join(paths)
    new = 2 if where == "front" else 1
    assert ("%d new book" % new) in update.summary
    if where == "front":
        assert update.messages.decode().splitlines()[-1] == (
            "booklist: page 2: the store has every book on it; the catalogue "
            "is up to date")
    # Only the new books' records, numbered from 1.
    out = (tmp_path / "update").read_bytes().decode()
    assert out.startswith("1.《书3")
    assert "书30》" not in out
    # The store now writes what a fresh harvest of the site gives.
    assert dump(site, tmp_path) == fresh_harvest(site, tmp_path)


def test_failed_book_is_fetched_by_the_next_update(catalogue, tmp_path):
    site = catalogue.site
    site.route(site.download_path(29), Response(500))
    first = harvest(site, tmp_path)
    assert first.returncode == 8
    catalogue.serve()  # book 29 answers again
    site.server.requests.clear()
    update = harvest(site, tmp_path, ["--new"], output="update",
                     pages=[1, 8])
    assert update.returncode == 0, update.stderr
    # Book 29 and the books after it on its page were not read before.
    assert sorted(p for p in requested(site) if "id=" in p) == sorted(
        site.download_path(b) for b in (29, 28, 27))
    assert dump(site, tmp_path) == fresh_harvest(site, tmp_path)


def readme_command(comment):
    """The command README.md gives on the line after `comment`."""
    readme = pathlib.Path(__file__).resolve().parent.parent / "README.md"
    lines = readme.read_text().splitlines()
    return lines[lines.index(comment) + 1]


# Former bug: the README's query took the last books of a first harvest,
# first seen a little later than page 1's as the harvest went on, for the
# newest. The newest are those the latest updates found, then the books of
# the first harvest from the catalogue's front.
def test_readmes_newest_books_are_those_the_latest_updates_found(catalogue,
                                                                 tmp_path):
    site = catalogue.site
    last = site.server.routed("/page/8")

    def late(request):
        time.sleep(1.1)  # page 8 is first seen a second after page 1
        return last
    site.route("/page/8", late)
    assert harvest(site, tmp_path).returncode == 0
    for new in ([32, 31], [34, 33]):
        catalogue.add(new)
        update = harvest(site, tmp_path, ["--new"], output="update")
        assert update.returncode == 0, update.stderr
    query = readme_command("# The ten newest books: those of the latest "
                           "runs' finds, each run's in the site's order.")
    assert query.startswith("sqlite3 books.db ")
    shown = subprocess.run(["bash", "-c", query], cwd=tmp_path,
                           capture_output=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    newest = [row.split("|")[1:] for row in shown.stdout.decode().splitlines()]
    assert newest == [[str(b), "书%d" % b] for b in
                      [34, 33, 32, 31, 30, 29, 28, 27, 26, 25]]


# A run continued is one run: the books of a first harvest given up and
# continued are all its own. Each run keeps its row after its end; one
# given up by --restart ends unfinished.
def test_each_run_has_a_row_and_a_continued_run_is_one(catalogue, tmp_path):
    site = catalogue.site
    answers = {page: site.server.routed("/page/%d" % page) for page in (2, 4)}
    give_up = ["--max-failed-pages", "1"]
    site.route("/page/4", Response(500))
    assert harvest(site, tmp_path, give_up).returncode == 8
    site.route("/page/4", answers[4])
    assert harvest(site, tmp_path, give_up + ["-c"]).returncode == 0
    catalogue.add([31])
    assert harvest(site, tmp_path, ["--new"], output="update").returncode == 0
    site.route("/page/2", Response(500))
    assert harvest(site, tmp_path, give_up, output="again").returncode == 8
    site.route("/page/2", answers[2])
    assert harvest(site, tmp_path, ["--restart"],
                   output="again").returncode == 0
    with sqlite3.connect(tmp_path / "books.db") as db:
        runs = db.execute(
            "SELECT run_id, run_key, only_new, started <= ended, finished, "
            "resume IS NULL FROM runs ORDER BY run_id").fetchall()
        firsts = db.execute("SELECT first_run, count(*) FROM books GROUP BY "
                            "first_run ORDER BY first_run").fetchall()
    db.close()
    key = lambda name: os.path.realpath(tmp_path / name)
    assert runs == [(1, key("out"), 0, 1, 1, 1),
                    (2, key("update"), 1, 1, 1, 1),
                    (3, key("again"), 0, 1, 0, 1),
                    (4, key("again"), 0, 1, 1, 1)]
    assert firsts == [(1, 30), (2, 1)]


# The store keeps each link as the page wrote it, and as JSON Lines and CSV
# give it: the one a browser follows.
def test_store_keeps_each_link_also_as_a_browser_follows_it(direct_site,
                                                            tmp_path):
    links = {61: "https://ct.example/f/1?a=1&amp;b=2",
             62: "https://ct.example/f/2?x=&#x3C;&lt&quot;",
             63: "https://ct.example/f/3"}
    direct_site.listing(1, list(links))
    for book, link in links.items():
        direct_site.download(book, titles=["书%d》" % book], links=[link])
    result = harvest(direct_site, tmp_path, fmt="jsonl", pages=[1, 1])
    assert result.returncode == 0, result.stderr
    followed = {r["book_id"]: r["link"] for r in map(
        json.loads, (tmp_path / "out").read_text().splitlines())}
    assert followed["61"] == "https://ct.example/f/1?a=1&b=2"
    with sqlite3.connect(tmp_path / "books.db") as db:
        stored = dict((book, (link, url)) for book, link, url in db.execute(
            "SELECT book_id, link, url FROM records"))
    db.close()
    assert stored == {str(b): (links[b], followed[str(b)]) for b in links}


def start(args, cwd, env):
    return subprocess.Popen([booklist_bin()] + [str(a) for a in args],
                            cwd=cwd, env=clean_env(env),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


@pytest.mark.parametrize("parallel", ["1", "4"])
def test_killed_run_continued_equals_an_uninterrupted_one(catalogue, tmp_path,
                                                          parallel):
    site = catalogue.site
    for target, answer in site.server.routes():
        def delayed(request, answer=answer):
            time.sleep(0.003)
            return answer(request) if callable(answer) else answer
        site.route(target, delayed)
    whole_dir = tmp_path / "whole"
    whole_dir.mkdir()
    began = time.monotonic()
    whole = harvest(site, whole_dir, ["-j", parallel])
    took = time.monotonic() - began
    assert whole.returncode == 0, whole.stderr
    expected_out = (whole_dir / "out").read_bytes()
    expected_rows = store_rows(whole_dir)

    rng = random.Random(parallel)
    args = ["-s", site.root, "--retries", "0", "-j", parallel, "-o", "out",
            "--db", "books.db", "1"]
    for moment in range(8):
        work = tmp_path / ("run%d" % moment)
        work.mkdir()
        process = start(args, work, site.env())
        time.sleep(rng.uniform(0, took))
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
        time.sleep(0.1)
        if (work / "out.checkpoint").exists():
            again = run_cli(args + ["-c"], work, env=site.env())
        else:
            again = run_cli(args + ["--restart"], work, env=site.env())
        assert again.returncode == 0, (moment, again.stderr)
        assert (work / "out").read_bytes() == expected_out, moment
        assert store_rows(work) == expected_rows, moment


def test_store_behind_its_output_is_continued_from_the_store(catalogue, tmp_path):
    # A power loss may take the store's last commits while the output,
    # synced before each of them, keeps its pages: the store is then
    # behind the output and the checkpoint file. Played here by putting
    # back a copy of the store taken after page 1 once page 3 is done.
    site = catalogue.site
    whole_dir = tmp_path / "whole"
    whole_dir.mkdir()
    assert harvest(site, whole_dir).returncode == 0
    expected_out = (whole_dir / "out").read_bytes()
    expected_rows = store_rows(whole_dir)

    work = tmp_path / "work"
    work.mkdir()
    reached = {page: threading.Event() for page in (2, 4)}
    released = {page: threading.Event() for page in (2, 4)}
    for page in reached:
        answer = site.server.routed("/page/%d" % page)

        def held(request, answer=answer, page=page):
            reached[page].set()
            released[page].wait(30)
            return answer
        site.route("/page/%d" % page, held)
    args = ["-s", site.root, "--retries", "0", "-o", "out", "--db", "books.db", "1"]
    process = start(args, work, site.env())
    try:
        assert reached[2].wait(30)
        # Page 1 is committed and the run waits for page 2: no write is
        # under way, so the files are a consistent copy.
        kept = {name: (work / name).read_bytes() for name in ("books.db", "books.db-wal")}
        released[2].set()
        assert reached[4].wait(30)
    finally:
        process.send_signal(signal.SIGKILL)
        process.communicate(timeout=30)
        released[4].set()
    (work / "books.db-shm").unlink()
    for name, data in kept.items():
        (work / name).write_bytes(data)

    again = run_cli(args + ["-c"], work, env=site.env())
    assert again.returncode == 0, again.stderr
    assert (work / "out").read_bytes() == expected_out
    assert store_rows(work) == expected_rows
    # The whole run's, the held one's, and the continued run's.
    assert requested(site).count("/page/2") == 3


def test_run_with_a_store_goes_on_from_the_store_only(catalogue, tmp_path):
    # The store keeps the checkpoint after each page; the file beside the
    # output keeps the one its run started from, and says so. A run begun
    # without a store and continued with one moves its checkpoint there.
    site = catalogue.site
    expected = fresh_harvest(site, tmp_path)
    answers = {page: site.server.routed("/page/%d" % page) for page in (3, 5)}
    args = ["-s", site.root, "--retries", "0", "--max-failed-pages", "1",
            "-o", "out"]
    site.route("/page/3", Response(500))
    assert run_cli(args + ["1"], tmp_path, env=site.env()).returncode == 8
    site.route("/page/3", answers[3])
    site.route("/page/5", Response(500))
    with_store = args + ["--db", "books.db", "-c", "1"]
    assert run_cli(with_store, tmp_path, env=site.env()).returncode == 8
    checkpoint = json.loads((tmp_path / "out.checkpoint").read_text())
    assert (checkpoint["in_store"], checkpoint["next_page"]) == (True, 3)

    site.route("/page/5", answers[5])
    held = (tmp_path / "out").read_bytes()
    said = ("booklist: --continue: out.checkpoint says that its run keeps its "
            "checkpoint in a store")
    for extra, message in [
            ([], said + ": give the same --db as that run\n"),
            (["--db", "other.db"], said + ", and other.db holds none for out: "
             "give the same --db as that run\n")]:
        refused = run_cli(args + extra + ["-c", "1"], tmp_path, env=site.env())
        assert refused.returncode == 2
        assert refused.stderr.decode() == (
            message + "Try 'booklist --help' for more information.\n")
        assert (tmp_path / "out").read_bytes() == held

    done = run_cli(with_store, tmp_path, env=site.env())
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out").read_bytes() == expected
    assert not (tmp_path / "out.checkpoint").exists()
    # The books of pages 3 to 8 went into the store, in two parts.
    assert done.summary.startswith("36 records to out from 8 pages in T, 22 "
                                   "new books, no failures"), done.summary


def test_second_run_on_one_store_waits_then_gives_up(catalogue, tmp_path):
    site = catalogue.site
    site.route("/page/2", Response(action=STALL))
    first = start(["-s", site.root, "-o", "one", "--db", "books.db", "1"],
                  tmp_path, site.env())
    try:
        deadline = time.monotonic() + 20
        while "/page/2" not in requested(site):
            assert time.monotonic() < deadline
            time.sleep(0.02)
        began = time.monotonic()
        second = run_cli(["-s", site.root, "-o", "two", "--db", "books.db",
                          "--db-wait", "1", "1"], tmp_path, env=site.env())
        waited = time.monotonic() - began
    finally:
        first.kill()
        first.communicate()
    assert second.returncode == 3
    assert second.stderr.decode() == (
        "booklist: books.db is in use by process %d (another run writing to "
        "the same store; waited 1 s)\n" % first.pid)
    assert 0.9 <= waited < 10
    assert (tmp_path / "two").read_bytes() == b""


def damaged(path):
    path.write_bytes(b"SQLite format 3\0" + bytes(range(256)) * 64)


def foreign(path):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE notes (text TEXT)")
        db.execute("INSERT INTO notes VALUES ('mine')")


def newer(path):
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA application_id = %d" % 0x626b6c73)
        db.execute("PRAGMA user_version = 99")


@pytest.mark.parametrize("make,message", [
    (lambda p: p.write_bytes(b"not a database at all\n" * 100),
     "not an SQLite database"),
    (damaged, "books.db"),
    (foreign, "books.db"),
    (newer, "books.db"),
], ids=["not sqlite", "damaged", "foreign", "newer"])
def test_store_that_is_not_ours_is_refused_unchanged(catalogue, tmp_path, make,
                                                     message):
    site = catalogue.site
    store = tmp_path / "books.db"
    make(store)
    before = store.read_bytes()
    result = harvest(site, tmp_path)
    assert result.returncode == 3
    assert message in result.stderr.decode()
    assert store.read_bytes() == before
    assert requested(site) == []


def test_full_disk_fails_with_3_and_keeps_what_was_committed(catalogue,
                                                             tmp_path):
    site = catalogue.site
    assert harvest(site, tmp_path, pages=[1, 2]).returncode == 0
    books, records = store_rows(tmp_path)
    catalogue.add(list(range(100, 140)))

    def small_files():
        # No file may grow past what the store holds now: as a full disk.
        size = os.path.getsize(tmp_path / "books.db")
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    process = subprocess.Popen(
        [booklist_bin(), "-s", site.root, "-o", "-", "--db", "books.db",
         "--db-wait", "1", "1", "12"], cwd=tmp_path,
        env=clean_env(site.env()), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=small_files)
    _, err = process.communicate(timeout=60)
    assert process.returncode == 3, err
    assert b"books.db" in err
    # What the first run committed is all there, and the store still opens.
    after_books, after_records = store_rows(tmp_path)
    assert set(books) <= set(after_books)
    assert set(records) <= set(after_records)
    assert dump(site, tmp_path, output="after")


def read_only_run(args, cwd, env):
    """Runs the binary with `cwd` read-only: for root, which writes any file
    whatever its mode, in a mount namespace where it is mounted so."""
    if os.geteuid() != 0:
        os.chmod(cwd / "books.db", 0o444)
        os.chmod(cwd, 0o555)
        try:
            return run_cli(args, cwd, env=env)
        finally:
            os.chmod(cwd, 0o755)
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("cannot make a mount namespace here")
    script = ('mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && '
              'cd "$0" && exec "$@"')
    done = subprocess.run(
        ["unshare", "-m", "--propagation", "private", "sh", "-c", script,
         str(cwd), booklist_bin()] + args, cwd=cwd, env=clean_env(env),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done


def test_read_only_store_fails_with_3(catalogue, tmp_path):
    site = catalogue.site
    assert harvest(site, tmp_path, pages=[1, 1]).returncode == 0
    before = dump(site, tmp_path)
    result = read_only_run(["-s", site.root, "-o", "/dev/null", "--db",
                            "books.db", "1", "2"], tmp_path, site.env())
    assert result.returncode == 3, result.stderr
    assert b"books.db" in result.stderr
    assert dump(site, tmp_path) == before
