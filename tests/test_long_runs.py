"""Long runs of the command line: pacing measured from the site's request
times, retries of transient failures and their waits, the slow-down after
429 and 503, and continuing after SIGINT or SIGKILL to the very same
output."""

import ast
import email.utils
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time

import pytest

from support.booklist import (SUMMARY, DirectSite, booklist_bin, clean_env,
                              run_cli)
from support.http_server import CLOSE_WITHOUT_ANSWER, STALL, Response


class Timed:
    """Wraps a site's answers for one target and keeps when each request
    arrived: `answers` are used in turn, the last one repeating."""

    def __init__(self, site, target, answers):
        self.times = []
        self._answers = list(answers)
        site.route(target, self)

    def __call__(self, request):
        self.times.append(time.monotonic())
        answer = self._answers[min(len(self.times), len(self._answers)) - 1]
        return answer() if callable(answer) else answer

    def gaps(self):
        return [b - a for a, b in zip(self.times, self.times[1:])]


def small_catalogue(site, pages=1, books=2):
    for page in range(1, pages + 1):
        ids = [page * 100 + n for n in range(books)]
        site.listing(page, ids)
        for book_id in ids:
            site.download(book_id, titles=["书%d》" % book_id],
                          links=["https://ct.example/%d" % book_id])


def listing_body(site, page):
    """The listing page `page` as small_catalogue serves it."""
    return site.listing(page, [page * 100 + n for n in range(2)])


# A transient answer is tried again: the site sees each try, spaced by at
# least the retry wait (here at least the second that a 429 or 503 slows
# the pace to), and the run ends as if nothing had happened.
@pytest.mark.parametrize("answer,least_gap", [
    (lambda: Response(503), 1.0),
    (lambda: Response(429, headers=[("Retry-After", "2")]), 2.0),
    (lambda: Response(503, headers=[("Retry-After", email.utils.formatdate(
        time.time() + 3, usegmt=True))]), 2.0),
    (lambda: Response(500), 0.2),
    (lambda: Response(408, close=True), 0.2),
], ids=["503", "429 after seconds", "503 until a date", "500", "408"])
def test_transient_answer_is_tried_again(direct_site, tmp_path, answer,
                                         least_gap):
    small_catalogue(direct_site)
    body = listing_body(direct_site, 1)
    listing = Timed(direct_site, "/page/1",
                    [answer, answer, direct_site.page(body)])
    result = run_cli(["-s", direct_site.root, "--retry-delay", "0.2", "1",
                      "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert result.messages == b""
    assert result.book_list.count(b"\n") == 4
    assert len(listing.times) == 3
    first, second = listing.gaps()
    assert first >= least_gap * 0.95
    assert second >= least_gap * 0.95 and second >= 0.4 * 0.95  # doubled


def test_retry_after_is_capped_and_verbose_shows_each_retry(direct_site,
                                                            tmp_path):
    small_catalogue(direct_site)
    body = listing_body(direct_site, 1)
    listing = Timed(direct_site, "/page/1", [
        Response(429, headers=[("Retry-After", "3600")]),
        direct_site.page(body)])
    result = run_cli(["-v", "-s", direct_site.root, "--max-retry-wait", "1.5",
                      "1", "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert 1.4 <= listing.gaps()[0] < 4
    lines = result.messages.decode().splitlines()
    assert lines[0].startswith("booklist: GET %s/robots.txt: 404 Not Found"
                               % direct_site.root)
    assert lines[2] == ("booklist: retry 1 of %s/page/1 in 1.5 s: "
                        "429 Too Many Requests" % direct_site.root)


def test_retries_run_out_and_the_failure_is_reported(direct_site, tmp_path):
    small_catalogue(direct_site)
    listing = Timed(direct_site, "/page/1", [Response(502)])
    result = run_cli(["-s", direct_site.root, "--retries", "1",
                      "--retry-delay", "0.1", "1", "1"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 8
    assert len(listing.times) == 2
    assert result.messages.decode() == "booklist: page 1: Get %s/page/1: 502 " \
        "Bad Gateway\n" % direct_site.root


@pytest.mark.parametrize("fault", [
    Response(reset_after=0),
    Response(action=CLOSE_WITHOUT_ANSWER),
    Response(action=STALL),
], ids=["reset", "closed before any answer", "stall"])
def test_dropped_connection_is_tried_again(direct_site, tmp_path, fault):
    small_catalogue(direct_site)
    body = listing_body(direct_site, 1)
    listing = Timed(direct_site, "/page/1", [fault, direct_site.page(body)])
    # Without robots.txt: on the connection it leaves open, libcurl would
    # send the page's request again itself, at once.
    result = run_cli(["--no-robots", "-s", direct_site.root, "--retry-delay",
                      "0.2", "--read-timeout", "1", "1", "1"], tmp_path,
                     env=direct_site.env())
    assert result.returncode == 0, result.stderr
    assert len(listing.times) == 2
    assert listing.gaps()[0] >= 0.19
    assert result.book_list.count(b"\n") == 4


# Failures that another try cannot mend are tried once; each ends the run
# with the status of its kind.
@pytest.mark.parametrize("fault, status", [
    (Response(404), 8),
    (Response(403), 6),
    (Response(302, headers=[("Location", "/page/1")]), 1),
    (Response(body=b"not gzip at all", headers=[("Content-Encoding", "gzip")]),
     1),
    (Response(body=b"x" * 100, cut_after=60), 4),
], ids=["404", "403", "redirect loop", "broken gzip", "cut body"])
def test_lasting_failure_is_tried_once(direct_site, tmp_path, fault, status):
    small_catalogue(direct_site)
    listing = Timed(direct_site, "/page/1", [fault])
    result = run_cli(["-s", direct_site.root, "--retry-delay", "0.1", "1",
                      "1"], tmp_path, env=direct_site.env())
    assert result.returncode == status
    assert len(listing.times) == (10 if fault.status == 302 else 1)


def test_untrusted_certificate_is_tried_once(direct_site, tmp_path):
    small_catalogue(direct_site)
    result = run_cli(["-s", direct_site.root, "1", "1"], tmp_path,
                     env={"SSL_CERT_FILE": None})
    assert result.returncode == 5
    # One for robots.txt, one for page 1: neither is tried again.
    assert direct_site.server.connections == 2


def timed_catalogue(site, pages, books):
    """small_catalogue whose every answer keeps its arrival time."""
    timers = {}
    small_catalogue(site, pages, books)
    for target, handler in site.server.routes():
        timers[target] = Timed(site, target, [handler])
    return timers


def arrival_gaps(timers):
    times = sorted(t for timer in timers.values() for t in timer.times)
    return [b - a for a, b in zip(times, times[1:])]


def test_wait_spaces_the_starts_of_requests(direct_site, tmp_path):
    timers = timed_catalogue(direct_site, pages=2, books=2)
    result = run_cli(["-s", direct_site.root, "-w", "0.2", "1", "2"],
                     tmp_path, env=direct_site.env())
    assert result.returncode == 0
    gaps = arrival_gaps(timers)
    assert len(gaps) == 5
    # The site sees the requests up to a few milliseconds off their starts;
    # the first one arrives late by the new connection's handshake.
    assert min(gaps[1:]) >= 0.18


def test_random_wait_spreads_the_gaps(direct_site, tmp_path):
    timers = timed_catalogue(direct_site, pages=2, books=5)
    result = run_cli(["-s", direct_site.root, "-w", "0.2", "--random-wait",
                      "1", "2"], tmp_path, env=direct_site.env())
    assert result.returncode == 0
    gaps = arrival_gaps(timers)
    assert len(gaps) == 11
    assert min(gaps[1:]) >= 0.09 and max(gaps) <= 0.4
    assert max(gaps) - min(gaps) > 0.05


def test_throttle_slows_the_pace_then_it_comes_back(direct_site, tmp_path):
    small_catalogue(direct_site, pages=1, books=8)
    body = direct_site.listing(1, [100 + n for n in range(8)])
    timers = {"/page/1": Timed(direct_site, "/page/1", [
        Response(429), direct_site.page(body)])}
    for n in range(8):
        target = direct_site.download_path(100 + n)
        timers[target] = Timed(direct_site, target,
                               [direct_site.server.routed(target)])
    result = run_cli(["-s", direct_site.root, "--retry-delay", "0.1", "1",
                      "1"], tmp_path, env=direct_site.env())
    assert result.returncode == 0, result.stderr
    gaps = arrival_gaps(timers)
    # After the 429 the pace is a second; five answers later it is back to
    # no wait at all.
    assert len(gaps) == 9
    assert all(gap >= 0.9 for gap in gaps[:5]), gaps
    assert all(gap < 0.5 for gap in gaps[5:]), gaps


# Continuing after an interruption.

def make_catalogue(site, pages=4, books=3):
    """A catalogue whose pages answer after a short delay, so that an
    interrupt can land anywhere in the run."""
    def slow(response):
        def answer(request):
            time.sleep(0.004)
            return response
        return answer
    for page in range(1, pages + 1):
        ids = [page * 10 + n for n in range(books)]
        site.listing(page, ids)
        for book_id in ids:
            titles = ["书%d》" % book_id]
            if book_id % 4 == 0:
                titles.append("上\n下%d》" % book_id)
            if book_id % 3 == 0:
                site.download(book_id, titles=titles, codes=["c%d" % book_id],
                              marker=True)
            else:
                site.download(book_id, titles=titles,
                              links=["https://ct.example/%d" % book_id,
                                     "https://ct.example/%d/b" % book_id])
    for target, handler in site.server.routes():
        site.route(target, slow(handler))


def start(args, cwd, env):
    return subprocess.Popen([booklist_bin()] + args, cwd=cwd,
                            env=clean_env(env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("fmt,sig,parallel", [
    ("text", signal.SIGINT, 1), ("jsonl", signal.SIGINT, 1),
    ("text", signal.SIGKILL, 1), ("jsonl", signal.SIGKILL, 1),
    ("text", signal.SIGINT, 4), ("jsonl", signal.SIGKILL, 4),
    # A kill and a lost terminal end the run as Ctrl-C does.
    ("text", signal.SIGTERM, 1), ("jsonl", signal.SIGHUP, 4),
    # The CSV header belongs to the output's first checkpoint.
    ("csv", signal.SIGKILL, 1),
], ids=["text-SIGINT", "jsonl-SIGINT", "text-SIGKILL", "jsonl-SIGKILL",
        "text-SIGINT-j4", "jsonl-SIGKILL-j4", "text-SIGTERM",
        "jsonl-SIGHUP-j4", "csv-SIGKILL"])
def test_interrupted_run_continues_to_the_same_output(direct_site, tmp_path,
                                                      fmt, sig, parallel):
    make_catalogue(direct_site)
    args = ["-s", direct_site.root, "--format", fmt, "-j", str(parallel), "1",
            "4"]
    began = time.monotonic()
    whole = run_cli(args + ["-o", "whole"], tmp_path, env=direct_site.env())
    took = time.monotonic() - began
    assert whole.returncode == 0, whole.stderr
    expected = (tmp_path / "whole").read_bytes()
    if fmt == "jsonl":
        assert all(json.loads(line) for line in expected.splitlines())

    rng = random.Random("%s-%s-%d" % (fmt, sig, parallel))
    out = tmp_path / "out"
    checkpoint = tmp_path / "out.checkpoint"
    for moment in range(20):
        direct_site.server.requests.clear()
        process = start(args + ["-o", "out"], tmp_path, direct_site.env())
        time.sleep(rng.uniform(0, took * 1.2))
        process.send_signal(sig)
        stdout, stderr = process.communicate(timeout=30)
        # Requests the run had sent before it died may still reach the
        # site; they are not the continued run's.
        time.sleep(0.2)
        if process.returncode == 0:
            continue  # it had finished already
        if sig == signal.SIGKILL:
            assert process.returncode == -9
        elif checkpoint.exists():
            # 130, 143, 129: as a shell reports a process the signal ended.
            assert process.returncode == 128 + sig
            assert stderr.startswith(b"booklist: interrupted; to go on from "
                                     b"page ")
            assert stderr.endswith(b", run the same command again with "
                                   b"--continue\n")
        else:
            # Interrupted before it had begun, before its output and first
            # checkpoint were made, or after it had ended and said so.
            assert process.returncode in (-sig, 128 + sig)
            assert SUMMARY.sub(b"", stderr) in (b"",
                                                b"booklist: interrupted\n")
        if not checkpoint.exists():
            # Stopped before its first checkpoint: start again.
            assert run_cli(args + ["-o", "out"], tmp_path,
                           env=direct_site.env()).returncode == 0
            assert out.read_bytes() == expected
            continue
        done_before = json.loads(checkpoint.read_text())["next_page"]
        if sig != signal.SIGKILL and process.returncode == 128 + sig:
            # The notice names the checkpoint on disk, though it is kept
            # on a thread of its own.
            assert stderr.startswith(b"booklist: interrupted; to go on from "
                                     b"page %d, " % done_before), moment
        direct_site.server.requests.clear()
        again = run_cli(args + ["-o", "out", "-c"], tmp_path,
                        env=direct_site.env())
        assert again.returncode == 0, (moment, again.stderr)
        assert out.read_bytes() == expected, moment
        assert not checkpoint.exists()
        # No page that was complete is fetched again; with -j the listing
        # pages ahead may reach the site in any order.
        pages = [int(p.split("/")[-1]) for p in direct_site.requested_paths()
                 if p.startswith("/page/")]
        assert sorted(pages) == list(range(done_before, 5)), moment
        books = [int(p.split("=")[-1]) for p in direct_site.requested_paths()
                 if "id=" in p]
        assert all(book // 10 >= done_before for book in books), moment


# strace's lines: a call whole, its start alone, and its end.
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(?:\s.*)?$")
UNFINISHED = re.compile(r"^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(
    r"^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+=\s+(-?\d+)(?:\s.*)?$")


def traced_calls(text):
    """(start or end, thread, call, arguments, result) for each system call
    in strace's output, in the order strace saw them; a start has no
    result, an end the arguments of its start."""
    started = {}
    for line in text.splitlines():
        if m := CALL.match(line):
            pid, call, args, ret = m.groups()
            yield "start", pid, call, args, None
            yield "end", pid, call, args, int(ret)
        elif m := UNFINISHED.match(line):
            pid, call, args = m.groups()
            started[pid] = args
            yield "start", pid, call, args, None
        elif m := RESUMED.match(line):
            pid, call, args, ret = m.groups()
            yield "end", pid, call, started.pop(pid, "") + args, int(ret)


def checkpoints_kept(trace, out):
    """Each checkpoint that a rename put in place at `out`.checkpoint, with
    how many bytes of `out` were durable when that rename began: written
    before a sync of `out` began that had ended by then. And the number of
    syncs of `out`."""
    written = durable = syncs = 0
    covering, contents, renaming, kept = {}, {}, {}, []
    for kind, pid, call, args, ret in traced_calls(trace):
        fd = re.match(r"\d+<([^>]*)>", args)
        path = fd.group(1) if fd else None
        if call == "write" and path == out and kind == "end" and ret > 0:
            written += ret
        elif call == "fdatasync" and path == out:
            if kind == "start":
                covering[pid] = written
                syncs += 1
            elif ret == 0:
                durable = max(durable, covering.pop(pid))
        elif call == "write" and path and ".booklist-temporary-" in path \
                and kind == "start":
            text = re.search(r'"((?:[^"\\]|\\.)*)"', args).group(1)
            contents[os.path.basename(path)] = json.loads(
                ast.literal_eval('b"%s"' % text))
        elif call.startswith("rename"):
            names = [os.path.basename(n) for n in re.findall(r'"([^"]*)"',
                                                             args)]
            if kind == "start" and names[-1] == os.path.basename(out) + \
                    ".checkpoint":
                renaming[pid] = (contents[names[0]], durable)
            elif kind == "end" and pid in renaming:
                if ret == 0:
                    kept.append(renaming[pid])
                del renaming[pid]
    return kept, syncs


def slow_listing_pages(site, pages, seconds):
    """Listing pages 1 to `pages` answer `seconds` late."""
    def slow(handler):
        def answer(request):
            time.sleep(seconds)
            return handler(request) if callable(handler) else handler
        return answer
    for page in range(1, pages + 1):
        path = "/page/%d" % page
        site.route(path, slow(site.server.routed(path)))


# The checkpoint is kept on a thread of its own, at most about once a
# second, and never names a record that is not on disk: a power loss at any
# moment leaves a checkpoint that --continue goes on from to the same
# output. Each listing page here takes 0.4 s: six of them had six
# checkpoints and six syncs of the records.
@pytest.mark.skipif(shutil.which("strace") is None,
                    reason="strace is not installed")
def test_checkpoint_is_kept_once_a_second_and_names_only_synced_records(
        direct_site, tmp_path):
    make_catalogue(direct_site, pages=6)
    args = ["-s", direct_site.root, "1", "6"]
    assert run_cli(args + ["-o", "whole"], tmp_path,
                   env=direct_site.env()).returncode == 0

    slow_listing_pages(direct_site, 6, 0.4)
    # The leak check cannot run under ptrace; the rest of the sanitizers
    # can.
    env = clean_env(direct_site.env())
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    began = time.monotonic()
    traced = subprocess.run(
        ["strace", "-f", "-qq", "-y", "-s", "4096", "-o", "trace",
         "-e", "trace=write,fdatasync,rename,renameat,renameat2",
         booklist_bin()] + args + ["-o", "out"],
        cwd=tmp_path, env=env,
        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    took = time.monotonic() - began
    assert traced.returncode == 0, traced.stderr
    assert (tmp_path / "out").read_bytes() == (tmp_path / "whole").read_bytes()
    assert not (tmp_path / "out.checkpoint").exists()

    kept, syncs = checkpoints_kept((tmp_path / "trace").read_text(),
                                   str(tmp_path / "out"))
    assert kept and kept[0][0]["next_page"] == 1  # the run's first
    pages_kept = kept[1:]
    assert 1 <= len(pages_kept) <= min(5, took + 1), kept
    for cp, durable in kept:
        assert cp["output_length"] <= durable, (cp, durable)
    # One sync of the records a checkpoint, and one at the end.
    assert syncs <= len(pages_kept) + 1


# A checkpoint that cannot be kept stops the run with 3 and says why,
# though it is kept off the harvest's thread: here a folder takes its place
# after the run's first one.
def test_checkpoint_that_cannot_be_kept_stops_the_run(direct_site, tmp_path):
    make_catalogue(direct_site, pages=6)
    slow_listing_pages(direct_site, 6, 0.4)
    process = start(["-s", direct_site.root, "-o", "out", "1", "6"], tmp_path,
                    direct_site.env())
    checkpoint = tmp_path / "out.checkpoint"
    deadline = time.monotonic() + 20
    while not checkpoint.exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    checkpoint.unlink()
    checkpoint.mkdir()
    (checkpoint / "kept").write_bytes(b"")
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 3
    lines = stderr.decode().splitlines()
    assert re.fullmatch(r"booklist: rename out\.checkpoint\.booklist-temporary-"
                        r"[A-Za-z0-9]{6}: is a directory", lines[0]), lines
    assert re.fullmatch(r"booklist: \d+ records to out from \d pages in .*",
                        lines[1]), lines
    assert len(lines) == 2
    # The folder stays as it is, and no temporary file is left beside it.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out",
                                                         "out.checkpoint"]
    assert [p.name for p in checkpoint.iterdir()] == ["kept"]


def test_continue_after_continue_still_gives_the_same_output(direct_site,
                                                            tmp_path):
    make_catalogue(direct_site, pages=6)
    args = ["-s", direct_site.root, "-o", "out", "1", "6"]
    assert run_cli(args[:2] + ["-o", "whole", "1", "6"], tmp_path,
                   env=direct_site.env()).returncode == 0
    expected = (tmp_path / "whole").read_bytes()
    run_until_page(direct_site, tmp_path, args, 3)
    run_until_page(direct_site, tmp_path, args + ["-c"], 5)
    direct_site.server.requests.clear()
    final = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert final.returncode == 0, final.stderr
    assert (tmp_path / "out").read_bytes() == expected
    assert [p for p in direct_site.requested_paths()
            if p.startswith("/page/")] == ["/page/5", "/page/6"]


def run_until_page(site, tmp_path, args, page):
    """Runs `args` until `page`, which never answers, and kills the run once
    its checkpoint says the pages before it are complete."""
    stalled = site.server.routed("/page/%d" % page)
    site.route("/page/%d" % page, Response(action=STALL))
    process = start(args, tmp_path, site.env())
    checkpoint = tmp_path / "out.checkpoint"
    deadline = time.monotonic() + 20
    try:
        while time.monotonic() < deadline:
            if checkpoint.exists() and \
                    json.loads(checkpoint.read_text())["next_page"] == page:
                break
            time.sleep(0.02)
        else:
            pytest.fail("the run did not get to page %d" % page)
    finally:
        process.kill()
        process.communicate(timeout=30)
        site.route("/page/%d" % page, stalled)


def stopped_at_page_3(site, tmp_path, args):
    """make_catalogue, and `args` run until page 3 and killed there."""
    make_catalogue(site)
    run_until_page(site, tmp_path, args, 3)


@pytest.mark.parametrize("change,message", [
    (lambda a: a[:1] + ["https://other.example"] + a[2:], "is for the site"),
    (lambda a: a + ["--format", "jsonl"], "is for --format text"),
    (lambda a: a[:-2] + ["1", "3"], "is for pages 1 to 4"),
    (lambda a: a[:-1], "is for pages 1 to 4"),
], ids=["site", "format", "last page", "open-ended"])
def test_continue_refuses_another_run(direct_site, tmp_path, change, message):
    args = ["-s", direct_site.root, "-o", "out", "1", "4"]
    stopped_at_page_3(direct_site, tmp_path, args)
    before = (tmp_path / "out").read_bytes()
    assert before.count(b"\n") > 6
    result = run_cli(change(args) + ["-c"], tmp_path, env=direct_site.env())
    assert result.returncode == 2
    assert message in result.stderr.decode()
    assert (tmp_path / "out").read_bytes() == before


# Former bug: the same command again, without -c, silently started over and
# emptied the output of the unfinished run.
def test_unfinished_run_is_not_started_over_by_mistake(direct_site,
                                                       tmp_path):
    args = ["-s", direct_site.root, "-o", "out", "1", "4"]
    stopped_at_page_3(direct_site, tmp_path, args)
    before = (tmp_path / "out").read_bytes()
    direct_site.server.requests.clear()
    again = run_cli(args, tmp_path, env=direct_site.env())
    assert again.returncode == 2
    assert again.stderr.decode().splitlines()[0] == (
        "booklist: out belongs to an unfinished run (see out.checkpoint): run "
        "the same command with --continue to go on, or with --restart to "
        "start over")
    assert (tmp_path / "out").read_bytes() == before
    assert direct_site.requested_paths() == []

    assert run_cli(args[:2] + ["-o", "whole", "1", "4"], tmp_path,
                   env=direct_site.env()).returncode == 0
    over = run_cli(args + ["--restart"], tmp_path, env=direct_site.env())
    assert over.returncode == 0, over.stderr
    assert (tmp_path / "out").read_bytes() == \
        (tmp_path / "whole").read_bytes()
    assert not (tmp_path / "out.checkpoint").exists()


def test_continue_refuses_a_shortened_output_and_a_missing_checkpoint(
        direct_site, tmp_path):
    make_catalogue(direct_site)
    args = ["-s", direct_site.root, "-o", "out", "1", "4"]
    none = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert none.returncode == 2
    assert b"there is no checkpoint" in none.stderr
    (tmp_path / "out.checkpoint").write_text(json.dumps({
        "site": direct_site.root, "format": "text", "first": 1, "last": 4,
        "next_page": 3, "next_number": 9, "output_length": 500,
        "failures": 0}))
    (tmp_path / "out").write_bytes(b"x" * 100)
    short = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    # An output that does not fit its checkpoint is one kind of misfit.
    assert short.returncode == 2
    assert b"shorter (100 bytes) than the checkpoint says (500 bytes)" in \
        short.stderr
    assert (tmp_path / "out").read_bytes() == b"x" * 100
    assert direct_site.requested_paths() == []
