"""Parallel harvesting (-j): the same records and failure lines as one
request at a time, with the requests in flight bounded, on one HTTP/2
connection or at most N HTTP/1.1 connections."""

import threading
import time

import pytest

from support.booklist import CataloguePages, DirectSite, run_cli
from support.h2_server import H2Response, H2Server
from support.http_server import Response


def catalogue(site, pages=3, books=5):
    for page in range(1, pages + 1):
        ids = [page * 10 + n for n in range(books)]
        site.listing(page, ids)
        for book_id in ids:
            if book_id % 3 == 0:
                site.download(book_id, titles=["钥%d》" % book_id],
                              codes=["c%d" % book_id], marker=True)
            else:
                site.download(book_id, titles=["书%d》" % book_id,
                                               "又\n%d》" % book_id],
                              links=["https://ct.example/%d" % book_id])


def slowly(site, target, response, seconds):
    """Answers `target` with `response` after `seconds`, so that the books
    after it are answered first."""
    def answer(request):
        time.sleep(seconds)
        return response
    site.route(target, answer)


# Each scenario runs at -j 1 and -j 4; records, lines and status must agree,
# and the status is the scenario's.
SCENARIOS = {
    "whole catalogue": (0, lambda s: None),
    # Books 23 and 24 are in flight, or answered, when 22 fails.
    "failing book mid-page": (8, lambda s: slowly(
        s, s.download_path(22), Response(500), 0.3)),
    "listing page fails": (8, lambda s: s.route("/page/2", Response(503))),
    "book 404": (8, lambda s: s.route(s.download_path(12), Response(404))),
    "cut body": (4, lambda s: s.route(s.download_path(31), Response(
        body=b"y" * 400, cut_after=200))),
    "redirect loop": (1, lambda s: s.route(s.download_path(13), Response(
        302, headers=[("Location", s.download_path(13))]))),
    "no record": (0, lambda s: s.download(14, titles=["空》"])),
}


@pytest.mark.parametrize("fmt", ["text", "jsonl"])
@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_parallel_gives_what_one_at_a_time_gives(direct_site, tmp_path,
                                                 scenario, fmt):
    catalogue(direct_site)
    status, provoke = SCENARIOS[scenario]
    provoke(direct_site)
    runs = {}
    for parallel in ("1", "4"):
        runs[parallel] = run_cli(
            ["-s", direct_site.root, "--retries", "0", "--format", fmt, "-j",
             parallel, "-o", "-", "1", "3"], tmp_path, env=direct_site.env())
    one, four = runs["1"], runs["4"]
    assert one.stdout and one.stdout == four.stdout
    assert one.messages == four.messages
    assert one.summary == four.summary
    assert one.returncode == four.returncode == status


def test_http11_server_gets_at_most_n_connections(direct_site, tmp_path):
    catalogue(direct_site, pages=2, books=8)
    lock = threading.Lock()
    state = {"now": 0, "most": 0}
    for target, handler in direct_site.server.routes():
        def counted(request, handler=handler):
            with lock:
                state["now"] += 1
                state["most"] = max(state["most"], state["now"])
            time.sleep(0.05)
            with lock:
                state["now"] -= 1
            return handler
        direct_site.route(target, counted)
    result = run_cli(["-s", direct_site.root, "-j", "3", "1", "2"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0, result.stderr
    ids = [page * 10 + n for page in (1, 2) for n in range(8)]
    assert result.book_list.count("《".encode()) == sum(
        1 if book_id % 3 == 0 else 2 for book_id in ids)
    assert 2 <= state["most"] <= 3
    assert direct_site.server.connections <= 3


def test_http2_uses_one_connection_and_at_most_n_streams(pki, tmp_path):
    with H2Server(tls=pki.leaf(["127.0.0.1"])) as server:
        root = server.url("")
        pages = CataloguePages(root)
        catalogue(pages, pages=2, books=8)
        for target, response in pages.routes.items():
            server.route(target, H2Response(body=response.body, delay=0.05))
        env = {"SSL_CERT_FILE": pki.ca_file}
        result = run_cli(["-s", root, "-j", "4", "1", "2"], tmp_path, env=env)
        assert result.returncode == 0, result.stderr
        parallel_records = result.book_list
        assert server.connections == 1
        assert set(server.protocols.values()) == {"h2"}
        assert 2 <= server.most_open <= 4
        one = run_cli(["-s", root, "1", "2"], tmp_path, env=env)
        assert one.book_list == parallel_records


def test_failed_book_cancels_the_books_fetched_ahead_at_once(direct_site,
                                                             tmp_path):
    """Book 11 fails while book 10, which the harvest needs first, is still
    on its way. The books after 11 that are under way ahead of it are
    abandoned right then: their connections close before book 10 is
    answered. Records and lines are those of one request at a time."""
    catalogue(direct_site, pages=2, books=8)
    direct_site.route(direct_site.download_path(11), Response(500))
    args = ["-s", direct_site.root, "--retries", "0", "-o", "-", "1", "2"]
    one = run_cli(["-j", "1", *args], tmp_path, env=direct_site.env())
    assert b"rest of page 1 skipped" in one.stderr

    events = []
    lock = threading.Lock()
    book_ten = direct_site.server.routed(direct_site.download_path(10))

    def late(request):
        # Answers once every book asked for after 11 is abandoned; bounded,
        # so that a client that keeps them still gets its answer, last.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with lock:
                held = [e for e in events if e.endswith("asked")]
                gone = [e for e in events if e.endswith("closed")]
                if held and len(gone) == len(held):
                    break
            time.sleep(0.01)
        with lock:
            events.append("10 answered")
        return book_ten

    def held(request):
        # Sends nothing; notes when the client closes the connection.
        book = request.target.rsplit("=", 1)[1]
        with lock:
            events.append(book + " asked")
        request.sock.settimeout(10)
        try:
            while request.sock.recv(4096):
                pass
        except OSError:
            pass
        with lock:
            events.append(book + " closed")
        return None

    def fails_once_twelve_is_asked(request):
        # Book 11 fails only once book 12 is under way: had the client
        # abandoned 12 before the server read its request, there would be
        # no abandoned book to see closed (and 10 would wait its 10 s).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with lock:
                if "12 asked" in events:
                    break
            time.sleep(0.01)
        return Response(500)

    direct_site.route(direct_site.download_path(10), late)
    direct_site.route(direct_site.download_path(11), fails_once_twelve_is_asked)
    for book_id in range(12, 18):
        direct_site.route(direct_site.download_path(book_id), held)
    four = run_cli(["-j", "4", *args], tmp_path, env=direct_site.env())
    assert (four.stdout, four.stderr, four.returncode) == (
        one.stdout, one.stderr, one.returncode)
    answered = events.index("10 answered")
    asked = [e.split()[0] for e in events if e.endswith("asked")]
    closed = [e.split()[0] for e in events[:answered] if e.endswith("closed")]
    assert "12" in asked
    assert sorted(closed) == sorted(asked), events
