"""The command-line face: arguments, output choice, causes on standard
error and exit statuses, against a fixture site reached with --site."""

import csv
import fcntl
import io
import json
import os
import pathlib
import pty
import shutil
import signal
import struct
import subprocess
import termios
import time

import pytest

from support.booklist import (SUMMARY, DirectSite, booklist_bin, clean_env,
                              read_terminal, run_cli, site_root)
from support.http_server import Response

OLD = b"records of an earlier run\n"


@pytest.fixture
def plain_site(pki):
    with DirectSite(pki, tls=False) as s:
        yield s


def one_book_catalogue(site):
    site.listing(1, [11, 12])
    site.listing(2, [21])
    site.download(11, titles=["三体》"], links=["https://ct.example/f/1"])
    site.download(12, titles=["球状闪电》"], codes=["ab12"], marker=True)
    site.download(21, titles=["流浪\n地球》"], links=["https://ct.example/f/2"])


def expected_text(root):
    return ("1.《三体》\nhttps://ct.example/f/1\n"
            "2.《球状闪电》\n" + root +
            "/wp-content/plugins/ordown/download1.php?id=12  ab12\n"
            "3.《流浪\n地球》\nhttps://ct.example/f/2\n").encode()


# Each bad form is refused with status 2 and a line that names the fault,
# before anything is touched: the records file of an earlier run stays.
USAGE_ERRORS = [
    (["-q"], "missing page range"),
    (["0"], "invalid page number '0'"),
    (["-1"], "invalid option -- '1'"),
    (["1x"], "invalid page number '1x'"),
    (["+1"], "invalid page number '+1'"),
    (["0x10"], "invalid page number '0x10'"),
    (["99999999999999999999"], "invalid page number '99999999999999999999': "
     "too large; at most 9223372036854775807"),
    (["3", "1"], "the last page (1) is below the first (3)"),
    (["1", "2", "3"], "extra operand '3'"),
    (["--bogus", "1"], "unrecognized option '--bogus'"),
    # The GNU tools' words for an argument given to an option that takes
    # none, and for an abbreviation that fits several options.
    (["--random-wait=yes", "1"],
     "option '--random-wait' doesn't allow an argument"),
    (["--version=1"], "option '--version' doesn't allow an argument"),
    (["--rand=1", "1"], "option '--random-wait' doesn't allow an argument"),
    (["--re", "1"], "option '--re' is ambiguous; possibilities: '--retries' "
     "'--retry' '--retry-delay' '--read-timeout' '--restart'"),
    # --retry is --retries, with its bounds; durations take wget's units
    # up to a day; --format's names are case-blind, nothing more.
    (["--retry", "101", "1"], "booklist: invalid value '101' for --retries: "
     "too large; at most 100"),
    (["-w", "2d", "1"], "booklist: invalid value '2d' for --wait: seconds "
     "from 0 to 86400, or a number with s, m, h or d (1.5s, 2m, 1h, 1d)"),
    (["--retry-delay", "1ms", "1"], "booklist: invalid value '1ms' for "
     "--retry-delay: seconds from 0 to 86400, or a number with s, m, h or d "
     "(1.5s, 2m, 1h, 1d)"),
    (["--connect-timeout", "0m", "1"], "booklist: invalid value '0m' for "
     "--connect-timeout: seconds above 0, up to 86400, or a number with s, "
     "m, h or d (1.5s, 2m, 1h, 1d)"),
    (["--format", "XML", "1"], "booklist: invalid value 'XML' for --format: "
     "text, jsonl, csv, xlsx, html or atom"),
    (["--retries", "200", "1"], "invalid value '200' for --retries: too "
     "large; at most 100"),
    (["-x", "1"], "invalid option -- 'x'"),
    (["1", "--site"], "option '--site' requires an argument"),
    (["1", "-o"], "option requires an argument -- 'o'"),
    (["--site", "ftp://books.example", "1"], "invalid value"),
    (["--site", "https://books.example/shop", "1"], "nothing after it"),
    (["--site", "https://u:p@books.example", "1"], "no user name"),
    (["--site", "books.example", "1"], "http:// or https://"),
    (["--site", "https://", "1"], "--site"),
    # Addresses with which every request would fail, or go elsewhere.
    (["--site", "https://127.0.0.1 ", "1"], "no spaces or control"),
    (["--site", "https://127.0.0.1\t", "1"], "no spaces or control"),
    (["--site", "http://127.0.0.1:", "1"], "a port after the ':'"),
    (["--site", "http://127.0.0.1:0", "1"], "a port from 1 to 65535"),
    (["--site", "https://a\u0378b.example", "1"], "no internationalized name"),
    # Host names that no lookup can find.
    (["--site", "https://a..b", "1"], "booklist: invalid value 'https://a..b' "
     "for --site: host a..b has an empty label"),
    (["--site", "https://" + "a" * 64 + ".example", "1"],
     "for --site: host " + "a" * 64 + ".example has a label of 64 bytes, "
     "longer than 63"),
    (["--site", "https://" + ("a" * 63 + ".") * 4 + "b", "1"],
     "a.b is a name of 257 bytes, longer than 253"),
    (["--max-failed-pages", "-1", "1"], "--max-failed-pages"),
    (["--format", "xml", "1"], "text, jsonl, csv, xlsx, html or atom"),
    (["-j", "0", "1"], "--parallel"),
    (["-j", "17", "1"], "--parallel"),
    (["--retries", "-1", "1"], "--retries"),
    (["-w", "abc", "1"], "--wait"),
    (["-w", "-1", "1"], "--wait"),
    (["--retry-delay", "nan", "1"], "--retry-delay"),
    (["-A", "a\r\nX-Injected: 1", "1"], "--user-agent"),
    (["-H", "X-Token: a\r\nX-Injected: 1", "1"], "--header: control"),
    (["-H", "no colon", "1"], "--header: 'Name: value'"),
    (["-H", "Bad Name: v", "1"], "--header: 'Name: value'"),
    (["-b", "missing.txt", "1"], "invalid value 'missing.txt' for --cookie"),
    (["--cacert", "missing.pem", "1"], "for --cacert: a file that can be"),
    (["-c", "-o", "-", "1"], "--continue"),
    (["-c", "--restart", "1"], "--continue and --restart"),
    (["-o", "", "1"], "--output"),
]


@pytest.mark.parametrize("args,fragment", USAGE_ERRORS,
                         ids=[" ".join(a) or "none" for a, _ in USAGE_ERRORS])
def test_usage_error_exits_2_and_touches_nothing(tmp_path, args, fragment):
    (tmp_path / "BookList.txt").write_bytes(OLD)
    # A site that would be reached, were anything fetched, refuses at once.
    result = run_cli(args, tmp_path, env={"HTTPS_PROXY": "http://127.0.0.1:9"})
    assert result.returncode == 2, result.stderr
    lines = result.stderr.decode().splitlines()
    assert lines[0].startswith("booklist: ") and fragment in lines[0]
    assert lines[1:] == ["Try 'booklist --help' for more information."]
    assert result.stdout == b""
    assert result.book_list == OLD
    assert sorted(p.name for p in tmp_path.iterdir()) == ["BookList.txt"]


@pytest.mark.parametrize("flag", ["-h", "--help", "-V", "--version"])
def test_help_and_version_touch_no_file(tmp_path, flag):
    (tmp_path / "BookList.txt").write_bytes(OLD)
    result = run_cli([flag, "1", "3"], tmp_path)
    assert result.returncode == 0
    assert result.stderr == b""
    assert result.book_list == OLD
    out = result.stdout.decode()
    if flag in ("-h", "--help"):
        assert out.startswith("Usage: booklist [OPTION]... FIRST [LAST]\n")
        for option in ("--site", "--output", "--format", "--user-agent",
                       "--quiet", "--verbose", "--wait", "--retries",
                       "--continue", "--parallel", "Exit status"):
            assert option in out
    else:
        lines = out.splitlines()
        assert lines[0] == "booklist 1.0.0"
        assert lines[1] == "built-in site root: " + site_root()
        assert [line.split()[0] for line in lines[2:]] == [
            "libcurl", "OpenSSL", "RE2", "zlib"]


@pytest.mark.parametrize("tls", [True, False], ids=["https", "http"])
def test_site_option_harvests_a_range_in_the_records_layout(
        pki, tmp_path, tls):
    with DirectSite(pki, tls=tls) as site:
        one_book_catalogue(site)
        # Options may follow the operands.
        result = run_cli(["1", "2", "--site", site.root + "/"], tmp_path,
                         env=site.env())
        assert result.returncode == 0, result.stderr
        assert result.messages == b""
        assert result.summary == ("3 records to BookList.txt from 2 pages in "
                                  "T, no failures")
        assert result.stdout == b""
        assert result.book_list == expected_text(site.root)
        assert site.requested_paths() == [
            "/robots.txt", "/page/1", site.download_path(11),
            site.download_path(12), "/page/2", site.download_path(21)]


def test_output_file_replaces_what_it_held(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    out = tmp_path / "out.txt"
    out.write_bytes(OLD * 100)
    result = run_cli(["-s", direct_site.root, "-o", out, "1", "2"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert out.read_bytes() == expected_text(direct_site.root)
    assert result.book_list is None


def read_records(fmt, out):
    """The records of a jsonl or csv output, as dicts of the same fields."""
    if fmt == "jsonl":
        lines = out.split(b"\n")
        assert lines[-1] == b""
        return [json.loads(line.decode("utf-8")) for line in lines[:-1]]
    assert out.startswith(b"number,kind,title,link,code,page,book_id\r\n")
    rows = list(csv.DictReader(io.StringIO(out.decode("utf-8"), newline="")))
    for row in rows:
        row["number"], row["page"] = int(row["number"]), int(row["page"])
        row["code"] = row["code"] or None
    return rows


# The format's name is case-blind.
@pytest.mark.parametrize("fmt", ["jsonl", "csv", "JSONL", "Csv"])
def test_formats_for_programs_give_clean_utf8_fields(direct_site, tmp_path,
                                                     fmt):
    direct_site.listing(4, [41, 42, 43])
    # A title with an invalid byte, one over two lines, two links.
    direct_site.download(41, titles=[b"bad\xff byte\xe4\xb8\xad\xe6"],
                         links=["https://ct.example/a", "https://ct.example/b"])
    direct_site.download(42, titles=["上\n下》"], codes=["k\xe9y"], marker=True)
    # Named, numeric and invalid references; markup; quotes and commas.
    direct_site.download(43, titles=[
        "<em>Tom &amp; Jerry</em>, &#x4E09;&#20307; &bogus; &quot;x&quot; 》"],
        links=["https://ct.example/d?a=1&amp;b=2"])
    result = run_cli(["-s", direct_site.root, "-o", "-", "--format", fmt,
                      "4", "4"], tmp_path, env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert result.book_list is None
    records = read_records(fmt.lower(), result.stdout)
    key = direct_site.root + "/wp-content/plugins/ordown/download1.php?id=42"
    assert records == [
        {"number": 1, "kind": "link", "title": "bad\ufffd byte中\ufffd",
         "link": "https://ct.example/a", "code": None, "page": 4,
         "book_id": "41"},
        {"number": 1, "kind": "link", "title": "bad\ufffd byte中\ufffd",
         "link": "https://ct.example/b", "code": None, "page": 4,
         "book_id": "41"},
        {"number": 2, "kind": "key", "title": "上 下", "link": key,
         "code": "k\xe9y", "page": 4, "book_id": "42"},
        {"number": 3, "kind": "link",
         "title": 'Tom & Jerry, 三体 &bogus; "x"',
         "link": "https://ct.example/d?a=1&b=2", "code": None, "page": 4,
         "book_id": "43"},
    ]
    assert list(records[0]) == ["number", "kind", "title", "link", "code",
                                "page", "book_id"]


# Former bug: a title or link that began with '=' reached a spreadsheet as
# a formula, and "&#27;" put a raw ESC into a record where the byte 1B on
# the page gives U+FFFD. CSV makes such a field text with a leading "'",
# JSON Lines keeps the value; --dump writes the same bytes from the store.
FORMULA_RECORDS = {
    "csv": "number,kind,title,link,code,page,book_id\r\n"
           "1,link,\"'=HYPERLINK(\"\"http://evil\"\",\"\"x\"\")\",'\t=1+1,,1,51\r\n"
           "2,link,'=cmd|' /C calc'!A0,https://ct.example/2,,1,52\r\n"
           "3,key,raw \ufffd[2J and \ufffd[2J,ROOT/wp-content/plugins/ordown/"
           "download1.php?id=53,'-1,1,53\r\n",
    "jsonl": '{"number":1,"kind":"link","title":"=HYPERLINK(\\"http://evil'
             '\\",\\"x\\")","link":"\\t=1+1","code":null,"page":1,'
             '"book_id":"51"}\n'
             '{"number":2,"kind":"link","title":"=cmd|\' /C calc\'!A0",'
             '"link":"https://ct.example/2","code":null,"page":1,'
             '"book_id":"52"}\n'
             '{"number":3,"kind":"key","title":"raw \ufffd[2J and \ufffd[2J",'
             '"link":"ROOT/wp-content/plugins/ordown/download1.php?id=53",'
             '"code":"-1","page":1,"book_id":"53"}\n',
}


@pytest.mark.parametrize("fmt", sorted(FORMULA_RECORDS))
def test_formulas_and_decoded_controls_in_records(direct_site, tmp_path, fmt):
    direct_site.listing(1, [51, 52, 53])
    direct_site.download(51, titles=['=HYPERLINK("http://evil","x")》'],
                         links=["&#9;=1+1"])
    direct_site.download(52, titles=["&#61;cmd|' /C calc'!A0》"],
                         links=["https://ct.example/2"])
    direct_site.download(53, titles=["raw \x1b[2J and &#27;[2J》"],
                         codes=["-1"], marker=True)
    result = run_cli(["-s", direct_site.root, "--format", fmt, "-o", "out",
                      "--db", "books.db", "1", "1"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0, result.stderr
    want = FORMULA_RECORDS[fmt].replace("ROOT", direct_site.root).encode()
    assert (tmp_path / "out").read_bytes() == want
    dumped = run_cli(["-s", direct_site.root, "--db", "books.db", "--dump",
                      "--format", fmt, "-o", "dump"], tmp_path,
                     env=direct_site.env())
    assert dumped.returncode == 0, dumped.stderr
    assert (tmp_path / "dump").read_bytes() == want


@pytest.mark.parametrize("end", ["404", "no book"])
def test_open_ended_run_stops_at_the_catalogue_end(direct_site, tmp_path,
                                                   end):
    one_book_catalogue(direct_site)
    if end == "no book":
        direct_site.listing(3, [])
    result = run_cli(["-s", direct_site.root, "1"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert result.messages == b"booklist: page 3: end of the catalogue\n"
    assert result.summary == ("3 records to BookList.txt from 2 pages in T, "
                              "no failures")
    assert result.book_list == expected_text(direct_site.root)
    assert direct_site.requested_paths()[-1] == "/page/3"


# Former bug: --site was matched against the page's links exactly as
# written, so a root in other letter case, or with its default port spelled
# out on one side, found no book and the run ended with status 0.
@pytest.mark.parametrize("links,given", [
    ("https://Books.Example", "https://books.example"),
    ("https://books.example:443", "https://books.example"),
    ("HTTPS://books.example", "HTTPS://BOOKS.EXAMPLE:443/"),
])
def test_site_root_is_compared_as_browsers_compare_it(site, tmp_path, links,
                                                      given):
    site.root = links  # as the pages write their links
    site.listing(1, [11])
    site.download(11, titles=["三体》"], links=["https://ct.example/f/1"])
    result = run_cli(["-s", given, "1", "1"], tmp_path, env=site.env())
    assert (result.returncode, result.messages) == (0, b"")
    assert result.book_list == "1.《三体》\nhttps://ct.example/f/1\n".encode()


@pytest.mark.parametrize("last", [["1"], []], ids=["range", "open-ended"])
def test_listing_page_without_a_book_of_the_site_is_named(direct_site,
                                                          tmp_path, last):
    # The pages link to another host than the one given.
    direct_site.root = "https://www.books.example"
    direct_site.listing(1, [7])
    result = run_cli(["-s", direct_site.server.url(), "1"] + last, tmp_path,
                     env=direct_site.env())
    assert result.returncode == 1
    lines = result.messages.decode().splitlines()
    assert lines[0] == (
        "booklist: warning: page 1: no book of %s on the listing page; it "
        "links to https://www.books.example/7.html" % direct_site.server.url())
    assert result.summary.endswith(
        "no failures; no listing page named a book of " +
        direct_site.server.url())
    assert result.book_list == b""


# Former bug: with -q, a run that found no book of the site ended with
# status 1 and not a word.
def test_quiet_run_without_a_book_of_the_site_says_why(direct_site,
                                                       tmp_path):
    direct_site.root = "https://www.books.example"
    direct_site.listing(1, [7])
    result = run_cli(["-q", "-s", direct_site.server.url(), "1", "1"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "booklist: no listing page named a book of %s\n"
        % direct_site.server.url())
    assert result.book_list == b""


def listing_url(site, page):
    return "%s/page/%d" % (site.root, page)


def dl_url(site, book_id):
    return site.root + site.download_path(book_id)


# Each fault on a listing or download page: its cause on standard error,
# its status, the records before it whole, and the run going on. The
# statuses are wget's: 8 the site answered an error, 4 the network failed,
# 1 none of those (a response that cannot be used).
FAILURES = {
    "listing 429": (
        8,
        lambda s: s.route("/page/1", Response(429, body=b"slow down")),
        lambda s: "booklist: page 1: Get %s: 429 Too Many Requests" %
        listing_url(s, 1)),
    "listing 503": (
        8,
        lambda s: s.route("/page/1", Response(503)),
        lambda s: "booklist: page 1: Get %s: 503 Service Unavailable" %
        listing_url(s, 1)),
    "download 404": (
        8,
        lambda s: s.route(s.download_path(12), Response(404, body=b"gone")),
        lambda s: "booklist: page 1, book 12: Get %s: 404 Not Found "
        "(rest of page 1 skipped)" % dl_url(s, 12)),
    "cut body": (
        4,
        lambda s: s.route(s.download_path(12),
                          Response(body=b"x" * 500, cut_after=300)),
        lambda s: "booklist: page 1, book 12: Get %s: unexpected EOF "
        "(rest of page 1 skipped)" % dl_url(s, 12)),
    "redirect loop": (
        1,
        lambda s: s.route(s.download_path(12), Response(
            302, headers=[("Location", s.download_path(12))])),
        lambda s: "booklist: page 1, book 12: Get %s: stopped after 10 "
        "redirects (rest of page 1 skipped)" % s.download_path(12)),
    # The server's bytes never reach the terminal raw: the Location that
    # would retitle the window and clear the screen is shown escaped.
    "redirect loop with escapes": (
        1,
        lambda s: escape_loop(s, 12),
        lambda s: "booklist: page 1, book 12: Get /%1B]0;owned%07%1B[2J%C2%9B"
        "31m: stopped after 10 redirects (rest of page 1 skipped)"),
}


def escape_loop(site, book_id):
    # Head bytes are latin-1: C2 9B is the UTF-8 of the C1 control CSI.
    location = "/\x1b]0;owned\x07\x1b[2J\xc2\x9b31m"
    redirect = Response(302, headers=[("Location", location)])
    site.route(site.download_path(book_id), redirect)
    # Where the client goes: the same bytes, escaped in its address.
    site.route("/%1B]0;owned%07%1B[2J%C2%9B31m", redirect)


@pytest.mark.parametrize("fault", list(FAILURES))
def test_failure_gives_its_cause_and_status(direct_site, tmp_path, fault):
    direct_site.listing(1, [11, 12, 13])
    direct_site.listing(2, [21])
    direct_site.download(11, titles=["甲》"], links=["L1"])
    direct_site.download(12, titles=["乙》"], links=["L2"])
    direct_site.download(13, titles=["丙》"], links=["L3"])
    direct_site.download(21, titles=["丁》"], links=["L4"])
    status, provoke, line = FAILURES[fault]
    provoke(direct_site)
    result = run_cli(["-s", direct_site.root, "--retries", "0", "1", "2"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == status
    assert result.messages.decode() == line(direct_site) + "\n"
    if fault.startswith("listing"):
        assert result.book_list == "1.《丁》\nL4\n".encode()
    else:
        # Book 13 is never fetched; page 2 goes on with the next number.
        assert result.book_list == "1.《甲》\nL1\n2.《丁》\nL4\n".encode()
        assert direct_site.download_path(13) not in \
            direct_site.requested_paths()


# curl's --retry is --retries: before, getopt_long took it for an
# abbreviation of --retry-delay, and the count stayed 2.
@pytest.mark.parametrize("args,requests", [
    (["--retry", "1"], 2),
    (["--retry=0"], 1),
    (["--retries", "3"], 4),
])
def test_retry_is_the_count_of_retries(direct_site, tmp_path, args, requests):
    direct_site.route("/page/1", Response(503))
    result = run_cli(["-s", direct_site.root, "--retry-delay", "0s"] + args +
                     ["1", "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 8
    assert result.messages.decode() == (
        "booklist: page 1: Get %s: 503 Service Unavailable\n" %
        listing_url(direct_site, 1))
    assert direct_site.requested_paths() == ["/robots.txt"] + [
        "/page/1"] * requests


def test_untrusted_certificate_is_named(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    # robots.txt fails so too, with a warning: the page's line is the subject.
    result = run_cli(["--no-robots", "-s", direct_site.root, "1", "1"],
                     tmp_path, env={"SSL_CERT_FILE": None})
    assert result.returncode == 5
    assert result.messages.decode() == (
        "booklist: page 1: Get %s: x509: certificate signed by unknown "
        "authority (if the site's CA is a private one, name its certificate "
        "with --cacert FILE)\n" % listing_url(direct_site, 1))
    assert result.summary == (
        "0 records to BookList.txt from 1 page in T, 1 failure; listing "
        "pages that failed: 1")
    assert result.book_list == b""


@pytest.mark.parametrize("parallel", ["1", "4"])
def test_cacert_names_the_sites_roots(direct_site, pki, tmp_path, parallel):
    one_book_catalogue(direct_site)
    result = run_cli(["--cacert", pki.ca_file, "-j", parallel, "-s",
                      direct_site.root, "1", "2"], tmp_path,
                     env={"SSL_CERT_FILE": None})
    assert (result.returncode, result.messages) == (0, b"")
    assert result.book_list == expected_text(direct_site.root)


def test_unresolvable_name_is_named(tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("unshare is not installed")
    # In a network namespace of its own no query leaves the machine.
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("cannot make a network namespace here")
    env = clean_env()
    done = subprocess.run(
        ["unshare", "-n", booklist_bin(), "--no-robots", "-s",
         "https://books.invalid", "1", "1"], cwd=tmp_path, env=env,
        capture_output=True, timeout=60)
    assert done.returncode == 4
    assert done.stderr.decode().splitlines()[0] == (
        "booklist: page 1: Get https://books.invalid/page/1: Could not "
        "resolve host: books.invalid")


def test_download_page_without_record_gives_a_warning(direct_site, tmp_path):
    direct_site.listing(1, [11, 12])
    direct_site.download(11, titles=["甲》"])  # a title, but no link
    direct_site.download(12, titles=["乙》"], links=["L2"])
    result = run_cli(["-s", direct_site.root, "1", "1"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0
    assert result.messages == (b"booklist: warning: page 1, book 11: no record "
                               b"on the download page\n")
    assert result.book_list == "2.《乙》\nL2\n".encode()
    quiet = run_cli(["-q", "-s", direct_site.root, "1", "1"], tmp_path,
                    env=direct_site.env())
    assert quiet.returncode == 0 and quiet.stderr == b""


def test_unreadable_proxy_variable_is_named_without_its_value(direct_site,
                                                              tmp_path):
    # The site is on a loopback address, which never goes through a proxy:
    # the run succeeds, and says once which variable it left out, and why.
    direct_site.listing(1, [11])
    direct_site.download(11, titles=["甲》"], links=["L1"])
    env = dict(direct_site.env(),
               HTTPS_PROXY="http://alice:s3cret@proxy.test:99999",
               http_proxy="socks4://proxy.test")
    result = run_cli(["-s", direct_site.root, "1", "1"], tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert result.messages == (
        b"booklist: warning: ignoring http_proxy: unknown scheme\n"
        b"booklist: warning: ignoring HTTPS_PROXY: bad port\n")
    assert result.book_list == "1.《甲》\nL1\n".encode()
    quiet = run_cli(["-q", "-s", direct_site.root, "1", "1"], tmp_path,
                    env=env)
    assert quiet.returncode == 0 and quiet.stderr == b""


@pytest.mark.parametrize("target,reason", [
    ("missing/BookList.txt", "no such file or directory"),
    (".", "is a directory"),
])
def test_output_that_cannot_be_created_exits_3(direct_site, tmp_path, target,
                                               reason):
    one_book_catalogue(direct_site)
    result = run_cli(["-s", direct_site.root, "-o", target, "1", "1"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 3
    assert result.stderr.decode() == "booklist: open %s: %s\n" % (target,
                                                                 reason)
    assert direct_site.requested_paths() == []


def test_output_that_cannot_be_written_stops_with_3(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    result = run_cli(["-s", direct_site.root, "-o", "/dev/full", "1", "2"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 3
    assert result.messages.decode() == (
        "booklist: write /dev/full: no space left on device\n")
    # Nothing more is fetched once the output is gone.
    assert direct_site.requested_paths() == ["/robots.txt", "/page/1",
                                             direct_site.download_path(11)]


def test_user_agent_is_sent_as_given(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    result = run_cli(["-A", "shelf-reader/2.0", "-s", direct_site.root, "1",
                      "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert {r.header("User-Agent") for r in direct_site.server.requests} == {
        "shelf-reader/2.0"}


def test_verbose_gives_a_line_per_request(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    direct_site.route(direct_site.download_path(12), Response(404))
    result = run_cli(["-v", "-s", direct_site.root, "--retries", "0", "1",
                      "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 8
    lines = result.messages.decode().splitlines()
    assert [line.rsplit(" (", 1)[0] for line in lines] == [
        "booklist: GET %s/robots.txt: 404 Not Found" % direct_site.root,
        "booklist: GET %s: 200 OK" % listing_url(direct_site, 1),
        "booklist: GET %s: 200 OK" % dl_url(direct_site, 11),
        "booklist: GET %s: 404 Not Found" % dl_url(direct_site, 12),
        "booklist: page 1, book 12: Get %s: 404 Not Found" % dl_url(
            direct_site, 12),
    ]
    assert all(line.endswith(" ms)") for line in lines[:4])


# Former bug: a failed request's verbose line named its address twice
# ("GET <url>: Get <url>: unexpected EOF").
def test_verbose_line_of_a_failure_names_the_address_once(direct_site,
                                                         tmp_path):
    direct_site.listing(1, [11])
    direct_site.route(direct_site.download_path(11),
                      Response(body=b"x" * 500, cut_after=300))
    result = run_cli(["-v", "-s", direct_site.root, "--retries", "0", "1",
                      "1"], tmp_path, env=direct_site.env())
    lines = result.messages.decode().splitlines()
    assert lines[2].rsplit(" (", 1)[0] == (
        "booklist: GET %s: unexpected EOF" % dl_url(direct_site, 11))


def test_speed_floor_is_set_from_the_command_line(direct_site, tmp_path):
    direct_site.listing(1, [11])
    page = direct_site.download(11, titles=["甲》"], links=["L1"])
    # The page comes whole, but at 20 bytes every 0.3 s.
    pieces = [(page[at:at + 20], 0.3) for at in range(0, len(page), 20)]
    direct_site.route(direct_site.download_path(11),
                      Response(body=page, delay_pieces=pieces))
    result = run_cli(["-s", direct_site.root, "--retries", "0",
                      "--speed-limit", "1000", "--speed-time", "1", "1", "1"],
                     tmp_path, env=direct_site.env(), timeout=30)
    assert result.returncode == 4
    assert result.messages.decode() == (
        "booklist: page 1, book 11: Get %s: the body came slower than 1000 "
        "bytes/s for 1 s (rest of page 1 skipped)\n" % dl_url(direct_site, 11))


def test_random_wait_without_wait_is_named(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    result = run_cli(["--random-wait", "-s", direct_site.root, "1", "1"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 0
    assert result.messages == (b"booklist: warning: --random-wait draws from "
                               b"--wait, which is 0: no wait\n")


def run_on_terminal(args, cwd, env, timeout=30, stdout_too=False, columns=80,
                    controlling=False):
    """Runs the binary with standard error (and standard output, with
    `stdout_too`; else a pipe) on a pseudo-terminal `columns` wide, which
    is its controlling terminal with `controlling`; an argument "TERMINAL"
    is the terminal's path. Returns (exit status, what the terminal
    showed)."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ,
                struct.pack("HHHH", 24, columns, 0, 0))
    args = [os.ttyname(terminal) if a == "TERMINAL" else a for a in args]
    process = subprocess.Popen([booklist_bin()] + args, cwd=cwd,
                               env=clean_env(env), stdin=subprocess.DEVNULL,
                               stdout=terminal if stdout_too else
                               subprocess.PIPE, stderr=terminal,
                               start_new_session=controlling,
                               preexec_fn=(lambda: fcntl.ioctl(
                                   2, termios.TIOCSCTTY, 0))
                               if controlling else None)
    os.close(terminal)
    shown = read_terminal(controller, process, timeout)
    if process.stdout:
        process.stdout.close()
    return process.wait(timeout=10), shown


# Former bug: with "-o -" on the same terminal the status line and the
# records ran into each other ("...0s elapsed1.《...").
def test_records_on_the_terminal_get_no_status_line(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    status, shown = run_on_terminal(["-s", direct_site.root, "-o", "-", "1",
                                     "2"], tmp_path, direct_site.env(),
                                    stdout_too=True)
    assert status == 0
    assert b"\x1b[K" not in shown
    assert shown.replace(b"\r\n", b"\n").startswith(
        expected_text(direct_site.root))


# Former bug: only "-o -" was taken for the terminal; the same terminal by
# another name ran the records into the status line.
@pytest.mark.parametrize("output,stdout_too", [
    ("/dev/stdout", True), ("/dev/stderr", False), ("/dev/tty", False),
    ("TERMINAL", False)], ids=["dev-stdout", "dev-stderr", "dev-tty", "own-name"])
def test_records_on_the_terminal_by_any_name_get_no_status_line(
        direct_site, tmp_path, output, stdout_too):
    one_book_catalogue(direct_site)
    status, shown = run_on_terminal(["-s", direct_site.root, "-o", output,
                                     "1", "2"], tmp_path, direct_site.env(),
                                    stdout_too=stdout_too, controlling=True)
    assert status == 0
    shown = shown.replace(b"\r\n", b"\n")
    records = expected_text(direct_site.root)
    assert shown[:len(records)] == records
    assert SUMMARY.fullmatch(shown[len(records):]), shown
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_narrow_terminal_gets_whole_fields(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    status, shown = run_on_terminal(["-s", direct_site.root, "1", "2"],
                                    tmp_path, direct_site.env(), columns=40)
    assert status == 0
    drawn = [line.split(b"\r\n")[0] for line in shown.split(b"\r\x1b[K")[1:]]
    assert drawn and all(len(line) <= 39 for line in drawn)
    assert b"page 2 (2 of 2), 3 records, 0 failures" in drawn


def test_status_line_on_a_terminal_only(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    args = ["-s", direct_site.root, "1", "2"]
    status, shown = run_on_terminal(args, tmp_path, direct_site.env())
    assert status == 0
    # The line rewrites itself in place and is left standing at the end.
    assert b"\r\x1b[K" in shown
    last = shown.rsplit(b"\r\x1b[K", 1)[1].decode()
    assert last.startswith("page 2 (2 of 2), 3 records, 0 failures, ")
    assert " elapsed" in last and last.endswith("\r\n")
    piped = run_cli(args, tmp_path, env=direct_site.env())
    assert piped.returncode == 0 and piped.messages == b""


def drawn_lines(shown):
    """Each state the status line was drawn in, in order."""
    return [part.split(b"\r\n")[0].decode(errors="replace")
            for part in shown.split(b"\r\x1b[K")[1:]]


# Former bug: during a long wait the status line froze, its clock too, and
# nothing said why.
def test_status_line_ticks_and_says_what_the_run_waits_for(direct_site,
                                                           tmp_path):
    one_book_catalogue(direct_site)
    page1 = direct_site.server.routed("/page/1")
    direct_site.route("/page/1", [
        Response(503, headers=[("Retry-After", "3")]), page1])
    book12 = direct_site.server.routed(direct_site.download_path(12))

    def slowly(request):
        time.sleep(2.5)  # a slow answer: no retry, only the clock runs
        return book12
    direct_site.route(direct_site.download_path(12), slowly)
    status, shown = run_on_terminal(["-s", direct_site.root, "1", "2"],
                                    tmp_path, direct_site.env(), columns=120)
    assert status == 0
    lines = drawn_lines(shown)
    waiting = [line for line in lines
               if "retry 1 of 2 (Retry-After) in " in line]
    # Drawn once a second while it waits, counting down.
    assert len(waiting) >= 2, lines
    assert "in 3s" in waiting[0] and "in 1s" in waiting[-1], waiting
    clocks = {line.split(" elapsed")[0].rsplit(", ", 1)[-1]
              for line in lines if " elapsed" in line}
    assert {"1s", "2s", "3s", "4s", "5s"} <= clocks, clocks


def test_quiet_terminal_shows_failures_only(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    direct_site.route("/page/2", Response(500))
    status, shown = run_on_terminal(
        ["-q", "--retries", "0", "-s", direct_site.root, "1", "2"], tmp_path,
        direct_site.env())
    assert status == 8
    assert shown.decode().replace("\r\n", "\n") == (
        "booklist: page 2: Get %s: 500 Internal Server Error\n" %
        listing_url(direct_site, 2))


# Former bug: a closed reader of "-o -" made the run print "write standard
# output: broken pipe" and end with status 3.
def test_closed_reader_ends_the_run_quietly(direct_site, tmp_path):
    one_book_catalogue(direct_site)
    page2 = direct_site.server.routed("/page/2")

    def late(request):
        time.sleep(0.5)  # page 1's records are read meanwhile
        return page2
    direct_site.route("/page/2", late)
    process = subprocess.Popen(
        [booklist_bin(), "-s", direct_site.root, "-o", "-", "1", "2"],
        cwd=tmp_path, env=clean_env(direct_site.env()),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    head = [process.stdout.readline() for _ in range(2)]
    process.stdout.close()  # as `head -2` does
    _, err = process.communicate(timeout=30)
    assert head == ["1.《三体》\n".encode(), b"https://ct.example/f/1\n"]
    assert process.returncode == -signal.SIGPIPE
    assert err == b""


def test_dialogue_is_unchanged_without_arguments(tmp_path):
    (tmp_path / "BookList.txt").write_bytes(OLD)
    env = clean_env({"HTTPS_PROXY": "http://127.0.0.1:9",
                     "HTTP_PROXY": "http://127.0.0.1:9"})
    done = subprocess.run([booklist_bin()], cwd=tmp_path, env=env,
                          input=b"", capture_output=True, timeout=60)
    # No entry: page 0 to 0 is requested (and fails), as the dialogue does.
    assert done.returncode == 0
    assert done.stdout.decode() == (
        "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
        "检查网络,或者IP被封了...\n爬取完毕,马上闪开!!!\n")
    assert pathlib.Path(tmp_path, "BookList.txt").read_bytes() == b""
