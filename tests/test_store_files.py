"""The files of a store that someone else may have put in its place: the
lock file, the database's own objects, the names --db is given, and the
files a reader leaves. Each fixture is a store or file planted by the test
that is wrong in exactly one way; a refusal leaves every file as it was."""

import os
import sqlite3

import pytest

from support.booklist import run_cli
from support.http_server import Response

STORE = "books.db"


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
