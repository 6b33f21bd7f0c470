"""The README's daily cron line, as written there, run as cron runs it
(PATH=/usr/bin:/bin, no terminal, no standard input) over simulated days
against a catalogue that gains books: a first day against an empty store,
a day with new books, a day killed in the middle, a day when the site
refuses every request, a day without network, and a normal day. The store
ends as a fresh harvest gives it, and every book reaches exactly one
finished day's output."""

import json
import os
import pathlib
import re
import signal
import subprocess
import threading

from support.booklist import booklist_bin
from support.http_server import Response
from test_store import Catalogue, dump, fresh_harvest

README = pathlib.Path(os.environ.get("BOOKLIST_SOURCE_DIR") or
                      pathlib.Path(__file__).resolve().parents[1]) / "README.md"
README_ROOT = "https://ebooks.example.org"
README_PROGRAM = "/usr/bin/booklist"
# What the line writes anew after each day that ended well.
DOCUMENTS = ("books.html", "books.atom")


def cron_line():
    """The README's crontab line: five time fields, then the command."""
    lines = [line for line in README.read_text().splitlines()
             if re.match(r"^[0-9*,/-]+( [0-9*,/-]+){4} ", line)]
    assert len(lines) == 1, lines
    return lines[0].split(" ", 5)[5]


def as_cron_runs(command):
    """What cron hands the shell: an unescaped '%' ends the command (the
    rest would be its input, which the README's line has none of) and
    '\\%' is a '%' (crontab(5))."""
    out = ""
    at = 0
    while at < len(command):
        if command.startswith("\\%", at):
            out += "%"
            at += 2
        elif command[at] == "%":
            break
        else:
            out += command[at]
            at += 1
    return out


class Cron:
    """Runs the README's line as cron would, for the test's site, program
    and home."""

    def __init__(self, site, home):
        line = cron_line()
        assert README_PROGRAM in line and README_ROOT in line, line
        self.command = as_cron_runs(line.replace(
            README_PROGRAM, booklist_bin()).replace(README_ROOT, site.root))
        self.home = home
        self.books = home / "books"
        self.books.mkdir()
        self.env = {"PATH": "/usr/bin:/bin", "HOME": str(home),
                    "SHELL": "/bin/sh", "LOGNAME": "cron",
                    # The site's CA, which the machine would trust.
                    "SSL_CERT_FILE": site.ca_file}
        self.env.update({k: v for k, v in os.environ.items()
                         if k.endswith("SAN_OPTIONS")})

    def start(self):
        return subprocess.Popen(
            ["/bin/sh", "-c", self.command], cwd=self.home, env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, start_new_session=True)

    def day(self):
        """One day's run: its exit status, the output it left, and what it
        said on standard error."""
        process = self.start()
        out, err = process.communicate(timeout=120)
        return process.returncode, self.output(), err

    def output(self):
        written = [p for p in self.books.iterdir()
                   if not p.name.endswith(".checkpoint") and
                   p.name not in ("books.db",) + DOCUMENTS and
                   not p.name.startswith("books.db-")]
        assert len(written) <= 1, written
        return written[0].read_bytes() if written else b""


def book_ids(output):
    return set(int(n) for n in re.findall(r"《(?:书|续)(\d+)》",
                                          output.decode()))


def test_readme_cron_line_survives_any_bad_day(direct_site, tmp_path):
    site = direct_site
    catalogue = Catalogue(site, range(30, 0, -1))
    catalogue.serve()
    cron = Cron(site, tmp_path)
    delivered = {}  # day -> the books of its output, for the days that finished

    # The first day fills the empty store with the whole catalogue.
    status, output, err = cron.day()
    assert status == 0, err
    delivered["first"] = book_ids(output)
    assert delivered["first"] == set(range(1, 31))

    # Three new books.
    catalogue.add([33, 32, 31])
    status, output, err = cron.day()
    assert status == 0, err
    delivered["three new"] = book_ids(output)
    assert delivered["three new"] == {31, 32, 33}

    # Twelve new books, and the run killed while it waits for the second
    # listing page: the first page's books are in the store by then.
    catalogue.add(list(range(45, 33, -1)))
    asked = threading.Event()
    release = threading.Event()
    page_two = site.server.routed("/page/2")

    def stalled(request):
        asked.set()
        release.wait(30)
        return page_two
    site.route("/page/2", stalled)
    process = cron.start()
    try:
        assert asked.wait(60), "page 2 was never asked for"
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate(timeout=30)
    finally:
        release.set()
    assert process.returncode == -signal.SIGKILL

    # A day when the site answers 403 to everything, as with an expired
    # login, and one when the network is down.
    # A wrapper tells the one from the other by the exit status.
    for target, _ in site.server.routes():
        site.route(target, Response(403))
    status, _, err = cron.day()
    assert status == 6, err
    catalogue.serve()
    with site.server.refusing():
        status, _, err = cron.day()
    assert status == 4, err

    # A normal day, with two more new books.
    catalogue.add([47, 46])
    status, output, err = cron.day()
    assert status == 0, err
    delivered["normal"] = book_ids(output)
    # The books the killed day stored are written again, with the rest.
    assert delivered["normal"] == set(range(34, 48))

    assert dump(site, cron.books) == fresh_harvest(site, tmp_path)
    # The last day's page and feed are the store's, the page's new books
    # those of that day.
    page = (cron.books / "books.html").read_bytes()
    assert page == dump(site, cron.books, "html", "check.html")
    books = json.loads(re.search(
        rb"<script type=application/json id=books>(.*?)</script>", page,
        re.S).group(1))
    assert len(books) == 47
    assert sum(book[1] for book in books) == len(delivered["normal"])
    assert (cron.books / "books.atom").read_bytes() == dump(
        site, cron.books, "atom", "check.atom")
    # Each book in exactly one finished day's output.
    days = list(delivered.values())
    assert set().union(*days) == set(range(1, 48))
    assert sum(len(day) for day in days) == 47, delivered
