"""Sites that need a login: header fields given with -H and cookies read
from a browser's cookie file with -b reach the site, and only where they
belong; neither is ever printed."""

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
    assert result.returncode == 1
    assert result.messages.decode() == (
        "booklist: page 1: Get %s/page/1: 403 Forbidden\n" % site.root)
