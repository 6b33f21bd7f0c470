"""The site's robots.txt, seen from the command line: read once before the
first listing page, through the pages' client; a page it disallows is a
failure without a request, at any -j; Crawl-delay paces the run; a missing
robots.txt allows everything, and one that cannot be read does too, with a
warning; --no-robots asks for none."""

import re
import time

import pytest

from support.booklist import run_cli
from support.http_server import CLOSE_WITHOUT_ANSWER, Response

DOWNLOADS = "/wp-content/plugins/ordown/down.php?id="
RECORDS = "1.《甲》\nL11\n2.《乙》\nL12\n3.《丙》\nL21\n".encode()
ALL_REQUESTS = ["/robots.txt", "/page/1", DOWNLOADS + "11", DOWNLOADS + "12",
                "/page/2", DOWNLOADS + "21"]
NOT_READ = ("booklist: warning: could not read robots\\.txt of {root} "
            "\\(Get {root}/robots\\.txt: {cause}\\); every page is taken "
            "as allowed")


def catalogue(site):
    """Pages 1 and 2: books 11 and 12, then 21, a record each."""
    site.listing(1, [11, 12])
    site.listing(2, [21])
    for book_id, title in ((11, "甲》"), (12, "乙》"), (21, "丙》")):
        site.download(book_id, titles=[title], links=["L%d" % book_id])


def robots(text):
    return Response(body=text, headers=[("Content-Type", "text/plain")])


def refused(page, path, book=None):
    """The pattern of the failure line of a page robots.txt disallows."""
    where = "%d, book %d" % (page, book) if book else "%d" % page
    return "booklist: page %s: robots\\.txt of {root} disallows %s" % (
        where, re.escape(path))


STAR_NO_DOWNLOADS = "User-agent: *\nDisallow: /wp-content/plugins/ordown/\n"
BOOKLIST_ALLOWED = STAR_NO_DOWNLOADS + "\nUser-agent: booklist\nAllow: /\n"
DOWNLOADS_REFUSED = [refused(1, DOWNLOADS + "11", 11),
                     refused(1, DOWNLOADS + "12", 12),
                     refused(2, DOWNLOADS + "21", 21)]

# id: (answer for /robots.txt, or its routes by target, None: the server's
# 404; extra arguments;
# pages; the requests made; the records; stderr's lines before the summary,
# as patterns with {root}; exit status).
CASES = {
    # Each book is a failure line of its own: a disallowed download page is
    # not a failing site, so its listing page goes on.
    "star disallows downloads": (
        robots(STAR_NO_DOWNLOADS), [], ["1", "2"],
        ["/robots.txt", "/page/1", "/page/2"], b"", DOWNLOADS_REFUSED, 1),
    # Followed as a page's redirect is.
    "redirected": (
        {"/robots.txt": Response(301, headers=[("Location", "/rules.txt")]),
         "/rules.txt": robots(STAR_NO_DOWNLOADS)}, [], ["1", "2"],
        ["/robots.txt", "/rules.txt", "/page/1", "/page/2"], b"",
        DOWNLOADS_REFUSED, 1),
    "own group allows them": (
        robots(BOOKLIST_ALLOWED), [], ["1", "2"], ALL_REQUESTS, RECORDS, [],
        0),
    # The product token is -A's: "other" has no group, so * counts.
    "-A names another crawler": (
        robots(BOOKLIST_ALLOWED), ["-A", "other/1.0"], ["1", "2"],
        ["/robots.txt", "/page/1", "/page/2"], b"", DOWNLOADS_REFUSED, 1),
    "listing page disallowed": (
        robots("User-agent: *\nDisallow: /page/2$\n"), [], ["1", "2"],
        ALL_REQUESTS[:4], RECORDS[:RECORDS.index(b"3.")],
        [refused(2, "/page/2")], 1),
    # Nothing else would end this run: every page is refused unasked.
    "every listing page disallowed, no limit": (
        robots("User-agent: *\nDisallow: /page/\n"),
        ["--max-failed-pages", "0"], ["1"], ["/robots.txt"], b"",
        [refused(1, "/page/1"),
         re.escape("booklist: gave up after 1 listing pages in a row failed "
                   "(pages 1 to 1); to try them again, run the same command "
                   "with --continue")], 1),
    "missing": (None, [], ["1", "2"], ALL_REQUESTS, RECORDS, [], 0),
    "forbidden": (Response(403), [], ["1", "2"], ALL_REQUESTS, RECORDS, [], 0),
    # Tried again as a page is (--retries 2), then taken as allowing all.
    "server error": (
        Response(500), ["--retry-delay", "0s"], ["1", "2"],
        ["/robots.txt"] * 2 + ALL_REQUESTS, RECORDS,
        [NOT_READ.replace("{cause}", "500 Internal Server Error")], 0),
    "unanswered": (
        Response(action=CLOSE_WITHOUT_ANSWER), ["--retry-delay", "0s"],
        ["1", "2"], ["/robots.txt"] * 2 + ALL_REQUESTS, RECORDS,
        [NOT_READ.replace("{cause}", ".*")], 0),
    "--no-robots": (
        robots("User-agent: *\nDisallow: /\n"), ["--no-robots"], ["1", "2"],
        ALL_REQUESTS[1:], RECORDS, [], 0),
}


@pytest.mark.parametrize("parallel", ["1", "4"])
@pytest.mark.parametrize("case", CASES.keys())
def test_robots_txt_decides_what_is_fetched(direct_site, tmp_path, case,
                                            parallel):
    answer, args, pages, requests, records, lines, status = CASES[case]
    catalogue(direct_site)
    routes = answer if isinstance(answer, dict) else {"/robots.txt": answer}
    for target, handler in routes.items():
        if handler is not None:
            direct_site.route(target, handler)
    result = run_cli(["-s", direct_site.root, "-j", parallel] + args + pages,
                     tmp_path, env=direct_site.env(), timeout=30)
    assert result.returncode == status, result.stderr
    assert result.book_list == records
    got = result.messages.decode().splitlines()
    assert len(got) == len(lines), got
    for line, pattern in zip(got, lines):
        assert re.fullmatch(pattern.format(root=re.escape(direct_site.root)),
                            line), line
    paths = direct_site.requested_paths()
    if parallel == "1":
        assert paths == requests
    else:
        # Ahead of the harvest the order may differ; robots.txt still comes
        # before any page, and nothing disallowed is asked for.
        assert sorted(paths) == sorted(requests)
        before = requests.index("/page/1") if "/page/1" in requests else 0
        assert paths[:before] == requests[:before]


# The wait between the starts of requests, read where they arrive: the
# robots.txt request itself comes before its Crawl-delay is known.
@pytest.mark.parametrize("parallel", ["1", "4"])
def test_crawl_delay_paces_the_run(direct_site, tmp_path, parallel):
    catalogue(direct_site)
    direct_site.route("/robots.txt",
                      robots("User-agent: *\nCrawl-delay: 0.3\n"))
    arrivals = []
    for target, handler in direct_site.server.routes():
        def timed(request, handler=handler):
            arrivals.append((time.monotonic(), request.target))
            return handler
        direct_site.route(target, timed)
    result = run_cli(["-s", direct_site.root, "-j", parallel, "1", "2"],
                     tmp_path, env=direct_site.env(), timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.book_list == RECORDS
    assert result.messages.decode() == (
        "booklist: robots.txt of %s asks for 0.3 s between requests: --wait "
        "is raised to it\n" % direct_site.root)
    targets = [target for _, target in arrivals]
    assert sorted(targets) == sorted(ALL_REQUESTS)
    assert targets[0] == "/robots.txt"
    starts = [at for at, target in arrivals if target != "/robots.txt"]
    gaps = [b - a for a, b in zip(starts, starts[1:])]
    assert min(gaps) >= 0.25, gaps


def test_robots_txt_goes_with_the_pages_user_agent_and_headers(direct_site,
                                                                tmp_path):
    catalogue(direct_site)
    result = run_cli(["-s", direct_site.root, "-A", "shelf-reader/2.0", "-H",
                      "X-Token: t1", "1", "2"], tmp_path,
                     env=direct_site.env(), timeout=30)
    assert result.returncode == 0, result.stderr
    requests = direct_site.server.requests
    assert requests[0].target == "/robots.txt"
    assert {(r.header("User-Agent"), r.header("X-Token"))
            for r in requests} == {("shelf-reader/2.0", "t1")}


# A continued run reads robots.txt again, before its first listing page.
def test_continued_run_reads_robots_txt_again(direct_site, tmp_path):
    catalogue(direct_site)
    direct_site.route("/page/1", [Response(500), direct_site.server.routed(
        "/page/1")])
    first = run_cli(["-s", direct_site.root, "--retries", "0",
                     "--max-failed-pages", "1", "-o", "out", "1", "2"],
                    tmp_path, env=direct_site.env(), timeout=30)
    assert first.returncode == 8, first.stderr
    direct_site.server.requests.clear()
    again = run_cli(["-s", direct_site.root, "-c", "-o", "out", "1", "2"],
                    tmp_path, env=direct_site.env(), timeout=30)
    assert again.returncode == 0, again.stderr
    assert direct_site.requested_paths() == ALL_REQUESTS
    assert (tmp_path / "out").read_bytes() == RECORDS


# An update of a store that has every book makes two requests, whatever
# the -j: robots.txt and the first listing page.
@pytest.mark.parametrize("parallel", ["1", "4"])
def test_update_with_nothing_new_asks_for_two_addresses(direct_site, tmp_path,
                                                        parallel):
    catalogue(direct_site)
    full = run_cli(["-s", direct_site.root, "--db", "books.db", "-o", "out",
                    "1"], tmp_path, env=direct_site.env(), timeout=30)
    assert full.returncode == 0, full.stderr
    direct_site.server.requests.clear()
    update = run_cli(["-s", direct_site.root, "--db", "books.db", "--new",
                      "-j", parallel, "-o", "update", "1"], tmp_path,
                     env=direct_site.env(), timeout=30)
    assert update.returncode == 0, update.stderr
    assert direct_site.requested_paths() == ["/robots.txt", "/page/1"]
