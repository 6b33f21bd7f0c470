"""The page fetcher against fixture servers on 127.0.0.1.

fetch_probe fetches each address on its command line in one process, so
several fetches share the client and its connections. Every test runs over
both HTTP clients: the sequential one (httpGet) and the parallel engine,
given one address after the other so that a server meets both in the same
order, or all at once where a test asks for it. They share the reading of
a transfer, so each must give the same outcome. Each test
provokes one behaviour or one fault and compares the returned body, the
error text and what the server received, byte for byte; where it matters,
also the status, the Retry-After value and whether a failure is transient.
"""

import dataclasses
import itertools
import os
import pathlib
import re
import socket
import subprocess
import time

import pytest

from support.booklist import clean_env
from support.http_server import (CLOSE_WITHOUT_ANSWER, PLAIN_HTTP_400, STALL,
                                 FixtureServer, HelloAnswer, Response,
                                 gzip_bytes, tls_only)
from support.pki import Pki

PROBE_TIMEOUT = 60  # seconds for one fetch_probe run
PAGE = b"<html><body>final page \x00\xff</body></html>\n"


def program_version():
    cmake = pathlib.Path(__file__).resolve().parents[1] / "CMakeLists.txt"
    return re.search(r"project\(booklist VERSION (\S+)",
                     cmake.read_text()).group(1)


@dataclasses.dataclass
class Outcome:
    body: bytes
    err: str | None  # None for success
    # The rest of what the fetch returned, which comparisons leave out.
    status: int = dataclasses.field(default=0, compare=False)
    retry_after: str = dataclasses.field(default="", compare=False)
    transient: bool = dataclasses.field(default=False, compare=False)
    undecoded_coding: str = dataclasses.field(default="", compare=False)


def read_meta(path):
    """(status, Retry-After value, transient, undecoded coding) from
    fetch_probe's .meta file."""
    fields = dict(line.split(" ", 1) for line in
                  path.read_text().split("\n") if line)
    return (int(fields["status"]), fields["retry-after"],
            fields["transient"] == "1", fields["undecoded-coding"])


CLIENTS = ["sequential", "parallel"]


def client_flags(client, at_once=False):
    """fetch_probe's flags for `client`: none for httpGet; for the parallel
    engine two in flight, given the addresses in turn unless `at_once`."""
    if client == "sequential":
        return []
    return ["--parallel", "2", *([] if at_once else ["--in-turn", "1"])]


@pytest.fixture(params=CLIENTS)
def client(request):
    """The HTTP client a test's fetches go through."""
    return request.param


@pytest.fixture
def fetch(pki, tmp_path, client):
    """fetch(*urls, flags=(), ca_file=pki.ca_file, at_once=False) ->
    [Outcome] of one fetch_probe run through `client`, in a clean
    environment without proxy variables. With at_once, the parallel engine
    has every address in flight together (two at a time)."""
    probe = os.environ.get("FETCH_PROBE")
    if not probe:
        pytest.skip("FETCH_PROBE is not set: run through ctest, or export "
                    "FETCH_PROBE=<build dir>/fetch_probe")
    runs = itertools.count()

    def run(*urls, flags=(), ca_file=None, at_once=False):
        flags = [*client_flags(client, at_once), *flags]
        out = tmp_path / ("run%d" % next(runs))
        out.mkdir()
        env = clean_env({"SSL_CERT_FILE": ca_file or pki.ca_file})
        done = subprocess.run([probe, *flags, str(out), *urls], env=env,
                              capture_output=True, timeout=PROBE_TIMEOUT)
        # A sanitizer report or a crash shows here.
        assert (done.returncode, done.stderr) == (0, b"")
        outcomes = []
        for i in range(len(urls)):
            err = out / ("%d.err" % i)
            outcomes.append(Outcome(
                (out / ("%d.body" % i)).read_bytes(),
                err.read_bytes().decode() if err.exists() else None,
                *read_meta(out / ("%d.meta" % i))))
        assert done.stdout.decode() == "".join(
            "%d %s\n" % (i, "ok" if o.err is None else "err")
            for i, o in enumerate(outcomes))
        return outcomes

    return run


def stop(server):
    server.close()
    if server.errors:
        pytest.fail("a server handler raised:\n" + "\n".join(server.errors))


@pytest.fixture
def server(pki):
    """An HTTPS server whose certificate names 127.0.0.1 and localhost."""
    s = FixtureServer(tls=pki.leaf(["127.0.0.1", "localhost"]))
    yield s
    stop(s)


@pytest.fixture
def plain():
    """A plain HTTP server."""
    s = FixtureServer()
    yield s
    stop(s)


@pytest.fixture(params=["https", "http"])
def origin(request, pki):
    """A server of each scheme, for faults that TLS could hide or change."""
    tls = pki.leaf(["127.0.0.1"]) if request.param == "https" else None
    s = FixtureServer(tls=tls)
    yield s
    stop(s)


def targets(server):
    return [r.target for r in server.requests]


# Redirects: the program's own loop.

@pytest.mark.parametrize("status, location, followed", [
    (301, True, True),
    (302, True, True),
    (303, True, True),
    (307, True, True),
    (308, True, True),
    # Nothing to follow: the redirect itself is the final response.
    (307, False, False),
    (308, False, False),
    # Not redirects, whatever Location says.
    (300, True, False),
    (305, True, False),
    (200, True, False),
])
def test_redirect_statuses(fetch, server, status, location, followed):
    headers = {"Location": "/final"} if location else {}
    # The redirect's own body must be drained, not added to the page, and
    # must leave the connection fit to carry the next request.
    server.route("/start", Response(status, headers=headers, body=b"moved"))
    server.route("/final", Response(body=PAGE))
    [got] = fetch(server.url("/start"))
    assert got == Outcome(PAGE if followed else b"moved", None)
    assert targets(server) == (["/start", "/final"] if followed else ["/start"])
    assert {r.method for r in server.requests} == {"GET"}
    assert server.connections == 1


@pytest.mark.parametrize("redirect", [
    # A body too long to drain is dropped with its connection.
    Response(302, headers={"Location": "/final"}, body=b"m" * (1 << 20)),
    # A body that breaks off: the head was all the redirect needed.
    Response(302, headers={"Location": "/final"}, body=b"moved" * 100,
             cut_after=200),
    Response(302, headers={"Location": "/final"}, body=b"moved" * 100,
             chunked=True, cut_after=200),
], ids=["long", "cut-short", "chunked-cut-short"])
def test_redirect_body_is_no_obstacle(fetch, server, redirect):
    server.route("/start", redirect)
    server.route("/final", Response(body=PAGE))
    [got] = fetch(server.url("/start"))
    assert got == Outcome(PAGE, None)
    assert targets(server) == ["/start", "/final"]


@pytest.fixture
def redirect_chain(server):
    """/r0 redirects to /r1, /r1 to /r2 and so on; each Location is relative
    and carries a fragment, so "as received" differs from the address."""
    def chain(hops):
        for i in range(hops):
            server.route("/r%d" % i, Response(
                302, headers={"Location": "./r%d#hop" % (i + 1)}))
        server.route("/r%d" % hops, Response(body=PAGE))
        return server.url("/r0")
    return chain


def test_nine_redirects_are_followed(fetch, server, redirect_chain):
    [got] = fetch(redirect_chain(9))
    assert got == Outcome(PAGE, None)
    assert targets(server) == ["/r%d" % i for i in range(10)]


def test_tenth_redirect_ends_the_fetch(fetch, server, redirect_chain):
    # The error names the tenth Location exactly as the server sent it.
    [got] = fetch(redirect_chain(10))
    assert got == Outcome(b"", "Get ./r10#hop: stopped after 10 redirects")
    # The last response was the tenth redirect; another try loops again.
    assert (got.status, got.transient) == (302, False)
    assert targets(server) == ["/r%d" % i for i in range(10)]


@pytest.mark.parametrize("status", [301, 302, 303])
def test_redirect_without_location(fetch, server, status):
    # The second hop lacks Location: the error names that hop's address.
    server.route("/start", Response(302, headers={"Location": "next"}))
    server.route("/next", Response(status, body=b"moved"))
    [got] = fetch(server.url("/start"))
    assert got == Outcome(b"", "Get %s: %d response missing Location header"
                          % (server.url("/next"), status))
    assert (got.status, got.transient) == (status, False)


@pytest.mark.parametrize("location, cause", [
    ("http://a b/", 'invalid character " " in host name'),
    ("https://h:x/", 'invalid port ":x" after host'),
    ("/a%zz", 'invalid URL escape "%zz"'),
    ("http://[::1/", "invalid IPv6 address"),
    # Quotes in the value are escaped in the text.
    ('http://a"b/', 'invalid character "\\"" in host name'),
])
def test_unparsable_location(fetch, server, location, cause):
    server.route("/start", Response(302, headers={"Location": location}))
    server.default(Response(body=PAGE))
    [got] = fetch(server.url("/start"))
    quoted = '"%s"' % location.replace("\\", "\\\\").replace('"', '\\"')
    assert got == Outcome(b"", "Get %s: failed to parse Location header %s: %s"
                          % (server.url("/start"), quoted, cause))
    assert not got.transient
    assert targets(server) == ["/start"]


@pytest.mark.parametrize("location, received", [
    # Resolved from the raw value as a browser would: dot segments go, the
    # space is escaped, the escape's letter case stays, the fragment drops.
    ("../c d/%7e?q=1#frag", "/a/c%20d/%7e?q=1"),
    ("?y=2#", "/a/b/x?y=2"),
    ("./y#frag", "/a/b/y"),
    ("//localhost:{port}/z#f", "/z"),
    ("https://LOCALHOST:{port}/Up/./x", "/Up/x"),
])
def test_relative_location_is_resolved(fetch, server, location, received):
    location = location.format(port=server.port)
    server.route("/a/b/x", Response(301, headers={"Location": location}))
    server.default(Response(body=PAGE))
    [got] = fetch(server.url("/a/b/x"))
    assert got == Outcome(PAGE, None)
    assert targets(server) == ["/a/b/x", received]
    host = "localhost" if "localhost" in location.lower() else "127.0.0.1"
    assert server.requests[1].header("Host") == "%s:%d" % (host, server.port)


@pytest.mark.parametrize("first, second, referred", [
    ("https", "https", True),
    ("https", "http", False),  # no Referer leaves https for http
    ("http", "https", True),
    ("http", "http", True),
])
def test_referer_on_redirects(fetch, server, plain, first, second, referred):
    by_scheme = {"https": server, "http": plain}
    start, end = by_scheme[first], by_scheme[second]
    end.route("/end", Response(body=PAGE))
    start.route("/start?a=1", Response(302, headers={"Location": end.url("/end")}))
    # User information in the address must not reach the Referer.
    url = start.url("/start?a=1").replace("://", "://user:secret@")
    [got] = fetch(url)
    assert got == Outcome(PAGE, None)
    requests = start.requests + (end.requests if end is not start else [])
    assert [r.target for r in requests] == ["/start?a=1", "/end"]
    assert requests[0].header("Referer") is None
    expected = start.url("/start?a=1") if referred else None
    assert requests[1].header("Referer") == expected
    # Formerly the credentials went out as Authorization on both requests.
    assert [r.header("Authorization") for r in requests] == [None, None]


# What the site receives.

def test_request_fields(fetch, server):
    # The second fetch follows a redirect, so it sends a Referer; the third
    # must not carry it over, not even as an empty field.
    paths = ["/a/../b?x=%7e", "/hop", "/%7E/./c//d?q=a%2fb&r=#frag", "/last"]
    server.route("/hop", Response(302, headers={"Location": "/landed"}))
    server.default(Response(body=PAGE))
    got = fetch(*(server.url(p) for p in paths))
    assert got == [Outcome(PAGE, None)] * len(paths)
    assert targets(server) == ["/a/../b?x=%7e", "/hop", "/landed",
                               "/%7E/./c//d?q=a%2fb&r=", "/last"]
    for r in server.requests:
        assert (r.method, r.version) == ("GET", "HTTP/1.1")
        names = sorted(name for name, _ in r.headers)
        if r.target == "/landed":
            assert names == ["Accept-Encoding", "Host", "Referer", "User-Agent"]
        else:
            assert names == ["Accept-Encoding", "Host", "User-Agent"], r
        assert r.header("Host") == "127.0.0.1:%d" % server.port
        assert r.header("User-Agent") == "booklist/" + program_version()
        assert r.header("Accept-Encoding") == "gzip"


# Bodies and content decoding.

TEXT = b"".join(b"line %05d of the page\n" % i for i in range(3000))
GZ = gzip_bytes(TEXT)
# First deflate byte with block type 3, which does not exist.
GZ_BAD_BLOCK = GZ[:10] + bytes([GZ[10] | 0x06]) + GZ[11:]
GZ_BAD_CRC = GZ[:-8] + bytes([GZ[-8] ^ 0xFF]) + GZ[-7:]


def close_delimited(body, headers=b""):
    """A response without Content-Length or chunking: the close ends it."""
    return Response(raw=b"HTTP/1.1 200 OK\r\n" + headers + b"\r\n" + body,
                    close=True)


def abandon(data):
    """Sends `data` and closes the TCP connection at once, without a TLS
    close_notify, as a server that crashes or drops its socket does."""
    def handler(request):
        request.sock.sendall(data)
        socket.socket.close(request.sock)
    return handler


@pytest.mark.parametrize("response, body, err", [
    (Response(body=TEXT, gzip=True), TEXT, None),
    (Response(body=gzip_bytes(TEXT, members=2),
              headers={"Content-Encoding": "gzip"}), TEXT, None),
    (Response(body=TEXT, gzip=True, chunks=[1, 9, 4096]), TEXT, None),
    (close_delimited(GZ, b"Content-Encoding: gzip\r\n"), TEXT, None),
    (Response(body=gzip_bytes(b""), headers={"Content-Encoding": "gzip"}),
     b"", None),
    # Other codings reach the caller as sent.
    (Response(body=GZ, headers={"Content-Encoding": "deflate"}), GZ, None),
    # Formerly success with an empty text: a body declared gzip that is not.
    (Response(body=TEXT, headers={"Content-Encoding": "gzip"}), None,
     "gzip: invalid header"),
    (Response(body=GZ_BAD_BLOCK, headers={"Content-Encoding": "gzip"}), None,
     "gzip: corrupt data: invalid block type"),
    (Response(body=GZ_BAD_CRC, headers={"Content-Encoding": "gzip"}), None,
     "gzip: invalid checksum"),
    (Response(body=GZ[:len(GZ) // 2], headers={"Content-Encoding": "gzip"}),
     None, "gzip: unexpected EOF"),
    (Response(body=GZ + b"trailing junk", headers={"Content-Encoding": "gzip"}),
     None, "gzip: invalid header"),
], ids=["single", "two-members", "chunked", "close-delimited", "empty",
        "other-coding", "not-gzip", "corrupt", "bad-checksum", "truncated",
        "junk-after-member"])
def test_gzip(fetch, server, response, body, err):
    server.route("/page", response)
    [got] = fetch(server.url("/page"))
    assert got.err == err
    assert (got.status, got.transient) == (200, False)
    if err is None:
        assert got.body == body
    else:
        # A body error keeps the text decoded before it, and no "Get".
        assert TEXT.startswith(got.body)


# The body comes back as it came, with the coding it is still in, when the
# fetcher does not decode it: a coding other than gzip, gzip twice over
# (in one field or two, of which the last is decoded), or gzip and more.
@pytest.mark.parametrize("codings, body, text, coding", [
    (["deflate"], GZ, GZ, "deflate"),
    (["gzip, gzip"], gzip_bytes(GZ), gzip_bytes(GZ), "gzip, gzip"),
    (["gzip", "gzip"], gzip_bytes(GZ), GZ, "gzip, gzip"),
    (["br", "gzip"], GZ, TEXT, "br, gzip"),
    (["identity"], TEXT, TEXT, ""),
    (["Identity, ", "gzip"], GZ, TEXT, ""),
    (["GZIP"], GZ, TEXT, ""),
], ids=["deflate", "gzip-twice", "gzip-in-two-fields", "br-then-gzip",
        "identity", "identity-then-gzip", "gzip-in-capitals"])
def test_coding_not_decoded(fetch, server, codings, body, text, coding):
    server.route("/page", Response(body=body, headers=[
        ("Content-Encoding", value) for value in codings]))
    [got] = fetch(server.url("/page"))
    assert got == Outcome(text, None)
    assert (got.status, got.undecoded_coding) == (200, coding)


BYTES = bytes(range(256)) * 80  # 5 x 4096, every byte value
UNEVEN = [1, 4095, 4097, 8190, 4097]  # piece sizes, summing to 5 x 4096


def pieces(data, sizes, pause):
    at = itertools.accumulate([0] + sizes)
    return [(data[a:a + n], pause) for a, n in zip(at, sizes)]


@pytest.mark.parametrize("response, body", [
    (Response(body=BYTES[:4096]), BYTES[:4096]),
    (Response(delay_pieces=pieces(BYTES, UNEVEN, 0.05)), BYTES),
    (Response(delay_pieces=pieces(BYTES, UNEVEN, 0.05), chunked=True), BYTES),
    # No length and no chunking: the server's close ends the body.
    (close_delimited(BYTES), BYTES),
    (abandon(b"HTTP/1.1 200 OK\r\n\r\n" + BYTES), BYTES),
    (Response(status=404, body=b"<h1>Not Found</h1>"), b"<h1>Not Found</h1>"),
    (Response(status=500, body=b"<h1>Oops</h1>"), b"<h1>Oops</h1>"),
    (Response(status=204), b""),
    (Response(status=304), b""),
    (Response(body=b""), b""),
], ids=["exactly-4096", "uneven-pieces", "uneven-chunks", "close-delimited",
        "close-abandoned", "404", "500", "204", "304", "length-0"])
def test_body(fetch, origin, response, body):
    origin.route("/page", response)
    origin.route("/next", Response(body=PAGE))
    # The next fetch shows the body ended where the connection agrees.
    got = fetch(origin.url("/page"), origin.url("/next"))
    assert got == [Outcome(body, None), Outcome(PAGE, None)]
    assert got[0].status == getattr(response, "status", 200)


# The status and Retry-After value of the last complete response head: the
# final one, or a redirect that could not be followed.
@pytest.mark.parametrize("routes, outcome", [
    ({"/page": Response(503, headers={"Retry-After": "120"}, body=b"busy")},
     Outcome(b"busy", None, 503, "120")),
    ({"/page": Response(429, headers={
        "retry-after": "Wed, 21 Oct 2015 07:28:00 GMT"})},
     Outcome(b"", None, 429, "Wed, 21 Oct 2015 07:28:00 GMT")),
    # A redirect's Retry-After is not the final response's.
    ({"/page": Response(302, headers={"Location": "/final",
                                      "Retry-After": "5"}),
      "/final": Response(body=PAGE)}, Outcome(PAGE, None, 200, "")),
    ({"/page": Response(301, headers={"Retry-After": "7"})},
     Outcome(b"", "Get {url}: 301 response missing Location header", 301,
             "7")),
], ids=["503", "429-date", "redirected", "unfollowable-redirect"])
def test_status_and_retry_after(fetch, server, routes, outcome):
    for target, response in routes.items():
        server.route(target, response)
    [got] = fetch(server.url("/page"))
    err = outcome.err and outcome.err.format(url=server.url("/page"))
    assert got == Outcome(outcome.body, err)
    assert (got.status, got.retry_after, got.transient) == (
        outcome.status, outcome.retry_after, False)


CUT_LENGTH = Response(body=TEXT)
CUT_CHUNKED = Response(body=TEXT, chunks=[1000, 1000])
HEAD_LENGTH = len(CUT_LENGTH.segments()[0][0])
HEAD_CHUNKED = len(CUT_CHUNKED.segments()[0][0])


@pytest.mark.parametrize("response", [
    # Formerly success with a short text, whenever the failing read carried
    # no bytes: each of these silently lost the end of the page.
    Response(body=TEXT, cut_after=HEAD_LENGTH + 5000),
    Response(body=TEXT, cut_after=HEAD_LENGTH),
    # "3e8\r\n" + 1000 bytes + "\r\n" is one chunk on the wire.
    Response(body=TEXT, chunks=[1000, 1000], cut_after=HEAD_CHUNKED + 500),
    Response(body=TEXT, chunks=[1000, 1000], cut_after=HEAD_CHUNKED + 1007),
    Response(body=TEXT, chunks=[1000, 1000], cut_after=HEAD_CHUNKED + 1008),
    # The same without a TLS close_notify.
    abandon(CUT_LENGTH.segments()[0][0] + TEXT[:5000]),
    abandon(CUT_CHUNKED.segments()[0][0] + b"3e8\r\n" + TEXT[:1000] + b"\r\n"),
], ids=["length-mid-body", "length-no-body", "inside-chunk",
        "between-chunks", "inside-chunk-size", "length-abandoned",
        "chunks-abandoned"])
def test_body_cut_short(fetch, origin, response):
    origin.route("/page", response)
    [got] = fetch(origin.url("/page"))
    assert got.err == "unexpected EOF"
    assert TEXT.startswith(got.body)
    assert (got.status, got.transient) == (200, False)


def test_body_reset(fetch, origin):
    origin.route("/page", Response(body=TEXT, reset_after=HEAD_LENGTH + 5000))
    [got] = fetch(origin.url("/page"))
    assert got.err == "read: connection reset by peer"
    assert got.transient
    assert TEXT.startswith(got.body)


def test_malformed_chunk_size(fetch, origin):
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    origin.route("/page", Response(raw=head + b"4\r\nabcd\r\nzz\r\n"))
    [got] = fetch(origin.url("/page"))
    assert got.err == "malformed chunked encoding"
    assert not got.transient


# Response heads that cannot frame their body.

BODY100 = TEXT[:100]
MALFORMED_HEAD = ("malformed response head: a bad Content-Length, a line "
                  "without a colon or a NUL byte")


# The body is 100 bytes and the server closes after it. libcurl took the
# first five lengths as none at all (it overflows), 100, 100, 0 and 1, and
# the last of two different ones: a body cut short, or cut to a guess,
# passed as whole. It refuses the next three itself, before the fetcher sees
# the line, so their cause cannot name the field. Repeating the one length
# is allowed.
@pytest.mark.parametrize("lengths, cause", [
    (["12345678901234567890"], 'bad Content-Length "12345678901234567890"'),
    (["+100"], 'bad Content-Length "+100"'),
    (["100x"], 'bad Content-Length "100x"'),
    (["0x64"], 'bad Content-Length "0x64"'),
    (["1\t00"], 'bad Content-Length "1\\t00"'),
    (["50", "100"], "two different Content-Length values"),
    (["100, 50"], "two different Content-Length values"),
    (["-5"], MALFORMED_HEAD),
    (["abc"], MALFORMED_HEAD),
    ([""], MALFORMED_HEAD),
    (["100, 100"], None),
    (["100", "100"], None),
])
def test_content_length(fetch, origin, lengths, cause):
    origin.route("/page", Response(
        headers=[("Content-Length", n) for n in lengths], body=BODY100,
        close=cause is not None))
    origin.route("/next", Response(body=PAGE))
    got = fetch(origin.url("/page"), origin.url("/next"), at_once=True)
    if cause is None:
        assert got == [Outcome(BODY100, None), Outcome(PAGE, None)]
        assert got[0].status == 200
    else:
        assert got == [Outcome(b"", "Get %s: %s" % (origin.url("/page"), cause)),
                       Outcome(PAGE, None)]
        assert (got[0].status, got[0].transient) == (0, False)


def padded_head(size, line, status=b"HTTP/1.1 200 OK\r\n",
                last=b"Content-Length: 100\r\n"):
    """A response head of exactly `size` bytes: `status`, filler fields of at
    most `line` bytes each (CRLF included), `last` and the blank line."""
    shortest = len(b"X-00000: \r\n")
    fill = size - len(status) - len(last) - 2
    lines = []
    while fill > 0:
        take = min(line, fill)
        if 0 < fill - take < shortest:
            take = fill - shortest
        name = b"X-%05d: " % len(lines)
        lines.append(name + b"v" * (take - len(name) - 2) + b"\r\n")
        fill -= take
    head = status + b"".join(lines) + last + b"\r\n"
    assert len(head) == size
    return head


HEAD_LIMIT = 300 << 10  # libcurl's own, for all heads of a response
LINE_LIMIT = 100 << 10  # libcurl's own, for one line with its CRLF
HEAD_TOO_LARGE = "response head larger than 300 KiB"
LINE_TOO_LONG = "response head larger than 100 KiB"


# Every head that libcurl takes is taken: 300 KiB at most, interim heads
# included, and lines shorter than 100 KiB. Beyond that libcurl refuses the
# head itself, which once read as its own words ("Too large response
# headers: ...", "Out of memory"). Formerly the fetcher's own count stopped
# heads at 100 KiB, so a head of 200 lines of 1,000 bytes failed.
@pytest.mark.parametrize("raw, cause", [
    (padded_head(200 * 1000 + 100, 1000) + BODY100, None),
    (padded_head(HEAD_LIMIT, 1024) + BODY100, None),
    (padded_head(HEAD_LIMIT + 1, 1024) + BODY100, HEAD_TOO_LARGE),
    (padded_head(LINE_LIMIT + 39, LINE_LIMIT - 1) + BODY100, None),
    (padded_head(LINE_LIMIT + 40, LINE_LIMIT) + BODY100, LINE_TOO_LONG),
    (padded_head(200 << 10, 1024, b"HTTP/1.1 103 Early Hints\r\n", b"")
     + padded_head(100 << 10, 1024) + BODY100, None),
    (padded_head(200 << 10, 1024, b"HTTP/1.1 103 Early Hints\r\n", b"")
     + padded_head((100 << 10) + 1, 1024) + BODY100, HEAD_TOO_LARGE),
], ids=["200-lines-of-1000-bytes", "300-KiB", "a-byte-more",
        "line-a-byte-short", "one-long-line", "with-interim-head",
        "with-interim-head-a-byte-more"])
def test_head_size(fetch, origin, raw, cause):
    origin.route("/page", Response(raw=raw))
    origin.route("/next", Response(body=PAGE))
    got = fetch(origin.url("/page"), origin.url("/next"), at_once=True)
    if cause is None:
        assert got == [Outcome(BODY100, None), Outcome(PAGE, None)]
    else:
        assert got == [Outcome(b"", "Get %s: %s" % (origin.url("/page"), cause)),
                       Outcome(PAGE, None)]
        assert (got[0].status, got[0].transient) == (0, False)


# Connections.

def test_close_without_answer(fetch, origin):
    # A new connection that fails is reported, not tried again.
    origin.route("/page", Response(action=CLOSE_WITHOUT_ANSWER))
    [got] = fetch(origin.url("/page"))
    assert got == Outcome(b"", "Get %s: EOF" % origin.url("/page"))
    assert (got.status, got.transient) == (0, True)
    assert targets(origin) == ["/page"]


def test_connection_refused(fetch):
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        url = "http://127.0.0.1:%d/page" % unused.getsockname()[1]
        [got] = fetch(url)
    assert re.fullmatch(r"Get %s: Failed to connect to 127\.0\.0\.1 port \d+ "
                        r"after \d+ ms: Couldn't connect to server"
                        % re.escape(url), got.err)
    assert (got.body, got.status, got.transient) == (b"", 0, True)


def test_fetches_share_one_connection(fetch, origin):
    origin.route("/hop", Response(302, headers={"Location": "/p1"}))
    origin.default(Response(body=PAGE, chunked=True))
    got = fetch(*(origin.url(p) for p in ["/p0", "/hop", "/p2", "/p3"]))
    assert got == [Outcome(PAGE, None)] * 4
    assert len(origin.requests) == 5
    assert origin.connections == 1


def hang_up_after(response):
    """Answers with `response`, which promises keep-alive, then closes."""
    def handler(request):
        for data, _ in response.segments():
            request.sock.sendall(data)
    return handler


def ignore_on_first_connection(response):
    """On connection 0, reads the request and closes without an answer."""
    def handler(request):
        if request.connection == 0:
            return Response(action=CLOSE_WITHOUT_ANSWER)
        return response
    return handler


@pytest.mark.parametrize("first, second, resent", [
    # The server closes the idle connection after the first answer; whether
    # the client notices before it sends again is a race either way.
    (hang_up_after(Response(body=b"one")), Response(body=PAGE), None),
    # The server takes the next request on the idle connection and closes
    # it unanswered: the request goes again on a new connection.
    (Response(body=b"one"), ignore_on_first_connection(Response(body=PAGE)),
     True),
], ids=["closed-while-idle", "closed-on-request"])
def test_reused_connection_closed_by_server(fetch, origin, first, second,
                                            resent):
    origin.route("/one", first)
    origin.route("/two", second)
    got = fetch(origin.url("/one"), origin.url("/two"))
    assert got == [Outcome(b"one", None), Outcome(PAGE, None)]
    assert origin.connections == 2
    assert origin.requests[-1].connection == 1
    if resent:
        assert targets(origin) == ["/one", "/two", "/two"]



def test_every_fetch_may_be_resent_once(fetch, origin):
    # Each connection answers its first request and closes on the second
    # unanswered, so every fetch after the first is sent again once on a new
    # connection: eight silent resends in one run. libcurl counts them over
    # the handle's life and once failed the sixth fetch that needed one.
    def answer_first_only(request):
        on_this_connection = [r for r in origin.requests
                              if r.connection == request.connection]
        if len(on_this_connection) > 1:
            return Response(action=CLOSE_WITHOUT_ANSWER)
        return Response(body=PAGE)
    origin.default(answer_first_only)
    urls = [origin.url("/p%d" % i) for i in range(9)]
    assert fetch(*urls) == [Outcome(PAGE, None)] * 9
    assert origin.connections == 9


# TLS.

@pytest.fixture(scope="module")
def foreign_pki(tmp_path_factory):
    """A CA that the client does not trust."""
    return Pki(tmp_path_factory.mktemp("foreign-ca"))


# Each failure over TLS 1.2 and over 1.3, where the certificate travels
# encrypted.
@pytest.mark.parametrize("version", ["TLSv1.2", "TLSv1.3"])
@pytest.mark.parametrize("kind, host, cause", [
    ("self-signed", "127.0.0.1", "x509: certificate signed by unknown authority"),
    ("foreign-ca", "127.0.0.1", "x509: certificate signed by unknown authority"),
    ("expired", "127.0.0.1",
     "x509: certificate has expired or is not yet valid"),
    ("not-yet-valid", "127.0.0.1",
     "x509: certificate has expired or is not yet valid"),
    ("other-names", "localhost",
     "x509: certificate is valid for books.example, www.books.example, "
     "not localhost"),
    ("other-names", "127.0.0.1",
     "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"),
])
def test_certificate_failures(fetch, pki, foreign_pki, kind, host, cause,
                              version):
    names = ["127.0.0.1", "localhost"]
    tls = {
        "self-signed": lambda: pki.leaf(names, self_signed=True),
        "foreign-ca": lambda: foreign_pki.leaf(names),
        "expired": lambda: pki.leaf(names, expired=True),
        "not-yet-valid": lambda: pki.leaf(names, not_yet_valid=True),
        "other-names": lambda: pki.leaf(
            ["books.example", "127.0.0.2", "www.books.example"]),
    }[kind]()
    with FixtureServer(tls=tls, tls_versions=tls_only(version)) as s:
        s.default(Response(body=PAGE))
        url = "https://%s:%d/page" % (host, s.port)
        [got] = fetch(url)
        assert got == Outcome(b"", "Get %s: %s" % (url, cause))
        assert not got.transient
        assert s.requests == []


@pytest.fixture
def stalled_handshake(pki):
    """Accepts TCP and never answers the TLS ClientHello."""
    s = FixtureServer(tls=pki.leaf(["127.0.0.1"]), tls_stall=True)
    yield s
    stop(s)


def test_tls_handshake_timeout(fetch, stalled_handshake):
    started = time.monotonic()
    [got] = fetch(stalled_handshake.url("/"), flags=["--tls-ms", "1500"])
    elapsed = time.monotonic() - started
    assert got == Outcome(b"", "Get %s: TLS handshake timeout"
                          % stalled_handshake.url("/"))
    assert got.transient
    assert 1.5 <= elapsed < 10


@pytest.fixture
def plain_answer():
    """Answers a TLS ClientHello with a plain HTTP 400, as an http-only
    server does."""
    s = HelloAnswer(PLAIN_HTTP_400)
    yield s
    stop(s)


def test_plain_http_answer_to_https(fetch, plain_answer):
    url = "https://127.0.0.1:%d/page" % plain_answer.port
    [got] = fetch(url)
    # The cause is OpenSSL's; what matters is that it is a failed GET.
    assert got.body == b""
    assert re.fullmatch(r"Get %s: OpenSSL/[\d.]+: error:\w+:SSL routines::"
                        r"wrong version number" % re.escape(url), got.err)
    assert not got.transient


# The client offers TLS 1.2 and 1.3. Formerly it offered 1.2 at most: a
# server set to the modern profile, 1.3 alone, could not be reached at all
# ("tlsv1 alert protocol version"), and one offering both was held to 1.2.
@pytest.mark.parametrize("versions, agreed", [
    (None, "TLSv1.3"),
    (tls_only("TLSv1.3"), "TLSv1.3"),
    (tls_only("TLSv1.2"), "TLSv1.2"),
], ids=["1.2-and-1.3", "1.3-only", "1.2-only"])
def test_tls_versions(fetch, pki, versions, agreed):
    s = FixtureServer(tls=pki.leaf(["127.0.0.1"]), tls_versions=versions)
    try:
        s.default(Response(body=PAGE))
        got = fetch(s.url("/a"), s.url("/b"))
    finally:
        stop(s)
    assert got == [Outcome(PAGE, None)] * 2
    assert s.agreed_versions == {0: agreed}


# Time limits.

@pytest.mark.parametrize("response, err", [
    (Response(action=STALL), "Get {url}: the server sent nothing for 1500 ms"),
    # The body stalls after its first piece: a body error, without "Get".
    (Response(delay_pieces=[(TEXT[:100], 60), (TEXT[100:200], 0)]),
     "the server sent nothing for 1500 ms"),
    # Slow but moving: never cut.
    (Response(delay_pieces=pieces(TEXT, [10] * 8, 0.5)), None),
], ids=["no-answer", "in-body", "slow"])
def test_stall(fetch, server, response, err):
    server.route("/page", response)
    started = time.monotonic()
    [got] = fetch(server.url("/page"), flags=["--stall-ms", "1500"])
    assert got.err == (err and err.format(url=server.url("/page")))
    assert got.transient == (err is not None)
    if err is None:
        assert got.body == TEXT[:80]
    assert time.monotonic() - started < 10


def test_connect_timeout(fetch):
    # A listener whose accept queue is full drops further SYNs, so the
    # connect never completes.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        waiting = []
        try:
            for _ in range(3):
                sock = socket.socket()
                sock.setblocking(False)
                sock.connect_ex(listener.getsockname())
                waiting.append(sock)
            url = "https://127.0.0.1:%d/page" % listener.getsockname()[1]
            started = time.monotonic()
            [got] = fetch(url, flags=["--connect-ms", "1000"])
            assert got == Outcome(b"", "Get %s: connect: timed out" % url)
            assert got.transient
            assert time.monotonic() - started < 10
        finally:
            for sock in waiting:
                sock.close()



def test_slow_answer_is_no_connect_timeout(fetch, origin):
    # The server takes longer to answer than the connect limit and the TLS
    # handshake limit, on a new connection and on a reused one; only the
    # stall limit bounds that wait. A reused or plain connection once
    # counted its wait for the answer as connecting. The handshake clock
    # stops when the handshake is done, which TLS 1.3 ends from the client's
    # side.
    def slow(request):
        time.sleep(1.5)
        return Response(body=PAGE)
    origin.route("/slow", slow)
    got = fetch(origin.url("/slow"), origin.url("/slow"),
                flags=["--connect-ms", "1000", "--tls-ms", "1000",
                       "--stall-ms", "5000"])
    assert got == [Outcome(PAGE, None)] * 2
    assert origin.connections == 1


# A head or body that trickles in is never silent for the stall limit, and
# went on for as long as the server liked: here each trickle would last
# 30 s. The final head must be complete within the stall limit of the
# send, interim heads or not; each request of a redirect chain has its own
# such deadline. A body, a redirect's drained one too, must keep above the
# speed floor.
LIMITS = ["--stall-ms", "1500", "--speed-limit", "100",
          "--speed-time-ms", "1500"]
HEAD_LATE = "Get {url}: the response head was not complete within 1500 ms"
TOO_SLOW = "the body came slower than 100 bytes/s for 1500 ms"
TRICKLE = [1] * 300  # a byte every 0.1 s


def trickled(*pieces):
    """A raw response in `pieces`, 0.3 s apart."""
    return Response(raw=[(p, 0.3) for p in pieces])


def slow_redirect(target):
    """A 302 to `target` whose head takes 1 s to come."""
    return Response(raw=[(b"HTTP/1.1 302 Found\r\n", 0.5),
                         (b"Location: %s\r\n" % target.encode(), 0.5),
                         (b"Content-Length: 0\r\n\r\n", 0)])


@pytest.mark.parametrize("routes, body, err", [
    ({"/page": trickled(b"HTTP/1.1 200 OK\r\n",
                        *(b"X-Line-%d: x\r\n" % i for i in range(100)))},
     b"", HEAD_LATE),
    ({"/page": trickled(*[b"HTTP/1.1 102 Processing\r\n\r\n"] * 100)},
     b"", HEAD_LATE),
    ({"/page": trickled(b"HTTP/1.1 200 OK\r\n", b"X-A: 1\r\n",
                        b"Content-Length: 4\r\n\r\npage")}, b"page", None),
    ({"/page": slow_redirect("/r1"), "/r1": slow_redirect("/r2"),
      "/r2": slow_redirect("/final"), "/final": Response(body=PAGE)},
     PAGE, None),
    ({"/page": Response(delay_pieces=pieces(TEXT, TRICKLE, 0.1))}, None,
     TOO_SLOW),
    # About 400 bytes a second, for 4 s.
    ({"/page": Response(delay_pieces=pieces(TEXT, [40] * 40, 0.1))},
     TEXT[:1600], None),
    ({"/page": Response(302, headers={"Location": "/final"},
                        delay_pieces=pieces(TEXT, TRICKLE, 0.1)),
      "/final": Response(body=PAGE)}, PAGE, None),
], ids=["head-fields-trickle", "interim-heads-trickle", "head-in-time",
        "redirect-heads-in-time-each", "body-trickles", "body-slow-but-steady",
        "redirect-body-trickles"])
def test_trickle(fetch, server, routes, body, err):
    for target, response in routes.items():
        server.route(target, response)
    started = time.monotonic()
    [got] = fetch(server.url("/page"), flags=LIMITS)
    assert time.monotonic() - started < 10
    assert got.err == (err and err.format(url=server.url("/page")))
    assert got.transient == (err is not None)
    if body is None:
        # A body error keeps what came before it.
        assert TEXT.startswith(got.body) and len(got.body) < 300
    else:
        assert got.body == body


# A real server: nginx with HTTP/2 and gzip, on TLS 1.2 alone and on TLS 1.3
# alone (the modern profile, which the client once could not reach).

NGINX = "/usr/sbin/nginx"
NGINX_CONF = """\
master_process off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format fetches '$connection $server_protocol '
                       '"$sent_http_content_encoding" "$http_accept" '
                       '"$http_referer" "$request" $ssl_protocol';
    access_log {dir}/access.log fetches;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
    types {{ text/html html; text/plain txt; }}
    gzip on;
    gzip_min_length 20;
    gzip_types text/plain;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        server_name localhost;
        ssl_protocols {protocol};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {dir}/www;
        location = /old {{ return 302 /page1.html; }}
    }}
}}
"""
NGINX_PAGES = {
    "page1.html": "<html><body>《三体》 第一页</body></html>\n".encode() * 40,
    "page2.txt": b"".join(b"record %d\n" % i for i in range(2000)),
    # Several DATA frames and many reads, compressed and decoded.
    "big.html": b"".join(b"<p>%08x</p>\n" % (i * 2654435761 % 2**32)
                         for i in range(30000)),
    "tiny.html": b"short\n",  # below gzip_min_length: sent as is
}


class Nginx:
    """nginx serving NGINX_PAGES from `directory` on a free port, over
    `protocol` ("TLSv1.2", "TLSv1.3") alone."""

    def __init__(self, directory, tls, protocol):
        self.dir = directory
        self.protocol = protocol
        (directory / "tmp").mkdir(parents=True)
        (directory / "www").mkdir()
        for name, body in NGINX_PAGES.items():
            (directory / "www" / name).write_bytes(body)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        conf = directory / "nginx.conf"
        conf.write_text(NGINX_CONF.format(dir=directory, port=self.port,
                                          cert=tls[0], key=tls[1],
                                          protocol=protocol))
        self.process = subprocess.Popen(
            [NGINX, "-p", str(directory), "-c", str(conf), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                pytest.fail("nginx exited: %s" % self.process.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    pytest.fail("nginx did not listen within 10 s")
                time.sleep(0.05)

    def url(self, path):
        return "https://localhost:%d%s" % (self.port, path)

    def stop(self):
        """Stops nginx, which also writes out its access log."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process.stderr.close()

    def log(self):
        """Access log lines as (connection, protocol, content coding,
        Accept, Referer, request line, TLS version)."""
        pattern = re.compile(r'(\d+) (\S+) "(.*)" "(.*)" "(.*)" "(.*)" (\S+)')
        text = (self.dir / "access.log").read_text()
        return [pattern.fullmatch(line).groups() for line in text.splitlines()]


@pytest.fixture(params=["TLSv1.2", "TLSv1.3"])
def nginx(pki, tmp_path, request):
    if not os.access(NGINX, os.X_OK):
        pytest.skip(NGINX + " is not installed")
    server = Nginx(tmp_path / "nginx", pki.leaf(["localhost"]), request.param)
    yield server
    server.stop()


def test_nginx_http2_gzip_one_connection(fetch, nginx):
    paths = ["/page1.html", "/page2.txt", "/big.html", "/tiny.html", "/old"]
    got = fetch(*(nginx.url(p) for p in paths))
    assert got == [Outcome(NGINX_PAGES[name], None) for name in
                   ["page1.html", "page2.txt", "big.html", "tiny.html",
                    "page1.html"]]
    nginx.stop()
    log = nginx.log()
    assert [entry[5] for entry in log] == [
        "GET %s HTTP/2.0" % p for p in paths + ["/page1.html"]]
    # One connection carried every request, over HTTP/2, on the one TLS
    # version nginx takes.
    assert {entry[:2] for entry in log} == {(log[0][0], "HTTP/2.0")}
    assert {entry[6] for entry in log} == {nginx.protocol}
    # gzip was used for the pages; the tiny page and the redirect went as is.
    assert [entry[2] for entry in log] == [
        "gzip", "gzip", "gzip", "-", "-", "gzip"]
    # No Accept field; a Referer on the redirected request only.
    assert {entry[3] for entry in log} == {"-"}
    assert [entry[4] for entry in log] == ["-"] * 5 + [nginx.url("/old")]
