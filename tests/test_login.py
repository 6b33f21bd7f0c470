"""Sites that need a login: header fields given with -H and cookies read
from a browser's cookie file with -b reach the site, and only where they
belong; neither is ever printed."""

import os

import pytest

from support.booklist import DirectSite, run_cli
from support.http_server import FixtureServer, Response

SECRET_HEADER = "X-Token: t0ps3cret"
COOKIE_FILE = "\n".join([
    "# Netscape HTTP Cookie File",
    "# A browser's export: the site's login, one for another path, one for",
    "# another domain.",
    "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tc00kie",
    "127.0.0.1\tFALSE\t/private\tFALSE\t0\tnarrow\tnope",
    "other.example\tFALSE\t/\tFALSE\t0\telsewhere\tnope",
    "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\thidden\th1dden",
]) + "\n"


# Said once a run, after the first page the site refused.
LOGIN_ADVICE = (
    "booklist: the site refused the request, and may want a login: give one "
    "with -b FILE (cookies a browser exported, in the Netscape format), "
    "-b 'NAME=VALUE' or -H 'Cookie: NAME=VALUE'")


def logged_in(request):
    cookies = request.header("Cookie") or ""
    return (request.header("X-Token") == "t0ps3cret" and
            "session=c00kie" in cookies and "hidden=h1dden" in cookies)


def guarded(site, response):
    """`response` to a request that carries the login, 403 to any other."""
    def answer(request):
        return response if logged_in(request) else Response(403)
    return answer


@pytest.mark.parametrize("parallel", ["1", "4"])
def test_header_and_cookie_file_log_in(pki, tmp_path, parallel):
    (tmp_path / "cookies.txt").write_text(COOKIE_FILE)
    with DirectSite(pki) as site, FixtureServer() as elsewhere:
        site.listing(1, [11, 12])
        site.download(11, titles=["甲》"], links=["L1"])
        moved = site.download(12, titles=["乙》"], links=["L2"])
        for target, handler in site.server.routes():
            site.route(target, guarded(site, handler))
        # Book 12 has moved to another host: the login must not follow.
        site.route(site.download_path(12), guarded(site, Response(
            302, headers=[("Location", elsewhere.url("/moved/12"))])))
        elsewhere.route("/moved/12", Response(body=moved))
        result = run_cli(["-v", "-j", parallel, "-s", site.root, "-H",
                          SECRET_HEADER, "-b", "cookies.txt", "1", "1"],
                         tmp_path, env=site.env())
        there = elsewhere.requests

    assert (result.returncode, result.book_list) == (
        0, "1.《甲》\nL1\n2.《乙》\nL2\n".encode()), result.stderr
    # Never printed, also not with --verbose.
    for secret in (b"t0ps3cret", b"c00kie", b"h1dden"):
        assert secret not in result.stderr + result.stdout
    assert [r.header("X-Token") for r in there] == [None]
    # The cookie for 127.0.0.1 goes where its domain says (a port is no
    # part of a cookie's domain); the others never go.
    cookies = [r.header("Cookie") or "" for r in site.server.requests]
    assert all("narrow" not in c and "elsewhere" not in c for c in cookies)


def test_without_the_login_the_site_refuses(pki, tmp_path):
    with DirectSite(pki) as site:
        site.listing(1, [11])
        site.route("/page/1", guarded(site, site.server.routed("/page/1")))
        result = run_cli(["-s", site.root, "--retries", "0", "1", "1"],
                         tmp_path, env=site.env())
    assert result.returncode == 6
    assert result.messages.decode() == (
        "booklist: page 1: Get %s/page/1: 403 Forbidden\n" % site.root +
        LOGIN_ADVICE + "\n")


def make_file(tmp_path, kind):
    """A file of `kind` for -b or --cacert, by its path."""
    path = tmp_path / kind
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "directory":
        path.mkdir()
    elif kind == "device":
        return "/dev/zero"
    elif kind == "no-certificate":
        path.write_text(COOKIE_FILE)
    elif kind == "too-many-cookies":
        path.write_text("".join("127.0.0.1\tFALSE\t/\tFALSE\t0\tc%d\tv\n" % i
                                for i in range(5001)))
    return str(path)


REFUSED = "a file that can be read (not a regular file: %s)"


# Formerly a FIFO held the run for ever (libcurl waited for a writer), and
# a directory, a device or a file without a certificate was passed over
# without a word; 50,000 cookies took half a minute to load.
@pytest.mark.parametrize("option, kind, wanted", [
    ("-b", "fifo", REFUSED % "a FIFO"),
    ("-b", "directory", REFUSED % "a directory"),
    ("-b", "device", REFUSED % "a device"),
    ("-b", "too-many-cookies", "at most 5000 cookies"),
    ("--cacert", "fifo", REFUSED % "a FIFO"),
    ("--cacert", "directory", REFUSED % "a directory"),
    ("--cacert", "device", REFUSED % "a device"),
    ("--cacert", "no-certificate", "PEM certificates (none in it)"),
])
def test_cookie_and_ca_files_must_be_regular_files(tmp_path, option, kind,
                                                   wanted):
    name = make_file(tmp_path, kind)
    long_name = "--cookie" if option == "-b" else option
    result = run_cli([option, name, "1"], tmp_path, timeout=10,
                     env={"HTTPS_PROXY": "http://127.0.0.1:9"})
    assert not result.timed_out
    assert result.returncode == 2
    assert result.stderr.decode() == (
        "booklist: invalid value '%s' for %s: %s\n"
        "Try 'booklist --help' for more information.\n"
        % (name, long_name, wanted))
    assert result.book_list is None


# A cookie file that gives the site no cookie is named once, with why, and
# the run goes on without. Formerly a file of cookies for other domains
# only, or with spaces for tabs, went without a word.
NO_COOKIE = "booklist: warning: no cookie for 127.0.0.1 in 'cookies.txt'"


@pytest.mark.parametrize("text, why", [
    ("session=c00kie; Path=/\n", " (not a cookie file in the Netscape format)"),
    ("127.0.0.1\tFALSE\t/\tFALSE\t1\tsession\tc00kie\n",  # 1970
     ": 1 cookie for it expired"),
    ("books.example\tFALSE\t/\tFALSE\t0\tsession\tc00kie\n"
     ".books.example\tTRUE\t/\tFALSE\t0\tlang\tzh\n",
     ": 2 cookies only for other domains (books.example, .books.example)"),
    ("127.0.0.1 FALSE / FALSE 0 session c00kie\n",
     ": 1 line parts its fields with spaces, where the Netscape format has "
     "tabs"),
    ("", " (it holds no cookie)"),
], ids=["not-netscape", "expired", "other-domains", "spaces", "empty"])
def test_cookie_file_without_a_cookie_is_named(pki, tmp_path, text, why):
    (tmp_path / "cookies.txt").write_text(text)
    with DirectSite(pki) as site:
        site.listing(1, [11])
        site.download(11, titles=["甲》"], links=["L1"])
        result = run_cli(["-s", site.root, "-b", "cookies.txt", "1", "1"],
                         tmp_path, env=site.env())
        cookies = [r.header("Cookie") for r in site.server.requests]
    assert (result.returncode, result.book_list) == (
        0, "1.《甲》\nL1\n".encode())
    assert result.messages.decode() == NO_COOKIE + why + "\n"
    assert cookies == [None, None, None]  # robots.txt, then the pages


def test_most_cookies_a_file_may_hold_are_read_to_the_end(pki, tmp_path):
    # 4,999 cookies of another domain, then the site's login.
    (tmp_path / "cookies.txt").write_text("".join(
        "other.example\tFALSE\t/\tFALSE\t0\tc%d\tv\n" % i
        for i in range(4999)) + "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tc00kie\n")
    with DirectSite(pki) as site:
        site.listing(1, [11])
        site.download(11, titles=["甲》"], links=["L1"])
        result = run_cli(["-s", site.root, "-b", "cookies.txt", "1", "1"],
                         tmp_path, env=site.env())
        cookies = [r.header("Cookie") for r in site.server.requests]
    assert (result.returncode, result.messages) == (0, b"")
    assert cookies == ["session=c00kie"] * 3  # robots.txt, then the pages


# As curl takes -b: an argument with '=' that names no file is the cookies
# themselves, sent to the site in one Cookie field with those of a cookie
# file, never to another host (here the same address on another port, where
# a cookie file's cookie for 127.0.0.1 does go); a file of such a name is
# still a file.
@pytest.mark.parametrize("args, files, sent, sent_elsewhere", [
    (["-b", "session=c00kie"], {}, "session=c00kie", None),
    (["-b", "session=c00kie; lang=zh", "-b", "hidden=h1dden"], {},
     "session=c00kie; lang=zh; hidden=h1dden", None),
    (["-b", "cookies.txt", "-b", "lang=zh"],
     {"cookies.txt": "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tc00kie\n"},
     "session=c00kie; lang=zh", "session=c00kie"),
    (["-b", "session=c00kie"],
     {"session=c00kie": "127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom\tfile\n"},
     "from=file", "from=file"),
], ids=["one", "given again", "beside a cookie file", "file of that name"])
def test_cookie_given_as_name_and_value(pki, tmp_path, args, files, sent,
                                        sent_elsewhere):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    with DirectSite(pki) as site, FixtureServer() as elsewhere:
        site.listing(1, [11, 12])
        site.download(11, titles=["甲》"], links=["L1"])
        moved = site.download(12, titles=["乙》"], links=["L2"])
        site.route(site.download_path(12), Response(
            302, headers=[("Location", elsewhere.url("/moved/12"))]))
        elsewhere.route("/moved/12", Response(body=moved))
        result = run_cli(["-v", "-s", site.root] + args + ["1", "1"],
                         tmp_path, env=site.env())
        there = [r.header("Cookie") for r in elsewhere.requests]
    assert (result.returncode, result.book_list) == (
        0, "1.《甲》\nL1\n2.《乙》\nL2\n".encode()), result.stderr
    # robots.txt, then the pages
    assert [r.header("Cookie") for r in site.server.requests] == [sent] * 4
    assert there == [sent_elsewhere]
    assert b"c00kie" not in result.stderr


def test_cookie_value_with_a_line_break_is_refused(tmp_path):
    result = run_cli(["-b", "a=b\r\nX-Evil: 1", "1"], tmp_path)
    assert (result.returncode, result.stderr.decode()) == (
        2, "booklist: invalid value for --cookie: control characters\n"
        "Try 'booklist --help' for more information.\n")
    assert result.book_list is None
