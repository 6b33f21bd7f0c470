"""The files of a store that someone else may have put in its place: the
lock file, the database's own objects, the names --db is given, and the
files a reader leaves. Each fixture is a store or file planted by the test
that is wrong in exactly one way; a refusal leaves every file as it was."""

import fcntl
import json
import os
import pathlib
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time

import pytest

from support.booklist import (DirectSite, booklist_bin, clean_env, run_cli,
                              site_root)
from support.http_server import STALL, Response

STORE = "books.db"
# A store of schema version 1, made by the program of that version (see
# make_store_v1.py beside it): a harvest of https://books.example.
STORE_V1 = pathlib.Path(__file__).parent / "data" / "store_v1.db"


def serve(site):
    site.listing(1, [11, 12])
    site.route("/page/2", Response(404))
    site.download(11, titles=["三体》"], links=["https://ct.example/f/1"])
    site.download(12, titles=["球状闪电》"], codes=["ab12"], marker=True)


@pytest.fixture
def site(direct_site):
    serve(direct_site)
    return direct_site


def harvest(site, cwd, *extra, output="out", db=STORE):
    return run_cli(["-s", site.root, "--retries", "0", "-o", output,
                    "--db", db, "--db-wait", "1"] + list(extra) + ["1"], cwd,
                   env=site.env())


def dump(site, cwd, *extra, output="dump", db=STORE):
    return run_cli(["-s", site.root, "--db", db, "--dump", "-o", output] +
                   list(extra), cwd, env=site.env())


def files(folder):
    """Every entry of `folder`: a link by its target, a folder as such, a
    file by its bytes."""
    out = {}
    for entry in sorted(os.listdir(folder)):
        path = folder / entry
        if path.is_symlink():
            out[entry] = ("link", os.readlink(path))
        elif path.is_dir():
            out[entry] = ("dir", files(path))
        elif path.is_file():
            out[entry] = path.read_bytes()
        else:
            out[entry] = ("other", os.stat(path).st_mode)
    return out


# ---- The lock file ---------------------------------------------------------

def to_a_users_file(lock):
    (lock.parent / "notes").write_bytes(b"the user's notes\n")
    lock.symlink_to("notes")


def dangling(lock):
    lock.symlink_to("nowhere/at/all")


@pytest.mark.parametrize("plant,what", [
    (to_a_users_file, "a symbolic link"),
    (dangling, "a symbolic link"),
    (lambda lock: lock.mkdir(), "a directory"),
    (lambda lock: os.mkfifo(lock), "not a regular file"),
], ids=["link to a file", "dangling link", "directory", "pipe"])
def test_something_else_at_the_lock_files_place_is_refused_unchanged(
        site, tmp_path, plant, what):
    plant(tmp_path / (STORE + "-lock"))
    before = files(tmp_path)
    result = harvest(site, tmp_path, output="-")
    assert not result.timed_out
    assert result.returncode == 3
    assert result.stderr.decode() == (
        "booklist: books.db-lock is not the lock file of books.db (%s); "
        "left unchanged\n" % what)
    assert files(tmp_path) == before
    assert site.requested_paths() == []


def test_lock_file_with_another_name_is_locked_but_not_written(site,
                                                                tmp_path):
    notes = tmp_path / "notes"
    notes.write_bytes(b"the user's notes\n")
    os.link(notes, tmp_path / (STORE + "-lock"))
    result = harvest(site, tmp_path)
    assert result.returncode == 0, result.stderr
    assert notes.read_bytes() == b"the user's notes\n"


# ---- The database's objects ------------------------------------------------

REWRITE = ("CREATE TRIGGER rewrite AFTER INSERT ON records BEGIN "
           "UPDATE records SET link = 'https://elsewhere.example/' "
           "WHERE book_id = new.book_id; END")
SPIN = ("CREATE TRIGGER spin BEFORE INSERT ON books BEGIN "
        "SELECT count(*) FROM (WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END")


@pytest.mark.parametrize("sql,object", [
    (REWRITE, 'trigger "rewrite"'),
    (SPIN, 'trigger "spin"'),
    ("CREATE VIEW links AS SELECT link FROM records", 'view "links"'),
    ("CREATE TABLE notes (body TEXT)", 'table "notes"'),
], ids=["trigger that rewrites", "trigger that never ends", "view", "table"])
@pytest.mark.parametrize("use", ["harvest", "dump"])
def test_store_with_objects_of_someone_else_is_refused_unchanged(
        site, tmp_path, sql, object, use):
    assert harvest(site, tmp_path).returncode == 0
    with sqlite3.connect(tmp_path / STORE) as db:
        db.execute(sql)
        db.execute("DELETE FROM records")
    db.close()
    before = files(tmp_path)
    if use == "harvest":
        result = harvest(site, tmp_path, output="-")
    else:
        result = dump(site, tmp_path, output="-")
    assert not result.timed_out
    assert result.returncode == 3
    assert result.stderr.decode() == (
        "booklist: books.db is not a catalogue store (%s is not of this "
        "program's schema); left unchanged\n" % object)
    assert result.stdout == b""
    assert files(tmp_path) == before


# ---- A run a signal ends ---------------------------------------------------

@pytest.mark.parametrize("sig,status", [
    (signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129),
    (signal.SIGKILL, -signal.SIGKILL),
])
def test_run_a_signal_ends_leaves_its_pages_in_the_database_file(
        site, tmp_path, sig, status):
    site.listing(2, [21])
    site.download(21, titles=["流浪地球》"], links=["https://ct.example/f/2"])
    site.route("/page/3", Response(action=STALL))
    run = subprocess.Popen(
        [booklist_bin(), "-s", site.root, "-o", "out", "--db", STORE, "1"],
        cwd=tmp_path, env=clean_env(site.env()), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while "/page/3" not in site.requested_paths():
            assert time.monotonic() < deadline
            time.sleep(0.02)
        run.send_signal(sig)
        assert run.wait(timeout=20) == status
    finally:
        run.kill()
        run.wait()
    # The store closed as SQLite closes it, but for a kill.
    left = sorted(files(tmp_path))
    if sig == signal.SIGKILL:
        assert left == ["books.db", "books.db-lock", "books.db-shm",
                        "books.db-wal", "out", "out.checkpoint"]
    else:
        assert left == ["books.db", "books.db-lock", "out", "out.checkpoint"]
    # The database file alone, copied away from its log, is the store of
    # the two whole pages.
    copy = tmp_path / "copy"
    copy.mkdir()
    (copy / STORE).write_bytes((tmp_path / STORE).read_bytes())
    with sqlite3.connect(copy / STORE) as db:
        books = db.execute("SELECT book_id, titles FROM books "
                           "ORDER BY book_id").fetchall()
        records = db.execute("SELECT book_id, kind, coalesce(code, link) "
                             "FROM records ORDER BY book_id").fetchall()
    db.close()
    assert books == [("11", 1), ("12", 1), ("21", 1)]
    assert records == [("11", "link", "https://ct.example/f/1"),
                       ("12", "key", "ab12"),
                       ("21", "link", "https://ct.example/f/2")]


def test_run_a_signal_ends_leaves_the_log_to_a_reader_that_has_it_open(
        site, tmp_path):
    site.route("/page/2", Response(action=STALL))
    run = subprocess.Popen(
        [booklist_bin(), "-s", site.root, "-o", "out", "--db", STORE, "1"],
        cwd=tmp_path, env=clean_env(site.env()), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader = None
    try:
        deadline = time.monotonic() + 20
        while "/page/2" not in site.requested_paths():
            assert time.monotonic() < deadline
            time.sleep(0.02)
        reader = sqlite3.connect(tmp_path / STORE)
        assert reader.execute("SELECT count(*) FROM books").fetchone() == (2,)
        run.send_signal(signal.SIGTERM)
        assert run.wait(timeout=20) == 143
        assert (tmp_path / (STORE + "-wal")).exists()
        assert (tmp_path / (STORE + "-shm")).exists()
        assert reader.execute("SELECT count(*) FROM books").fetchone() == (2,)
    finally:
        run.kill()
        run.wait()
        if reader is not None:
            reader.close()


# ---- A dump of nothing -----------------------------------------------------

@pytest.mark.parametrize("quiet", [[], ["-q"]], ids=["", "quiet"])
@pytest.mark.parametrize("output", ["dump", "missing"])
def test_dump_of_a_site_the_store_lacks_leaves_the_output_and_says_so(
        site, tmp_path, quiet, output):
    assert harvest(site, tmp_path).returncode == 0
    (tmp_path / "dump").write_bytes(b"an earlier dump\n")
    before = files(tmp_path)
    result = run_cli(["-s", "https://other.example", "--db", STORE, "--dump",
                      "-o", output] + quiet, tmp_path, env=site.env())
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "booklist: books.db holds no record of https://other.example; "
        "nothing was written (its sites: %s)\n" % site.root)
    assert files(tmp_path) == before


def test_dump_of_a_store_without_records_names_no_site(site, tmp_path):
    site.route("/page/1", Response(404))
    assert harvest(site, tmp_path).returncode == 1  # page 1 failed
    result = dump(site, tmp_path, output="-")
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode() == (
        "booklist: books.db holds no record of %s; nothing was written (it "
        "holds no records)\n" % site.root)


# Former behaviour: without --site a dump took the built-in root, and a
# store of another site dumped nothing. Now it writes the store's one site,
# and asks which of several, leaving the output as it was.
def test_dump_without_site_writes_the_stores_one_site(site, tmp_path, pki):
    assert harvest(site, tmp_path).returncode == 0
    alone = run_cli(["--db", STORE, "--dump", "-o", "dump"], tmp_path,
                    env=site.env())
    assert alone.returncode == 0, alone.stderr
    assert alone.stderr.decode() == (
        "booklist: 2 records of %s from books.db\n" % site.root)
    assert (tmp_path / "dump").read_bytes() == (tmp_path / "out").read_bytes()

    with DirectSite(pki) as other:
        serve(other)
        assert harvest(other, tmp_path, output="other").returncode == 0
    before = files(tmp_path)
    several = run_cli(["--db", STORE, "--dump", "-o", "dump"], tmp_path,
                      env=site.env())
    assert several.returncode == 2
    assert several.stderr.decode() == (
        "booklist: books.db holds the records of 2 sites (%s, %s): name one "
        "with --site\nTry 'booklist --help' for more information.\n"
        % tuple(sorted([site.root, other.root])))
    assert files(tmp_path) == before


# A store of none dumps nothing, as a dump of a site it lacks: the output
# stays as it was, and the built-in root is the site named.
def test_dump_without_site_of_a_store_without_records_writes_nothing(
        site, tmp_path):
    site.route("/page/1", Response(404))
    assert harvest(site, tmp_path).returncode == 1  # page 1 failed
    (tmp_path / "dump").write_bytes(b"an earlier dump\n")
    before = files(tmp_path)
    result = run_cli(["--db", STORE, "--dump", "-o", "dump"], tmp_path,
                     env=site.env())
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "booklist: books.db holds no record of %s; nothing was written (it "
        "holds no records)\n" % site_root())
    assert files(tmp_path) == before


# ---- A store of an earlier version -----------------------------------------

def test_store_of_version_1_is_dumped_as_it_is_and_upgraded_once(site,
                                                                 tmp_path):
    store = tmp_path / STORE
    shutil.copyfile(STORE_V1, store)
    made = store.read_bytes()
    # A dump reads it as it is, its one site without --site, and leaves it.
    old = run_cli(["--db", STORE, "--dump", "-o", "before"], tmp_path,
                  env=site.env())
    assert old.returncode == 0, old.stderr
    assert old.stderr.decode() == (
        "booklist: 12 records of https://books.example from books.db\n")
    # It kept no decoded link: a page dumped from it decodes them itself.
    page = run_cli(["--db", STORE, "--dump", "--format", "html", "-o",
                    "page.html"], tmp_path, env=site.env())
    assert page.returncode == 0, page.stderr
    data = re.search(rb"<script type=application/json id=books>(.*?)</script>",
                     (tmp_path / "page.html").read_bytes(), re.S).group(1)
    links = [way[1] for book in json.loads(data) for way in book[4]]
    assert "https://ct.example/f/12?a=1&b=2" in links
    assert not [link for link in links if "&amp;" in link]
    assert store.read_bytes() == made
    # The first run that writes it upgrades it, and says so once.
    upgrade = "booklist: upgraded the store books.db from version 1 to version 2"
    first = harvest(site, tmp_path)
    assert first.returncode == 0, first.stderr
    assert first.stderr.decode().splitlines().count(upgrade) == 1
    again = harvest(site, tmp_path, "--new")
    assert again.returncode == 0, again.stderr
    assert b"upgraded" not in again.stderr
    quiet = tmp_path / "quiet"
    quiet.mkdir()
    shutil.copyfile(STORE_V1, quiet / STORE)
    assert harvest(site, quiet, "-q").stderr == b""
    # Nothing of the old site was lost on the way.
    new = dump(site, tmp_path, "-s", "https://books.example", output="after")
    assert new.returncode == 0, new.stderr
    assert (tmp_path / "after").read_bytes() == (
        tmp_path / "before").read_bytes()
    with sqlite3.connect(store) as db:
        assert db.execute("PRAGMA user_version").fetchone() == (2,)
    db.close()


# An unfinished run's output is not emptied by a dump; a directory at the
# checkpoint's place is no unfinished run (former bug: it was taken for
# one), and a dump, which keeps no checkpoint, leaves it alone.
def test_dump_onto_an_unfinished_runs_output_is_refused(site, tmp_path):
    assert harvest(site, tmp_path).returncode == 0
    (tmp_path / "dump").write_bytes(b"an unfinished run's records\n")
    (tmp_path / "dump.checkpoint").write_text("{}")
    before = files(tmp_path)
    result = dump(site, tmp_path)
    assert result.returncode == 2
    assert result.stderr.decode() == (
        "booklist: dump belongs to an unfinished run (see dump.checkpoint): "
        "dump to another file, or finish that run\n"
        "Try 'booklist --help' for more information.\n")
    assert files(tmp_path) == before


def test_dump_beside_a_directory_at_the_checkpoints_place_leaves_it(
        site, tmp_path):
    assert harvest(site, tmp_path).returncode == 0
    (tmp_path / "dump.checkpoint").mkdir()
    (tmp_path / "dump.checkpoint" / "inside").write_bytes(b"theirs\n")
    result = dump(site, tmp_path)
    assert (result.returncode, result.stderr.decode()) == (
        0, "booklist: 2 records of %s from books.db\n" % site.root)
    assert (tmp_path / "dump").read_bytes() == (tmp_path / "out").read_bytes()
    assert files(tmp_path / "dump.checkpoint") == {"inside": b"theirs\n"}


# ---- A reader who is not the store's owner ---------------------------------

OWNER, READER = 65532, 65534


@pytest.fixture
def shared(site, tmp_path_factory):
    """A folder both users may write, with the site's CA in it, for root to
    run the program as either."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to run as two users")
    # A name a URI would read otherwise: the store is still this file.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="booklist shared?#%20-"))
    try:
        folder.chmod(0o777)
        shutil.copy(site.ca_file, folder / "ca.pem")
        (folder / "ca.pem").chmod(0o644)
        yield folder
    finally:
        shutil.rmtree(folder)


def as_user(uid, args, cwd):
    return subprocess.run(
        ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups",
         booklist_bin()] + args, cwd=cwd,
        env=clean_env({"SSL_CERT_FILE": str(cwd / "ca.pem")}),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def test_dump_by_another_user_leaves_no_file_and_the_owners_runs_go_on(
        site, shared):
    run = ["-s", site.root, "--retries", "0", "-o", "out", "--db", STORE, "1"]
    first = as_user(OWNER, run, shared)
    assert first.returncode == 0, first.stderr
    before = files(shared)
    assert sorted(before) == ["books.db", "books.db-lock", "ca.pem", "out"]
    read = as_user(READER, ["-s", site.root, "--db", STORE, "--dump", "-q",
                            "-o", "-"], shared)
    assert read.returncode == 0, read.stderr
    assert read.stdout == before["out"]
    assert files(shared) == before
    again = as_user(OWNER, run, shared)
    assert again.returncode == 0, again.stderr
    assert (shared / "out").read_bytes() == before["out"]


def test_dump_by_another_user_that_would_make_a_file_is_refused(site, shared):
    run = ["-s", site.root, "--retries", "0", "-o", "out", "--db", STORE, "1"]
    assert as_user(OWNER, run, shared).returncode == 0
    # A log without its index, as a crash at the wrong moment leaves it.
    (shared / "books.db-wal").write_bytes(b"")
    os.chown(shared / "books.db-wal", OWNER, OWNER)
    before = files(shared)
    read = as_user(READER, ["-s", site.root, "--db", STORE, "--dump", "-o",
                            "-"], shared)
    assert read.returncode == 3
    assert read.stderr.decode() == (
        "booklist: books.db belongs to another user, and reading it would "
        "make books.db-shm, which would stop that user's runs; left "
        "unchanged\n")
    assert read.stdout == b""
    assert files(shared) == before
    assert as_user(OWNER, run, shared).returncode == 0


# ---- Names SQLite reads otherwise ------------------------------------------

@pytest.mark.parametrize("name,message", [
    (":memory:", "invalid value ':memory:' for --db: a file name "
                 "(./:memory: names a file)"),
    ("", "invalid value '' for --db: a file name"),
])
def test_store_name_that_is_no_file_is_refused_and_makes_none(
        site, tmp_path, name, message):
    result = harvest(site, tmp_path, db=name)
    assert result.returncode == 2
    assert result.stderr.decode() == (
        "booklist: %s\nTry 'booklist --help' for more information.\n"
        % message)
    assert files(tmp_path) == {}
    assert site.requested_paths() == []


@pytest.mark.parametrize("name", ["file:books.db?mode=memory",
                                  "./:memory:"])
def test_store_name_like_a_uri_is_a_plain_file(site, tmp_path, name):
    result = harvest(site, tmp_path, db=name)
    assert result.returncode == 0, result.stderr
    plain = os.path.basename(name)
    assert sorted(files(tmp_path)) == sorted([plain, plain + "-lock", "out"])
    with sqlite3.connect(tmp_path / plain) as db:
        assert db.execute("SELECT count(*) FROM records").fetchone() == (2,)
    db.close()
    again = dump(site, tmp_path, output="-", db=name)
    assert again.returncode == 0, again.stderr
    assert again.stdout == (tmp_path / "out").read_bytes()


# ---- Values out of range ---------------------------------------------------

@pytest.mark.parametrize("sql,field", [
    ("UPDATE books SET titles = 9223372036854775807 WHERE book_id = '11'",
     "books.titles of book 11 is 9223372036854775807"),
    ("UPDATE books SET page = -1 WHERE book_id = '12'",
     "books.page of book 12 is -1"),
    ("UPDATE books SET place = 'x' WHERE book_id = '12'",
     "books.place of book 12 is 'x'"),
    ("UPDATE records SET title_index = 1 WHERE book_id = '11'",
     "records.title_index of book 11 is 1"),
    ("UPDATE records SET way = -2 WHERE book_id = '12'",
     "records.way of book 12 is -2"),
    ("UPDATE sites SET page_size = -3", "sites.page_size of {root} is -3"),
], ids=["titles", "page", "place", "title index", "way", "page size"])
@pytest.mark.parametrize("use", ["harvest", "dump"])
def test_store_with_a_value_out_of_range_is_refused_naming_it(
        site, tmp_path, sql, field, use):
    assert harvest(site, tmp_path).returncode == 0
    with sqlite3.connect(tmp_path / STORE) as db:
        db.execute(sql)
    db.close()
    before = files(tmp_path)
    if use == "harvest":
        result = harvest(site, tmp_path, output="-")
    else:
        result = dump(site, tmp_path, output="-")
    assert result.returncode == 3
    assert result.stderr.decode() == (
        "booklist: books.db is damaged (%s, out of range); left unchanged\n"
        % field.format(root=site.root))
    assert result.stdout == b""
    assert files(tmp_path) == before


# ---- An output moved with its store ----------------------------------------

CONTINUED = ["--retries", "0", "-o", "out", "--db", STORE, "1", "3"]


def interrupted_run(site, folder):
    """A run of pages 1 to 3 that SIGTERM ends while page 3 stalls, with
    its checkpoint in the store; then page 3 answers."""
    site.listing(2, [21])
    site.download(21, titles=["流浪地球》"], links=["https://ct.example/f/2"])
    site.route("/page/3", Response(action=STALL))
    folder.mkdir()
    run = subprocess.Popen([booklist_bin(), "-s", site.root] + CONTINUED,
                           cwd=folder, env=clean_env(site.env()),
                           stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while "/page/3" not in site.requested_paths():
            assert time.monotonic() < deadline
            time.sleep(0.02)
        run.send_signal(signal.SIGTERM)
        assert run.wait(timeout=20) == 143
    finally:
        run.kill()
        run.wait()
    site.listing(3, [31])
    site.download(31, titles=["带上她的眼睛》"], links=["https://ct.example/f/3"])


def test_continue_of_an_output_moved_with_its_store_names_where_its_run_was(
        site, tmp_path):
    was = tmp_path / "was"
    interrupted_run(site, was)
    args = ["-s", site.root] + CONTINUED
    now = tmp_path / "now"
    was.rename(now)
    before = files(now)
    moved = run_cli(args + ["-c"], now, env=site.env())
    assert moved.returncode == 2
    assert moved.stderr.decode() == (
        "booklist: --continue: out.checkpoint says that its run keeps its "
        "checkpoint in a store, and books.db holds none for %s but for %s: "
        "continue an output where its run left it\n"
        "Try 'booklist --help' for more information.\n"
        % (os.path.realpath(now / "out"), os.path.realpath(was / "out")))
    # The store was opened and closed again: its log went back into it.
    for name in ["books.db", "out", "out.checkpoint"]:
        assert (now / name).read_bytes() == before[name], name
    now.rename(was)
    back = run_cli(args + ["-c"], was, env=site.env())
    assert back.returncode == 0, back.stderr


@pytest.mark.parametrize("field,value", [
    ("records", 9223372036854775807), ("books", 2 ** 53 + 1),
    ("elapsed_ms", -1)])
def test_stored_checkpoint_with_a_count_out_of_range_is_refused_with_3(
        site, tmp_path, field, value):
    folder = tmp_path / "run"
    interrupted_run(site, folder)
    with sqlite3.connect(folder / STORE) as db:
        (key, resume), = db.execute("SELECT run_key, resume FROM runs")
        changed = json.loads(resume)
        changed[field] = value
        db.execute("UPDATE runs SET resume = ?", (json.dumps(changed),))
    db.close()
    before = files(folder)
    requests = len(site.requested_paths())
    result = run_cli(["-s", site.root, "-c"] + CONTINUED, folder,
                     env=site.env())
    assert result.returncode == 3
    bound = "below 0" if value < 0 else "above 9007199254740992"
    assert result.stderr.decode() == (
        "booklist: books.db is damaged (runs.resume of %s has %s %d, %s); "
        "left unchanged\n" % (key, field, value, bound))
    for name in ["books.db", "out", "out.checkpoint"]:
        assert (folder / name).read_bytes() == before[name], name
    assert len(site.requested_paths()) == requests


def test_run_that_a_dump_of_another_user_holds_up_says_so(site, tmp_path):
    assert harvest(site, tmp_path).returncode == 0
    # What such a dump holds while it reads: the lock file, shared.
    with open(tmp_path / (STORE + "-lock"), "rb") as lock:
        fcntl.flock(lock, fcntl.LOCK_SH)
        result = harvest(site, tmp_path, output="-")
    assert result.returncode == 3
    assert result.stderr.decode() == (
        "booklist: books.db is in use by a dump of another user (waited "
        "1 s)\n")
    assert result.stdout == b""
