"""The page fetcher over HTTP/2, against an h2 fixture server on 127.0.0.1.

Each test provokes one behaviour or one stream-level fault and compares the
returned body, the error text and what the server received: which requests
came on which connection and stream, and when.
"""

import re

import pytest

from support.h2_server import H2Response, H2Server
from support.http_server import gzip_bytes
# The fetch_probe fixture and what it returns, shared with the HTTP/1.1 tests.
from test_fetcher import Outcome, program_version
from test_fetcher import client, fetch  # noqa: F401,F811 (fixtures)

PAGE = b"<html><body>h2 page \x00\xff</body></html>\n"
TEXT = b"".join(b"line %05d of the page\n" % i for i in range(3000))
# Too much for one DATA frame or the default flow-control window.
BIG = bytes(range(256)) * 4096


@pytest.fixture
def h2(pki):
    """An HTTP/2 server whose certificate names 127.0.0.1 and localhost."""
    server = H2Server(tls=pki.leaf(["127.0.0.1", "localhost"]))
    yield server
    server.close()
    if server.errors:
        pytest.fail("an h2 handler raised:\n" + "\n".join(server.errors))


def sent(server, path):
    """The requests for `path`, in order of arrival."""
    return [r for r in server.requests if r.path == path]


def test_fetches_share_one_http2_connection(fetch, h2):
    # The redirect's request carries a Referer; the fetch after it must not.
    paths = ["/p0", "/a/../b?x=%7e", "/hop", "/%7E/./c//d?q=a%2fb&r=#frag"]
    h2.route("/hop", H2Response(302, headers={"location": "/landed"}))
    h2.default(H2Response(body=PAGE))
    got = fetch(*(h2.url(p) for p in paths))
    assert got == [Outcome(PAGE, None)] * len(paths)
    assert [r.path for r in h2.requests] == [
        "/p0", "/a/../b?x=%7e", "/hop", "/landed", "/%7E/./c//d?q=a%2fb&r="]
    assert h2.protocols == {0: "h2"}
    assert [(r.connection, r.stream_id) for r in h2.requests] == [
        (0, 1), (0, 3), (0, 5), (0, 7), (0, 9)]
    for r in h2.requests:
        names = sorted(name for name, _ in r.headers)
        expected = [":authority", ":method", ":path", ":scheme",
                    "accept-encoding", "user-agent"]
        if r.path == "/landed":
            expected.append("referer")
        assert names == sorted(expected), r
        assert r.header(":method") == "GET"
        assert r.header(":scheme") == "https"
        assert r.header(":authority") == "127.0.0.1:%d" % h2.port
        assert r.header("user-agent") == "booklist/" + program_version()
        assert r.header("accept-encoding") == "gzip"
    assert sent(h2, "/landed")[0].header("referer") == h2.url("/hop")


@pytest.mark.parametrize("response, body", [
    (H2Response(body=gzip_bytes(TEXT), headers={"content-encoding": "gzip"}),
     TEXT),
    (H2Response(body=gzip_bytes(TEXT, members=2),
                headers={"content-encoding": "gzip"}), TEXT),
    (H2Response(body=gzip_bytes(BIG), headers={"content-encoding": "gzip"},
                content_length=False), BIG),
    # Many DATA frames, sent as the client's windows open.
    (H2Response(body=BIG), BIG),
], ids=["gzip", "gzip-two-members", "gzip-no-length", "plain-1MiB"])
def test_bodies(fetch, h2, response, body):
    h2.route("/page", response)
    h2.route("/next", H2Response(body=PAGE))
    got = fetch(h2.url("/page"), h2.url("/next"))
    assert got == [Outcome(body, None), Outcome(PAGE, None)]
    assert h2.connections == 1


# Refused once, libcurl's own resend on a new connection gets the page;
# refused twice, the fetcher's next attempt, after a pause, gets it.
@pytest.mark.parametrize("refusals", [1, 2])
def test_refused_stream_is_sent_again(fetch, h2, refusals):
    # Six pages refused in turn, in one run. Formerly the sixth failed with
    # "Connection died, tried 5 times before giving up": libcurl counted its
    # resends on the shared handle over the whole run, not per request.
    paths = ["/busy%d" % i for i in range(6)]
    for path in paths:
        h2.route(path, H2Response(body=path.encode(), refuse_first=refusals))
    h2.route("/p0", H2Response(body=PAGE))
    got = fetch(h2.url("/p0"), *(h2.url(p) for p in paths))
    assert got == [Outcome(PAGE, None)] + [
        Outcome(p.encode(), None) for p in paths]
    for path in paths:
        requests = sent(h2, path)
        assert len(requests) == refusals + 1
        # A connection that refused a stream is not asked again.
        assert len({r.connection for r in requests}) == refusals + 1


def pauses(requests):
    """The waits between consecutive requests, in seconds."""
    return [b.at - a.at for a, b in zip(requests, requests[1:])]


@pytest.mark.parametrize("response, sends", [
    # Each attempt is one send and libcurl's one resend on a new connection.
    (H2Response(body=PAGE, refuse_first=1000), 6),
    # A GOAWAY that leaves the stream out: libcurl does not resend it.
    (H2Response(body=PAGE, goaway_first=1000), 3),
], ids=["refused", "goaway"])
def test_not_taken_more_often_than_attempts_allow(fetch, h2, response, sends):
    h2.route("/busy", response)
    h2.route("/p0", H2Response(body=PAGE))
    got = fetch(h2.url("/busy"), h2.url("/p0"))
    assert got == [
        Outcome(b"", "Get %s: server did not take the request in 3 attempts"
                % h2.url("/busy")),
        Outcome(PAGE, None)]
    assert got[0].transient
    requests = sent(h2, "/busy")
    assert len(requests) == sends
    # The attempts are spaced by two pauses, the second the longer, not
    # sent in a burst.
    waits = pauses(requests)
    longest = sorted(range(len(waits)), key=lambda i: waits[i])[-2:]
    first, second = (waits[i] for i in sorted(longest))
    assert first >= 0.1 and second >= first + 0.1, waits


@pytest.mark.parametrize("first", [True, False], ids=["new-connection",
                                                      "reused-connection"])
def test_goaway_before_stream_is_taken(fetch, h2, first):
    # The server goes away before taking /gone's stream: the request goes
    # again on a new connection, which then carries the next fetch.
    paths = ["/gone", "/p1"] if first else ["/p0", "/gone", "/p1"]
    h2.route("/gone", H2Response(body=b"gone", goaway_first=1))
    h2.default(H2Response(body=PAGE))
    got = fetch(*(h2.url(p) for p in paths))
    assert [o.err for o in got] == [None] * len(paths)
    assert got[paths.index("/gone")].body == b"gone"
    last_taken = 0 if first else 1
    assert h2.goaways == [(0, last_taken)]
    assert [r.connection for r in sent(h2, "/gone")] == [0, 1]
    assert sent(h2, "/p1")[0].connection == 1
    assert h2.connections == 2


STREAM_ERROR = r"HTTP/2 stream \d+ was not closed cleanly: %s \(err \d+\)"


@pytest.mark.parametrize("response, err", [
    # The body breaks off after 20000 bytes: an error of the body read,
    # without "Get", with the text read before it, never a short success.
    (H2Response(body=TEXT, reset_mid_body=20000),
     STREAM_ERROR % "INTERNAL_ERROR"),
    (H2Response(body=TEXT, end_early=20000), STREAM_ERROR % "PROTOCOL_ERROR"),
    # Longer than declared: an error too, not the text cut at that length.
    (H2Response(body=TEXT, content_length=20000),
     STREAM_ERROR % "PROTOCOL_ERROR"),
    # The stream fails right after its head, which libcurl then never
    # passes on: a failed GET. The server took the request, so it is not
    # sent again; formerly it went three times, as if refused.
    (H2Response(body=TEXT, reset_mid_body=0),
     "Get {url}: " + STREAM_ERROR % "INTERNAL_ERROR"),
    (H2Response(body=TEXT, end_early=0),
     "Get {url}: " + STREAM_ERROR % "PROTOCOL_ERROR"),
], ids=["reset-mid-body", "ends-early", "longer-than-declared",
        "reset-after-head", "ends-after-head"])
def test_broken_stream(fetch, h2, response, err):
    h2.route("/page", response)
    h2.default(H2Response(body=PAGE))
    got = fetch(h2.url("/p0"), h2.url("/page"), h2.url("/p1"))
    pattern = err.replace("{url}", re.escape(h2.url("/page")))
    assert got[1].err is not None
    assert re.fullmatch(pattern, got[1].err), got[1].err
    # The server took the request and broke its answer.
    assert not got[1].transient
    assert TEXT.startswith(got[1].body) and len(got[1].body) < 20000
    assert len(sent(h2, "/page")) == 1
    # Only the stream failed: its connection carries the next fetch.
    assert [got[0], got[2]] == [Outcome(PAGE, None)] * 2
    assert h2.connections == 1


# A Content-Length that cannot be read, or two that differ, is a malformed
# head to nghttp2; so is the one length repeated, which HTTP/2 does not
# allow for either. It resets the stream before libcurl or the fetcher sees
# the head: a failed GET, sent once, on a connection that goes on.
@pytest.mark.parametrize("lengths", [
    ["12345678901234567890"], ["+100"], ["-5"], ["100x"], ["100, 50"],
    ["100", "50"], ["100, 100"], ["100", "100"],
])
def test_content_length_refused(fetch, h2, lengths):
    h2.route("/page", H2Response(
        body=TEXT[:100], content_length=False,
        headers=[("content-length", n) for n in lengths]))
    h2.default(H2Response(body=PAGE))
    got = fetch(h2.url("/page"), h2.url("/p1"), at_once=True)
    pattern = "Get %s: %s" % (re.escape(h2.url("/page")),
                              STREAM_ERROR % "PROTOCOL_ERROR")
    assert got[0].err is not None
    assert re.fullmatch(pattern, got[0].err), got[0].err
    assert (got[0].body, got[0].status, got[0].transient) == (b"", 0, False)
    assert len(sent(h2, "/page")) == 1
    assert got[1] == Outcome(PAGE, None)
    assert h2.connections == 1


# libcurl writes an HTTP/2 head out as lines ("HTTP/2 200 ", "name: value")
# into a buffer of 128 KiB, and refuses a head that fills it, in words of
# nghttp2's. Fields of 1,025 bytes as lines: 127 of them fit, 128 do not.
# Formerly the fetcher's own count refused heads over 100 KiB. libcurl
# reports the refusal on the transfer that was reading the connection, which
# with two streams in flight may be the other one: the refused head is asked
# for alone.
@pytest.mark.parametrize("fields, err", [
    (127, None),
    (128, "Get {url}: HTTP/2 response head of 128 KiB or more"),
])
def test_head_size(fetch, h2, fields, err):
    h2.route("/page", H2Response(body=PAGE, headers=[
        ("x-%03d" % i, "v" * 1016) for i in range(fields)]))
    h2.default(H2Response(body=PAGE))
    got = fetch(h2.url("/page"), h2.url("/p1"), at_once=err is None)
    if err is None:
        assert got[0] == Outcome(PAGE, None)
    else:
        assert got[0] == Outcome(b"", err.format(url=h2.url("/page")))
        assert (got[0].status, got[0].transient) == (0, False)
    assert got[1] == Outcome(PAGE, None)
