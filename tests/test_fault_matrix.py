"""The fault matrix: a crawl whose one download page breaks in each of many
ways, certificates that fail, a stalled server, and interrupts at random
moments of a crawl, all seen from outside the binary.

Every download-page fault is played on the same small catalogue: listing
page 1 holds books 1, 2 and 3, listing page 2 holds book 4, and book 2's
download page is the faulty one. Whatever the fault, the run must end
normally with one "dl httpGet err" line, keep book 1's record whole, never
ask for book 3, and go on to page 2, whose book 4 takes the next number.
"""

import os
import random
import signal
import subprocess
import tempfile
import time
import zlib

import pytest

from support.booklist import (Site, booklist_bin, clean_env, run_cli,
                              site_root)
from support.http_server import STALL, FixtureServer, Response, gzip_bytes, reset
from support.proxies import ConnectProxy

PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
DONE = "爬取完毕,马上闪开!!!\n"


def title(book):
    return "书%d》" % book


def link(book):
    return "https://ct.example/f/%d" % book


def record(number, book):
    return "%d.《%s\n%s\n" % (number, title(book), link(book))


def progress(book):
    return "《%s 完成\n\n" % title(book)


def dl_url(book):
    return site_root() + Site.download_path(book)


def download_page(book, size=6000):
    """Book `book`'s download page, padded to about `size` bytes so that
    the client reads its body in more than one piece."""
    page = ('<html><body>\n<h2><a href="%s/%d.html">《%s</a></h2>\n'
            '<a class="ordown-button" href="%s" target="_blank">城通网盘</a>\n'
            % (site_root(), book, title(book), link(book))).encode()
    filler = b"<p>" + b"lorem ipsum " * 8 + b"</p>\n"
    while len(page) < size:
        page += filler
    return page + b"</body></html>\n"


def serialized(response):
    return b"".join(data for data, _ in response.segments())


BOOK2_PAGE = download_page(2)
GET_BOOK2 = "Get " + dl_url(2) + ": "


@pytest.fixture
def catalogue(site):
    """The site with books 1-3 on listing page 1 and book 4 on page 2;
    book 2's download page is left for the test to route."""
    site.listing(1, [1, 2, 3])
    site.listing(2, [4])
    for book in (1, 3, 4):
        site.route(Site.download_path(book), Site.page(download_page(book)))
    return site


def crawl_past_fault(site, run_booklist, env=None):
    """Runs pages 1-2 and checks everything but the error; returns the text
    of the "dl httpGet err" line."""
    result = run_booklist(b"1\n2\n", env=env or site.env(), timeout=60)
    assert not result.timed_out
    assert result.returncode == 0
    assert result.stderr == b""
    out = result.stdout.decode()
    head = PROMPTS + progress(1) + "dl httpGet err "
    tail = "\n" + progress(4) + DONE
    assert out.startswith(head) and out.endswith(tail), out
    error = out[len(head):-len(tail)]
    assert "\n" not in error, out
    # Book 1 whole; book 4 takes the next number after it.
    assert result.book_list.decode() == record(1, 1) + record(2, 4)
    paths = site.requested_paths()
    assert paths[:2] == ["/page/1", Site.download_path(1)]
    assert paths[-2:] == ["/page/2", Site.download_path(4)]
    # Book 2 only (asked again, as the fault may make it), never book 3.
    assert set(paths[2:-2]) == {Site.download_path(2)}, paths
    return error


def cut_offsets(response, head_cuts=10, body_cuts=22):
    """Offsets spread evenly over the head (0 .. head length - 1) and the
    body (head length .. total - 1) of the serialized `response`."""
    head = len(response.segments()[0][0])
    total = len(serialized(response))
    heads = [round(k * (head - 1) / (head_cuts - 1)) for k in range(head_cuts)]
    bodies = [head + round(k * (total - 1 - head) / (body_cuts - 1))
              for k in range(body_cuts)]
    return head, heads + bodies


CUT_HEAD, CUTS = cut_offsets(Site.page(BOOK2_PAGE))
STATUS_LINE_END = serialized(Site.page(BOOK2_PAGE)).index(b"\r\n") + 2


def cut_case(cut):
    where = "head" if cut < CUT_HEAD else "body"
    return pytest.param(cut, id="%s-%d" % (where, cut))


# The response stops after `cut` bytes and the connection closes cleanly.
# Before a whole head the request failed: a "Get" error, whose cause is
# "EOF" while not even the status line came. (A head cut after its status
# line once passed as a whole response with an empty page.) Once the head is
# complete any shortfall of the declared length is a broken body, even when
# no body byte came.
@pytest.mark.parametrize("cut", [cut_case(cut) for cut in CUTS])
def test_response_cut_short(catalogue, run_booklist, cut):
    catalogue.route(Site.download_path(2), Site.page(BOOK2_PAGE, cut_after=cut))
    error = crawl_past_fault(catalogue, run_booklist)
    if cut < STATUS_LINE_END:
        assert error == GET_BOOK2 + "EOF"
    elif cut < CUT_HEAD:
        assert error == GET_BOOK2 + "unexpected EOF"
    else:
        assert error == "unexpected EOF"


CHUNKED_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")
FIRST, SECOND = BOOK2_PAGE[:3000], BOOK2_PAGE[3000:]


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


# Chunked framing broken at several places; the server closes after what it
# sent. Bad framing and a body that ends before its last chunk are errors
# of the body, without the request's address.
@pytest.mark.parametrize("raw, error", [
    (CHUNKED_HEAD + b"zz\r\n" + FIRST + b"\r\n0\r\n\r\n",
     "malformed chunked encoding"),
    (CHUNKED_HEAD + chunk(FIRST) + b"-5\r\nabcde\r\n0\r\n\r\n",
     "malformed chunked encoding"),
    (CHUNKED_HEAD + b"%x\r\n" % len(FIRST) + FIRST + b"XX" + chunk(SECOND)
     + b"0\r\n\r\n", "malformed chunked encoding"),
    (CHUNKED_HEAD + chunk(FIRST), "unexpected EOF"),
    (CHUNKED_HEAD + chunk(FIRST) + b"%x\r\n" % len(SECOND) + SECOND[:100],
     "unexpected EOF"),
    (CHUNKED_HEAD + chunk(FIRST) + b"1", "unexpected EOF"),
    (CHUNKED_HEAD + b"%x\r\n" % len(FIRST) + FIRST, "unexpected EOF"),
], ids=["bad-hex-size", "bad-size-after-a-chunk", "no-crlf-after-chunk",
        "closed-between-chunks", "closed-inside-a-chunk",
        "closed-inside-a-size-line", "closed-before-crlf-after-chunk"])
def test_chunked_framing_broken(catalogue, run_booklist, raw, error):
    catalogue.route(Site.download_path(2), Response(raw=raw, close=True))
    assert crawl_past_fault(catalogue, run_booklist) == error


GZIPPED = gzip_bytes(BOOK2_PAGE)


def gzip_in_two_blocks(first, second):
    """One gzip member whose deflate data starts a new block, byte-aligned,
    where `second` begins; returns the member and that block's offset."""
    compressor = zlib.compressobj(wbits=31)
    head = compressor.compress(first) + compressor.flush(zlib.Z_FULL_FLUSH)
    return head + compressor.compress(second) + compressor.flush(), len(head)


TWO_BLOCKS, SECOND_BLOCK = gzip_in_two_blocks(FIRST, SECOND)


def damaged(data, offset, value):
    return data[:offset] + bytes([value]) + data[offset + 1:]


# A gzip body damaged in its header, its deflate data or its trailer, cut
# inside the member, or followed by junk. The response itself is well
# framed; the decoding fails. 0x07 opens a last block of the reserved type.
@pytest.mark.parametrize("body, error", [
    (damaged(GZIPPED, 1, 0x8c), "gzip: invalid header"),
    (damaged(GZIPPED, 3, 0xe0), "gzip: invalid header"),  # reserved flags
    (damaged(GZIPPED, 10, 0x07), "gzip: corrupt data: invalid block type"),
    (damaged(TWO_BLOCKS, SECOND_BLOCK, 0x07),
     "gzip: corrupt data: invalid block type"),
    (damaged(GZIPPED, len(GZIPPED) - 8, GZIPPED[-8] ^ 1),
     "gzip: invalid checksum"),  # CRC-32
    (damaged(GZIPPED, len(GZIPPED) - 4, GZIPPED[-4] ^ 1),
     "gzip: invalid checksum"),  # length
    (GZIPPED[:-3], "gzip: unexpected EOF"),
    (GZIPPED + b"junk", "gzip: invalid header"),
], ids=["magic", "flags", "first-block", "block-after-3000-bytes", "crc",
        "length", "cut-member", "junk-after-member"])
def test_bad_gzip(catalogue, run_booklist, body, error):
    catalogue.route(Site.download_path(2), Response(
        body=body, headers=[("Content-Type", "text/html; charset=UTF-8"),
                            ("Content-Encoding", "gzip")]))
    assert crawl_past_fault(catalogue, run_booklist) == error



HALF = len(BOOK2_PAGE) // 2


def filler_fields(count, size):
    """`count` header fields of `size` bytes each, CRLF included."""
    return [("X-%05d" % i, "v" * (size - len("X-00000: \r\n")))
            for i in range(count)]


# Book 2's download page comes with a head that cannot frame its body, or
# one too long: the GET fails. The server sends half the page and closes;
# libcurl took an overflowing length as none and read to the close, and
# took the last of two different lengths, so half a page passed as whole.
# It refuses a negative length itself, and once read a head line too long
# as "Out of memory" and heads over 300 KiB in all in its own words.
@pytest.mark.parametrize("fields, cause", [
    ([("Content-Length", "12345678901234567890")],
     'bad Content-Length "12345678901234567890"'),
    ([("Content-Length", str(len(BOOK2_PAGE))), ("Content-Length", str(HALF))],
     "two different Content-Length values"),
    ([("Content-Length", "-5")],
     "malformed response head: a bad Content-Length, a line without a colon "
     "or a NUL byte"),
    ([("X-Padding", "v" * (100 << 10))],
     "response head larger than 100 KiB"),
    (filler_fields(301, 1024), "response head larger than 300 KiB"),
], ids=["overflowing-length", "two-lengths", "negative-length",
        "line-too-long", "head-too-long"])
def test_bad_response_head(catalogue, run_booklist, fields, cause):
    catalogue.route(Site.download_path(2), Response(
        body=BOOK2_PAGE[:HALF], close=True,
        headers=[("Content-Type", "text/html; charset=UTF-8")] + fields))
    assert crawl_past_fault(catalogue, run_booklist) == GET_BOOK2 + cause

ALL_RECORDS = "".join(record(book, book) for book in (1, 2, 3, 4))


def cli_args(face, *args):
    """The command line's arguments for `face`: with two requests in flight
    for "command-line-parallel"."""
    return (["-j", "2"] if face == "command-line-parallel" else []) + list(args)


# Formerly a head over 100 KiB failed, though libcurl takes 300 KiB: book 2
# lost its record. Both faces take a head of 200 lines of 1,000 bytes.
@pytest.mark.parametrize("face", ["dialogue", "command-line",
                                  "command-line-parallel"])
def test_long_response_head_is_taken(catalogue, run_booklist, tmp_path, face):
    catalogue.route(Site.download_path(2), Response(
        body=BOOK2_PAGE, headers=[("Content-Type", "text/html; charset=UTF-8")]
        + filler_fields(200, 1000)))
    if face == "dialogue":
        result = run_booklist(b"1\n2\n", env=catalogue.env())
        assert result.stdout.decode() == PROMPTS + "".join(
            progress(book) for book in (1, 2, 3, 4)) + DONE
        assert result.stderr == b""
    else:
        result = run_cli(cli_args(face, "1", "2"), tmp_path,
                         env=catalogue.env())
        assert result.messages == b""
        assert result.summary == ("4 records to BookList.txt from 2 pages in "
                                  "T, no failures")
    assert result.returncode == 0
    assert result.book_list.decode() == ALL_RECORDS


# Book 2's download page comes in a content coding that is not decoded
# (gzip alone is). The dialogue passes such a body on as it came, so a
# plain page under the label still gives its record. The command line
# formerly searched the still encoded body too and found no record, with
# status 0; it fails the page with its coding instead.
@pytest.mark.parametrize("codings, body, coding", [
    (["deflate"], BOOK2_PAGE, "deflate"),
    (["gzip, gzip"], BOOK2_PAGE, "gzip, gzip"),
    (["gzip", "gzip"], GZIPPED, "gzip, gzip"),
    (["identity"], BOOK2_PAGE, None),
], ids=["deflate", "gzip-twice", "gzip-in-two-fields", "identity"])
@pytest.mark.parametrize("face", ["dialogue", "command-line",
                                  "command-line-parallel"])
def test_coding_not_decoded(catalogue, run_booklist, tmp_path, face, codings,
                            body, coding):
    catalogue.route(Site.download_path(2), Response(
        body=body, headers=[("Content-Type", "text/html; charset=UTF-8")]
        + [("Content-Encoding", value) for value in codings]))
    if face == "dialogue":
        result = run_booklist(b"1\n2\n", env=catalogue.env())
        assert (result.returncode, result.stderr) == (0, b"")
        assert result.stdout.decode() == PROMPTS + "".join(
            progress(book) for book in (1, 2, 3, 4)) + DONE
        assert result.book_list.decode() == ALL_RECORDS
        return
    result = run_cli(cli_args(face, "1", "2"), tmp_path, env=catalogue.env())
    if coding is None:
        assert (result.returncode, result.messages) == (0, b"")
        assert result.book_list.decode() == ALL_RECORDS
        return
    assert result.returncode == 1  # a response of no kind of its own
    assert result.messages.decode() == (
        'booklist: page 1, book 2: %sunsupported Content-Encoding "%s" (rest '
        'of page 1 skipped)\n' % (GET_BOOK2, coding))
    assert result.summary == (
        "2 records to BookList.txt from 2 pages in T, 1 failure; download "
        "pages that failed: 2; books skipped after them: 3")
    assert result.book_list.decode() == record(1, 1) + record(2, 4)


# The command line words a head that libcurl refuses as the dialogue does.
@pytest.mark.parametrize("fields, cause", [
    ([("X-Padding", "v" * (100 << 10))],
     "response head larger than 100 KiB"),
    (filler_fields(301, 1024), "response head larger than 300 KiB"),
], ids=["line-too-long", "head-too-long"])
@pytest.mark.parametrize("face", ["command-line", "command-line-parallel"])
def test_head_refused_on_the_command_line(catalogue, tmp_path, face, fields,
                                          cause):
    catalogue.route(Site.download_path(2), Response(
        body=BOOK2_PAGE, headers=[("Content-Type", "text/html; charset=UTF-8")]
        + fields))
    result = run_cli(cli_args(face, "1", "2"), tmp_path, env=catalogue.env())
    assert result.returncode == 1
    assert result.messages.decode() == (
        "booklist: page 1, book 2: %s%s (rest of page 1 skipped)\n"
        % (GET_BOOK2, cause))
    assert result.book_list.decode() == record(1, 1) + record(2, 4)


class ResetForwardingProxy(ConnectProxy):
    """A ConnectProxy that answers a reset from the server with a reset of
    its own, so the client sees the RST (the plain proxy would close its
    side of the tunnel with a FIN)."""

    def serve(self, sock, index):
        try:
            super().serve(sock, index)
        except ConnectionResetError:
            reset(sock)


# The server aborts the connection with a TCP reset after half the body,
# having paused long enough that the client holds the first half. Through
# the site's own proxy the client sees its tunnel closed without TLS's
# close_notify instead: a body cut short.
@pytest.mark.parametrize("through, error", [
    ("reset-reaches-client", None),
    ("proxy-closes-tunnel", "unexpected EOF"),
], ids=["reset-reaches-client", "proxy-closes-tunnel"])
def test_reset_mid_body(catalogue, run_booklist, through, error):
    half = len(BOOK2_PAGE) // 2
    response = Site.page(b"", delay_pieces=[(BOOK2_PAGE[:half], 0.3),
                                            (BOOK2_PAGE[half:], 0)])
    response.reset_after = len(response.segments()[0][0]) + half + 10
    catalogue.route(Site.download_path(2), response)
    env = catalogue.env()
    if through == "reset-reaches-client":
        with ResetForwardingProxy(target=catalogue.server) as proxy:
            env["HTTPS_PROXY"] = proxy.url()
            got = crawl_past_fault(catalogue, run_booklist, env)
        # A broken body, in the words of the connection's error.
        assert got and not got.startswith("Get ") and got != "unexpected EOF"
    else:
        assert crawl_past_fault(catalogue, run_booklist, env) == error


def test_redirect_loop_stops_after_ten_requests(catalogue, run_booklist):
    # The page redirects to itself; the error names the Location value as
    # the server sent it.
    catalogue.route(Site.download_path(2), Response(
        302, headers=[("Location", Site.download_path(2))]))
    error = crawl_past_fault(catalogue, run_booklist)
    assert error == ("Get %s: stopped after 10 redirects"
                     % Site.download_path(2))
    assert catalogue.requested_paths().count(Site.download_path(2)) == 10


BAD_HOST = "bad.test"
BAD_URL = "https://%s:8443/x" % BAD_HOST


# Book 2's download page moves to another host, whose certificate fails.
@pytest.mark.parametrize("hosts, flags, cause", [
    ([BAD_HOST], {"self_signed": True},
     "x509: certificate signed by unknown authority"),
    ([BAD_HOST], {"expired": True},
     "x509: certificate has expired or is not yet valid"),
    ([BAD_HOST], {"not_yet_valid": True},
     "x509: certificate has expired or is not yet valid"),
    (["other.test", "www.other.test"], {},
     "x509: certificate is valid for other.test, www.other.test, not "
     + BAD_HOST),
], ids=["self-signed", "expired", "not-yet-valid", "wrong-host"])
def test_certificate_failure(catalogue, run_booklist, pki, hosts, flags, cause):
    with FixtureServer(tls=pki.leaf(hosts, **flags)) as bad:
        bad.route("/x", Site.page(download_page(2)))
        catalogue.reroute(BAD_HOST, 8443, bad)
        catalogue.route(Site.download_path(2),
                        Response(302, headers=[("Location", BAD_URL)]))
        error = crawl_past_fault(catalogue, run_booklist)
        assert bad.requests == []
    assert error == "Get %s: %s" % (BAD_URL, cause)


def fetch_probe_bin():
    path = os.environ.get("FETCH_PROBE")
    if not path:
        pytest.skip("FETCH_PROBE is not set: run through ctest, or export "
                    "FETCH_PROBE=<build dir>/fetch_probe")
    return path


def probe_once(url, stall_ms, tmp_path):
    """Fetches `url` with fetch_probe; returns (seconds taken, body, error
    text or None)."""
    out = tmp_path / ("probe-%d" % len(list(tmp_path.iterdir())))
    out.mkdir()
    started = time.monotonic()
    done = subprocess.run([fetch_probe_bin(), "--stall-ms", str(stall_ms),
                           str(out), url], env=clean_env(), capture_output=True,
                          timeout=30)
    elapsed = time.monotonic() - started
    assert done.returncode == 0, done.stderr
    err = out / "0.err"
    return (elapsed, (out / "0.body").read_bytes(),
            err.read_text() if err.exists() else None)


def test_stalled_server_ends_the_fetch(tmp_path):
    # With a 1.5 s limit: a server that reads the request and sends nothing,
    # and one that sends the head and part of the body, then nothing. Both
    # fetches end with the same stall error within a bounded time, the first
    # as a failed GET, the second as a broken body.
    part = BOOK2_PAGE[:1000]
    with FixtureServer() as server:
        server.route("/silent", Response(action=STALL))
        server.route("/stops", Response(
            body=BOOK2_PAGE, delay_pieces=[(part, 120), (BOOK2_PAGE[1000:], 0)]))
        silent = server.url("/silent")
        elapsed1, body1, err1 = probe_once(silent, 1500, tmp_path)
        elapsed2, body2, err2 = probe_once(server.url("/stops"), 1500, tmp_path)
    for elapsed in (elapsed1, elapsed2):
        assert 1.4 <= elapsed < 10
    assert err1 is not None and err1.startswith("Get %s: " % silent)
    assert body1 == b""
    cause = err1[len("Get %s: " % silent):]
    assert cause and err2 == cause
    assert body2 == part


BOOKS = 30
INTERRUPTS = 20


def whole_records(count):
    return "".join(record(book, book) for book in range(1, count + 1)).encode()


@pytest.fixture
def slow_catalogue(site):
    """Listing page 1 with 30 books whose download pages each take a few
    hundredths of a second; listing page 2 never answers, so a run lasts
    until it is interrupted."""
    site.listing(1, list(range(1, BOOKS + 1)))
    for book in range(1, BOOKS + 1):
        page = download_page(book, size=2000)
        site.route(Site.download_path(book), Site.page(
            b"", delay_pieces=[(page[:1000], 0.03), (page[1000:], 0)]))
    site.route("/page/2", Response(action=STALL))
    return site


def interrupted_run(site, delay_for):
    """Starts a crawl of pages 1-2; once the program waits at its first
    prompt, types the range and sends SIGINT `delay_for(started)` seconds
    after that, `started` being the moment the range was typed. Returns
    (exit status, content of BookList.txt)."""
    with tempfile.TemporaryDirectory() as cwd:
        proc = subprocess.Popen([booklist_bin()], cwd=cwd,
                                env=clean_env(site.env()),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            # The first prompt comes after the interrupt handler is set.
            assert os.read(proc.stdout.fileno(), 4096).decode().startswith(
                "起始页")
            proc.stdin.write(b"1\n2\n")
            proc.stdin.close()
            started = time.monotonic()
            time.sleep(delay_for(started))
            proc.send_signal(signal.SIGINT)
            status = proc.wait(timeout=30)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        with open(os.path.join(cwd, "BookList.txt"), "rb") as f:
            return status, f.read()


def test_interrupt_at_random_moments_keeps_whole_records(slow_catalogue):
    # A first run measures how long page 1 takes, and is interrupted while
    # page 2 hangs: every record must be there.
    crawl_time = []

    def when_page_2_is_asked_for(started):
        deadline = started + 30
        while "/page/2" not in slow_catalogue.requested_paths():
            assert time.monotonic() < deadline, "the crawl never reached page 2"
            time.sleep(0.01)
        crawl_time.append(time.monotonic() - started)
        return 0

    status, book_list = interrupted_run(slow_catalogue,
                                        when_page_2_is_asked_for)
    assert status == 2
    assert book_list == whole_records(BOOKS)

    # Then interrupts at seeded random moments over the crawl of page 1.
    moments = random.Random(20240611)
    allowed = [whole_records(count) for count in range(BOOKS + 1)]
    seen = set()
    for run in range(INTERRUPTS):
        delay = moments.uniform(0, crawl_time[0])
        status, book_list = interrupted_run(slow_catalogue, lambda _: delay)
        assert status == 2, "run %d, SIGINT after %.3f s" % (run, delay)
        assert book_list in allowed, (
            "run %d, SIGINT after %.3f s: not whole records: %r"
            % (run, delay, book_list[-200:]))
        seen.add(allowed.index(book_list))
    # The moments fell at different stages of the crawl.
    assert len(seen) >= 5, sorted(seen)
