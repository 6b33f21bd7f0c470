"""The command line's exit status says what kind of failure a run met, in
wget's numbers: 4 the network, 5 a certificate, 6 the site refused (401,
403), 8 the site answered another error, 1 anything else; of several kinds
the lowest of 4 to 8 wins, 1 only alone. Each row is a site that fails in
one way (or two), with the status, the lines and the records it must
give."""

import re
import socket

import pytest

from support.booklist import run_cli
from support.http_server import FixtureServer, Response

LOGIN_ADVICE = (
    "booklist: the site refused the request, and may want a login: give one "
    "with -b FILE (cookies a browser exported, in the Netscape format), "
    "-b 'NAME=VALUE' or -H 'Cookie: NAME=VALUE'")
REFUSED = "Failed to connect to 127.0.0.1 port %d after N ms: Couldn't " \
          "connect to server"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def catalogue(site):
    """Page 1 names books 11 and 12, page 2 book 21."""
    site.listing(1, [11, 12])
    site.listing(2, [21])
    site.download(11, titles=["甲》"], links=["L1"])
    site.download(12, titles=["乙》"], links=["L2"])
    site.download(21, titles=["丁》"], links=["L4"])


def page_line(site, page, cause):
    return "booklist: page %d: Get %s/page/%d: %s" % (page, site.root, page,
                                                     cause)


def book_line(site, page, book, cause, url=None):
    return "booklist: page %d, book %d: Get %s: %s (rest of page %d " \
           "skipped)" % (page, book, url or site.root + site.download_path(book),
                         cause, page)


def nothing_listening(site, port):
    site.root = "http://127.0.0.1:%d" % port


def wrong_name(site, pki, stack, port):
    # A server whose certificate names another host than the address.
    server = stack(FixtureServer(tls=pki.leaf(["127.0.0.2"])))
    site.root = server.url()


def moved_to_nowhere(site, port):
    # Book 21's download page moved to a port where nothing listens.
    site.route(site.download_path(21), Response(
        302, headers=[("Location", "http://127.0.0.1:%d/21" % port)]))


ALL_RECORDS = "1.《甲》\nL1\n2.《乙》\nL2\n3.《丁》\nL4\n"

# name: (provoke(site, pki, stack, port), args, status, lines(site, port),
# records)
ROWS = {
    "nothing listening": (
        lambda site, pki, stack, port: nothing_listening(site, port),
        ["1", "2"], 4,
        lambda site, port: [page_line(site, 1, REFUSED % port),
                            page_line(site, 2, REFUSED % port)],
        ""),
    "certificate for another name": (
        wrong_name, ["1", "1"], 5,
        lambda site, port: [page_line(
            site, 1, "x509: certificate is valid for 127.0.0.2, not "
            "127.0.0.1")],
        ""),
    "403": (
        lambda site, pki, stack, port: site.route("/page/1", Response(403)),
        ["1", "2"], 6,
        lambda site, port: [page_line(site, 1, "403 Forbidden"),
                            LOGIN_ADVICE],
        "1.《丁》\nL4\n"),
    # Advised once a run, not once a page.
    "401 on a download page, 403 on a listing page": (
        lambda site, pki, stack, port: (
            site.route(site.download_path(12), Response(401)),
            site.route("/page/2", Response(403))),
        ["1", "2"], 6,
        lambda site, port: [
            book_line(site, 1, 12, "401 Unauthorized"), LOGIN_ADVICE,
            page_line(site, 2, "403 Forbidden")],
        "1.《甲》\nL1\n"),
    "500": (
        lambda site, pki, stack, port: site.route("/page/1", Response(500)),
        ["1", "2"], 8,
        lambda site, port: [page_line(site, 1, "500 Internal Server Error")],
        "1.《丁》\nL4\n"),
    "403 and 500": (
        lambda site, pki, stack, port: (
            site.route("/page/2", Response(403)),
            site.route(site.download_path(12), Response(500))),
        ["1", "2"], 6,
        lambda site, port: [
            book_line(site, 1, 12, "500 Internal Server Error"),
            page_line(site, 2, "403 Forbidden"), LOGIN_ADVICE],
        "1.《甲》\nL1\n"),
    "404 page and a book moved to nowhere": (
        lambda site, pki, stack, port: (
            site.route(site.download_path(12), Response(404)),
            moved_to_nowhere(site, port)),
        ["1", "2"], 4,
        lambda site, port: [
            book_line(site, 1, 12, "404 Not Found"),
            book_line(site, 2, 21, REFUSED % port,
                      url="http://127.0.0.1:%d/21" % port)],
        "1.《甲》\nL1\n"),
    # A response the run cannot use is of no kind of its own: 1, and only
    # while nothing else failed.
    "body in a coding not decoded": (
        lambda site, pki, stack, port: site.route(
            site.download_path(12),
            Response(body=b"x", headers=[("Content-Encoding", "br")])),
        ["1", "2"], 1,
        lambda site, port: [book_line(
            site, 1, 12, 'unsupported Content-Encoding "br"')],
        "1.《甲》\nL1\n2.《丁》\nL4\n"),
    "body in a coding not decoded, then 500": (
        lambda site, pki, stack, port: (
            site.route(site.download_path(12), Response(
                body=b"x", headers=[("Content-Encoding", "br")])),
            site.route("/page/2", Response(500))),
        ["1", "2"], 8,
        lambda site, port: [
            book_line(site, 1, 12, 'unsupported Content-Encoding "br"'),
            page_line(site, 2, "500 Internal Server Error")],
        "1.《甲》\nL1\n"),
    # Giving up on a site that refuses every page says how to log in, not
    # to try again with --continue, which would be refused the same.
    "every page after the catalogue refused": (
        lambda site, pki, stack, port: site.server.default(Response(403)),
        ["--max-failed-pages", "2", "1"], 6,
        lambda site, port: [
            page_line(site, 3, "403 Forbidden"), LOGIN_ADVICE,
            page_line(site, 4, "403 Forbidden"),
            "booklist: gave up after 2 listing pages in a row failed (pages 3 "
            "to 4); the site refused them, and may want a login: give one "
            "with -b FILE (cookies a browser exported, in the Netscape "
            "format), -b 'NAME=VALUE' or -H 'Cookie: NAME=VALUE'"],
        ALL_RECORDS),
    "clean run": (
        lambda site, pki, stack, port: None, ["1", "2"], 0,
        lambda site, port: [], ALL_RECORDS),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_exit_status_names_the_kind_of_failure(direct_site, pki, tmp_path,
                                               name):
    provoke, args, status, lines, records = ROWS[name]
    catalogue(direct_site)
    port = closed_port()
    servers = []

    def stack(server):
        servers.append(server)
        return server.__enter__()

    try:
        provoke(direct_site, pki, stack, port)
        # Without robots.txt, whose warning a fault of the network or the
        # certificate would add: the pages' statuses are the subject.
        result = run_cli(["--no-robots", "-s", direct_site.root, "--retries",
                          "0"] + args, tmp_path, env=direct_site.env(),
                         timeout=60)
    finally:
        for server in servers:
            server.__exit__(None, None, None)
    messages = re.sub(r"after \d+ ms", "after N ms", result.messages.decode())
    assert (result.returncode, messages, result.book_list.decode()) == (
        status, "".join(line + "\n" for line in lines(direct_site, port)),
        records)
