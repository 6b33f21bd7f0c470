"""Sites that fail or deceive, seen from the command line: a run gives up
on a site whose listing pages keep failing instead of walking on for ever,
the names in a certificate never reach the terminal raw, and a site named
by an internationalized host is harvested under its ASCII form."""

import json
import re
import socket

import pytest

from support.booklist import CataloguePages, run_cli
from support.http_server import (CLOSE_WITHOUT_ANSWER, PLAIN_HTTP_400,
                                 FixtureServer, HelloAnswer, Response)
from support.proxies import ConnectProxy

GIVE_UP = ("booklist: gave up after %d listing pages in a row failed (pages "
           "%d to %d)")
TRY_AGAIN = "; to try them again, run the same command with --continue"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Former bug: without LAST, a site with nothing listening was crawled page
# after page, thousands of them, and the run never ended.
@pytest.mark.parametrize("output", ["out", "-"])
def test_nothing_listening_ends_the_run(tmp_path, output):
    root = "http://127.0.0.1:%d" % closed_port()
    # Without robots.txt, whose warning is not the subject.
    result = run_cli(["--no-robots", "-s", root, "--retries", "0", "-o",
                      output, "1"], tmp_path, timeout=30)
    assert result.returncode == 4  # a failure of the network
    lines = result.messages.decode().splitlines()
    assert len(lines) == 6
    for page, line in enumerate(lines[:5], 1):
        assert re.fullmatch(r"booklist: page %d: Get %s/page/%d: .*" %
                            (page, re.escape(root), page), line), line
    assert lines[5] == GIVE_UP % (5, 1, 5) + (TRY_AGAIN if output == "out"
                                              else "")
    if output == "out":
        checkpoint = json.loads((tmp_path / "out.checkpoint").read_text())
        assert checkpoint["next_page"] == 1
        assert checkpoint["failures"] == 0
        assert checkpoint["failed_pages"] == []


def test_failing_range_is_not_hammered(direct_site, tmp_path):
    direct_site.server.default(Response(500))
    result = run_cli(["-s", direct_site.root, "--retries", "0",
                      "--max-failed-pages", "3", "-o", "out", "1", "100"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 8  # the site answered an error
    assert direct_site.requested_paths() == ["/robots.txt", "/page/1",
                                             "/page/2", "/page/3"]
    assert result.messages.decode().splitlines()[-1] == \
        GIVE_UP % (3, 1, 3) + TRY_AGAIN
    assert result.summary == ("0 records to out from 3 pages in T, 3 "
                              "failures; listing pages that failed: 1 to 3")


def test_max_failed_pages_0_never_gives_up(direct_site, tmp_path):
    direct_site.server.default(Response(500))
    result = run_cli(["-s", direct_site.root, "--retries", "0",
                      "--max-failed-pages", "0", "-o", "out", "1", "7"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 8
    assert direct_site.requested_paths() == ["/robots.txt"] + [
        "/page/%d" % page for page in range(1, 8)]
    assert "gave up" not in result.stderr.decode()


def test_continue_tries_the_streak_again_and_names_earlier_failures(
        direct_site, tmp_path):
    pages = CataloguePages(direct_site.root)
    for page in range(1, 7):
        pages.listing(page, [page * 10])
        pages.download(page * 10, titles=["书%d》" % page],
                       links=["https://ct.example/%d" % page])
    for target, response in pages.routes.items():
        direct_site.route(target, response)
    # Page 2 fails for good, pages 4 and 5 only in the first part.
    direct_site.route("/page/2", Response(500))
    for page in (4, 5):
        direct_site.route("/page/%d" % page,
                          [Response(500), pages.routes["/page/%d" % page]])
    args = ["-s", direct_site.root, "--retries", "0", "--max-failed-pages",
            "2", "-o", "out", "1", "6"]

    first = run_cli(args, tmp_path, env=direct_site.env())
    assert first.returncode == 8
    assert first.messages.decode().splitlines()[-1] == \
        GIVE_UP % (2, 4, 5) + TRY_AGAIN
    assert first.summary == ("2 records to out from 5 pages in T, 3 "
                             "failures; listing pages that failed: 2, 4 to 5")
    checkpoint = json.loads((tmp_path / "out.checkpoint").read_text())
    assert checkpoint["next_page"] == 4
    assert checkpoint["failed_pages"] == [[2, 2]]
    assert checkpoint["failures"] == 1

    again = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    # Counted over the whole run: the earlier part's failure is named, and
    # its kind gives the status.
    assert again.returncode == 8
    assert again.messages == b""
    assert again.summary == ("5 records to out from 6 pages in T, 1 "
                             "failure; listing pages that failed: 2")
    assert (tmp_path / "out").read_bytes() == "".join(
        "%d.《书%d》\nhttps://ct.example/%d\n" % (n, p, p)
        for n, p in enumerate((1, 3, 4, 5, 6), 1)).encode()
    assert not (tmp_path / "out.checkpoint").exists()


# Former bug: a site whose listing pages answered but whose download pages
# all failed was crawled page after page, thousands of them, without LAST:
# only failed listing pages counted. A page that gave no record because a
# download page failed counts too; one with a record before it does not.
@pytest.mark.parametrize("parallel", ["1", "3"])
def test_failing_download_pages_end_the_run(direct_site, tmp_path, parallel):
    pages = CataloguePages(direct_site.root)
    for page in range(1, 7):
        pages.listing(page, [page * 10])
        pages.download(page * 10, titles=["书%d》" % page],
                       links=["https://ct.example/%d" % page])
    pages.route("/page/7", Response(404))
    for target, response in pages.routes.items():
        direct_site.route(target, response)
    # Book 30 fails on page 3 after book 31 gave its record: not a failed
    # page. From page 4 on every download page fails.
    pages.listing(3, [31, 30])
    pages.download(31, titles=["书31》"], links=["https://ct.example/31"])
    direct_site.route("/page/3", pages.routes["/page/3"])
    direct_site.route(pages.download_path(31),
                      pages.routes[pages.download_path(31)])
    for book in (30, 40, 50, 60):
        direct_site.route(pages.download_path(book), Response(500))
    args = ["-s", direct_site.root, "--retries", "0", "--max-failed-pages",
            "2", "-j", parallel, "-o", "out", "1"]

    first = run_cli(args, tmp_path, env=direct_site.env())
    assert first.returncode == 8
    assert first.messages.decode() == "".join(
        "booklist: page %d, book %d: Get %s%s: 500 Internal Server Error "
        "(rest of page %d skipped)\n" % (page, book, direct_site.root,
                                         pages.download_path(book), page)
        for page, book in ((3, 30), (4, 40), (5, 50))) + \
        GIVE_UP % (2, 4, 5) + TRY_AGAIN + "\n"
    assert first.summary == (
        "3 records to out from 5 pages in T, 3 failures; download pages "
        "that failed: 30, 40, 50")
    checkpoint = json.loads((tmp_path / "out.checkpoint").read_text())
    assert (checkpoint["next_page"], checkpoint["next_number"],
            checkpoint["failures"], checkpoint["failed_books"],
            checkpoint["records"], checkpoint["books"]) == (
                4, 4, 1, ["30"], 3, 4)

    # The streak is tried again, and counted once.
    for book in (40, 50, 60):
        direct_site.route(pages.download_path(book),
                          pages.routes[pages.download_path(book)])
    again = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert again.returncode == 8
    assert again.messages == b"booklist: page 7: end of the catalogue\n"
    assert again.summary == (
        "6 records to out from 6 pages in T, 1 failure; download pages "
        "that failed: 30")
    assert (tmp_path / "out").read_bytes() == "".join(
        "%d.《书%d》\nhttps://ct.example/%d\n" % (n, p, p)
        for n, p in enumerate((1, 2, 31, 4, 5, 6), 1)).encode()
    assert not (tmp_path / "out.checkpoint").exists()


# Former bug: the names of a certificate that does not fit the host were
# printed raw, so a certificate could retitle the window and clear the
# screen of whoever ran the harvest.
def test_certificate_names_are_escaped(pki, tmp_path):
    cert = pki.leaf(["evil\x1b]0;owned\x07.example"])
    with FixtureServer(tls=cert) as server, \
            ConnectProxy(target=lambda host, port: server.address) as proxy:
        # Without robots.txt: its warning would name them first.
        result = run_cli(["--no-robots", "-s", "https://books.example",
                          "--retries", "0", "1", "1"], tmp_path,
                         env={"HTTPS_PROXY": proxy.url(),
                              "SSL_CERT_FILE": pki.ca_file})
    assert result.returncode == 5
    assert result.messages.decode() == (
        "booklist: page 1: Get https://books.example/page/1: x509: "
        "certificate is valid for evil%1B]0;owned%07.example, not "
        "books.example\n")


# Former bug: a host that is not ASCII was taken as written, so no request
# could reach it and no link of its pages matched.
def test_internationalized_host_is_harvested_under_its_ascii_form(
        pki, tmp_path):
    ascii_root = "https://xn--bcher-kva.example"
    pages = CataloguePages(ascii_root)
    pages.listing(1, [7])
    pages.download(7, titles=["三体》"], links=["https://ct.example/7"])
    with FixtureServer(tls=pki.leaf(["xn--bcher-kva.example"])) as server, \
            ConnectProxy(target=lambda host, port: server.address) as proxy:
        for target, response in pages.routes.items():
            server.route(target, response)
        result = run_cli(["-s", "https://BÜCHER.example/", "1", "1"], tmp_path,
                         env={"HTTPS_PROXY": proxy.url(),
                              "SSL_CERT_FILE": pki.ca_file})
        hosts = {r.header("Host") for r in server.requests}
    assert (result.returncode, result.messages) == (0, b"")
    assert result.book_list == "1.《三体》\nhttps://ct.example/7\n".encode()
    assert hosts == {"xn--bcher-kva.example"}


# A site named with the scheme its server does not speak says which to try:
# an https site that answers in plain HTTP, an http site whose server speaks
# TLS (it closes on a plain request without a word, so the run asks it for
# a handshake, once). A plain server that closes so is not taken for one.
@pytest.mark.parametrize("server, scheme, cause", [
    (lambda pki: HelloAnswer(PLAIN_HTTP_400), "https",
     r"OpenSSL/[\d.]+: error:\w+:SSL routines::wrong version number \(the "
     r"server answers in plain HTTP: try http://127\.0\.0\.1:{port}\)"),
    (lambda pki: FixtureServer(tls=pki.leaf(["127.0.0.1"])), "http",
     r"EOF \(the server speaks HTTPS: try https://127\.0\.0\.1:{port}\)"),
    (lambda pki: closing_server(), "http", r"EOF"),
], ids=["https-to-plain", "http-to-tls", "plain-closes"])
def test_other_scheme_is_named(pki, tmp_path, server, scheme, cause):
    with server(pki) as s:
        root = "%s://127.0.0.1:%d" % (scheme, s.port)
        # Without robots.txt, which fails so too: the pages' lines are the
        # subject.
        result = run_cli(["--no-robots", "-s", root, "--retries", "0", "1",
                          "2"], tmp_path,
                         env={"SSL_CERT_FILE": pki.ca_file}, timeout=30)
        connections = s.connections
    assert result.returncode == 4
    lines = result.messages.decode().splitlines()
    assert len(lines) == 2
    for page, line in enumerate(lines, 1):
        assert re.fullmatch(r"booklist: page %d: Get %s/page/%d: %s" % (
            page, re.escape(root), page, cause.format(port=s.port)), line), line
    # Two requests; for an http site that closed, one handshake more, asked
    # once a run and not once a page.
    assert connections == (3 if scheme == "http" else 2)


def closing_server():
    server = FixtureServer()
    server.default(Response(action=CLOSE_WITHOUT_ANSWER))
    return server
