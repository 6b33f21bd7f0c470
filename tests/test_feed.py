"""--dump --format atom: the new books as an Atom feed, read by a feed
reader's parser (feedparser) and by a strict XML parser. Across updates
the feed shows each update's books first and a book keeps its id; --since
chooses the books by the day they were first seen; whatever the site
wrote leaves the feed well-formed."""

import sqlite3
import xml.etree.ElementTree as ET

import feedparser
import pytest

from support.booklist import run_cli
from support.http_server import Response
from test_store import Catalogue, harvest

ATOM = "{http://www.w3.org/2005/Atom}"


@pytest.fixture
def catalogue(direct_site):
    cat = Catalogue(direct_site, range(30, 0, -1))  # 30 books, 8 pages
    cat.serve()
    return cat


def dumped(site, tmp_path, fmt, *extra):
    result = run_cli(["-s", site.root, "--db", "books.db", "--dump",
                      "--format", fmt, "-o", "dumped"] + list(extra),
                     tmp_path, env=site.env())
    assert result.returncode == 0, result.stderr
    return (tmp_path / "dumped").read_bytes()


def read_feed(site, tmp_path, *extra):
    feed = feedparser.parse(dumped(site, tmp_path, "atom", *extra))
    assert not feed.bozo, feed.get("bozo_exception")
    return feed


def book_of(entry):
    return int(entry.id.rsplit("/", 1)[1])


def first_seen(tmp_path):
    with sqlite3.connect(tmp_path / "books.db") as db:
        return dict((int(b), s) for b, s in db.execute(
            "SELECT book_id, first_seen FROM books"))


def test_feed_shows_each_updates_books_first_under_stable_ids(catalogue,
                                                              tmp_path):
    site = catalogue.site
    assert harvest(site, tmp_path).returncode == 0
    first = read_feed(site, tmp_path)
    host = "127.0.0.1"
    assert first.feed.id == "tag:%s,2026:catalogue" % host
    assert first.feed.title == "New books of %s" % site.root
    # No update yet: every book is the first harvest's, in the site's order,
    # and the feed is as new as its latest book.
    assert [book_of(e) for e in first.entries] == list(range(30, 0, -1))
    seen = first_seen(tmp_path)
    assert first.feed.updated == max(seen.values()).replace(" ", "T") + "Z"

    # The update finds two books in the middle and one on the last page.
    catalogue.add([32, 31], at=10)
    catalogue.add([33], at=32)
    update = harvest(site, tmp_path, ["--new"], output="update",
                     pages=[1, 9])
    assert update.returncode == 0, update.stderr
    second = read_feed(site, tmp_path)
    assert [book_of(e) for e in second.entries] == (
        [32, 31, 33] + list(range(30, 0, -1)))
    # A book keeps its id from feed to feed.
    ids = {book_of(e): e.id for e in second.entries}
    assert {book_of(e): e.id for e in first.entries}.items() <= ids.items()
    assert ids[31] == "tag:%s,2026:book/31" % host
    seen = first_seen(tmp_path)
    with sqlite3.connect(tmp_path / "books.db") as db:
        ended, = db.execute("SELECT max(ended) FROM runs WHERE only_new = 1 "
                            "AND finished = 1").fetchone()
    assert second.feed.updated == ended.replace(" ", "T") + "Z"
    for entry in second.entries:
        book = book_of(entry)
        assert entry.updated == seen[book].replace(" ", "T") + "Z"
        assert entry.title == ("书%d / 续%d" % (book, book) if book % 5 == 0
                               else "书%d" % book)
        ways = entry.content[0].value
        if book % 3 == 0:
            assert "code <kbd>c%d</kbd>" % book in ways
        else:
            assert '<a href="https://ct.example/%d">' % book in ways


def test_since_keeps_the_books_first_seen_that_day_or_later(catalogue,
                                                            tmp_path):
    site = catalogue.site
    assert harvest(site, tmp_path).returncode == 0
    # The first harvest was a year ago.
    with sqlite3.connect(tmp_path / "books.db") as db:
        db.execute("UPDATE books SET first_seen = '2025-06-01 23:59:59'")
    catalogue.add([32, 31])
    assert harvest(site, tmp_path, ["--new"], output="update").returncode == 0

    assert [book_of(e) for e in read_feed(
        site, tmp_path, "--since", "2025-06-02").entries] == [32, 31]
    assert len(read_feed(site, tmp_path,
                         "--since", "2025-06-01").entries) == 32
    # Any format: the records of those books, numbered as in the whole dump.
    whole = dumped(site, tmp_path, "csv").decode().splitlines()
    since = dumped(site, tmp_path, "csv", "--since", "2025-06-02")
    assert since.decode().splitlines() == (
        [whole[0]] + [r for r in whole[1:]
                      if r.split(",")[-1] in ("31", "32")])


# Titles, links and codes that would break XML: the end of a CDATA
# section, markup, references, controls XML 1.0 forbids raw or as
# references, a noncharacter, bytes that are no UTF-8.
HOSTILE = {
    1: dict(titles=[b"a]]>b &lt;c&gt; &amp;amp; d\x01e&#1;f \xffg&#xFFFE;h\xe2\x80\xa8i"
                    b"\xe3\x80\x8b"],
            links=[b"https://ct.example/x?a=1&amp;b=]]>\x02\xfe"]),
    2: dict(titles=[b"&lt;/title&gt;&lt;entry&gt;\xe3\x80\x8b"],
            links=[b"javascript:alert(1)"]),
    3: dict(titles=[b"key\xe3\x80\x8b"], codes=[b"c]]>&lt;\x0b\xc0"],
            marker=True),
}


def test_hostile_texts_leave_a_well_formed_feed(direct_site, tmp_path):
    site = direct_site
    site.listing(1, list(HOSTILE))
    site.route("/page/2", Response(404))
    for book, page in HOSTILE.items():
        site.download(book, **page)
    assert harvest(site, tmp_path).returncode == 0
    text = dumped(site, tmp_path, "atom")

    root = ET.fromstring(text)
    assert root.tag == ATOM + "feed"
    entries = root.findall(ATOM + "entry")
    assert [e.findtext(ATOM + "id").rsplit("/", 1)[1]
            for e in entries] == ["1", "2", "3"]
    titles = [e.findtext(ATOM + "title") for e in entries]
    assert titles == ["a]]>b <c> &amp; d\ufffde\ufffdf \ufffdg\ufffdh\u2028i",
                      "</title><entry>", "key"]
    contents = [e.find(ATOM + "content") for e in entries]
    assert all(c.get("type") == "html" for c in contents)
    # The content is HTML that reads as the way: the link with its
    # references decoded, a javascript: address as text, the code.
    assert contents[0].text == (
        '<ul><li><a href="https://ct.example/x?a=1&amp;b=]]&gt;\ufffd\ufffd">'
        'https://ct.example/x?a=1&amp;b=]]&gt;\ufffd\ufffd</a></li></ul>')
    assert contents[1].text == "<ul><li>javascript:alert(1)</li></ul>"
    assert contents[2].text.endswith(
        " code <kbd>c]]&gt;&amp;lt;\ufffd\ufffd</kbd></li></ul>")

    feed = feedparser.parse(text)
    assert not feed.bozo, feed.get("bozo_exception")
    assert [e.title for e in feed.entries] == titles
