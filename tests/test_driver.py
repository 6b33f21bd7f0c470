"""The console dialogue: prompts, page-number entry, the page loop, the reset
of BookList.txt and the run's end, seen from outside the binary.

Which pages a run processed shows in the listing requests the fixture site
received; its pages hold no books, so no record is written.
"""

import os
import signal
import subprocess
import time

import pytest

from support.booklist import booklist_bin, clean_env
from support.http_server import STALL, Response

PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()
DONE = "爬取完毕,马上闪开!!!\n".encode()


def listing_pages(site):
    return [p.removeprefix("/page/") for p in site.requested_paths()]


@pytest.mark.parametrize(
    "typed, pages",
    [
        (b"3\n1\n", []),  # end below start: no page
        (b"5\n5\n", ["5"]),
        (b"-1\n1\n", ["-1", "0", "1"]),
        (b"abc\n", ["0"]),  # each letter fails one entry; both stay 0
        (b"", ["0"]),  # end of input: both entries fail
        (b"9" * 20 + b"\n", ["0"]),  # out of range: stays 0, silently
        (b"7 9\n", ["7", "8", "9"]),  # the second entry takes the rest of the line
        (b"010\n0xA\n", ["8", "9", "10"]),  # octal and hex
        ("\u3000\n\t 2\n\n +3\n".encode(), ["2", "3"]),  # white space skipped
        (b"9223372036854775807\n9223372036854775807\n", ["9223372036854775807"]),
    ],
    ids=["3-1", "5-5", "-1-1", "letters", "empty", "twenty-9s", "one-line",
         "octal-hex", "white-space", "largest"],
)
def test_page_range_as_typed(site, run_booklist, typed, pages):
    result = run_booklist(typed, env=site.env())
    assert result.returncode == 0
    assert result.stdout == PROMPTS + DONE
    assert result.stderr == b""
    assert listing_pages(site) == pages
    assert result.book_list == b""


def test_existing_book_list_is_emptied_even_without_pages(site, run_booklist, tmp_path):
    (tmp_path / "BookList.txt").write_bytes(b"1.\xe3\x80\x8aold\nrecord\n")
    result = run_booklist(b"3\n1\n", env=site.env())
    assert result.stdout == PROMPTS + DONE
    assert result.book_list == b""


def test_new_book_list_is_created_with_mode_666_before_umask(site, run_booklist, tmp_path):
    result = run_booklist(b"3\n1\n", env=site.env())
    assert result.returncode == 0
    mode = os.stat(tmp_path / "BookList.txt").st_mode & 0o777
    assert mode == 0o666 & ~current_umask()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda p: p.mkdir(), "is a directory"),
        # Fails for root too: the link points into a folder that does not exist.
        (lambda p: p.symlink_to(p.parent / "missing" / "BookList.txt"),
         "no such file or directory"),
    ],
    ids=["directory", "dangling-link"],
)
def test_reset_failure_ends_the_run_without_pages(site, run_booklist, tmp_path, make, reason):
    make(tmp_path / "BookList.txt")
    result = run_booklist(b"1\n2\n", env=site.env())
    assert result.returncode == 0
    assert result.stdout == PROMPTS + ("os.Create err open BookList.txt: %s\n" % reason).encode()
    assert result.stderr == b""
    assert site.requested_paths() == []


def test_prompt_is_shown_before_the_entry_is_read(tmp_path):
    # The first prompt must reach the console while the program waits.
    proc = subprocess.Popen([booklist_bin()], cwd=tmp_path, env=clean_env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        first = os.read(proc.stdout.fileno(), 4096)
        assert first == "起始页(>=1):".encode()
        proc.stdin.write(b"3 ")
        proc.stdin.flush()
        second = os.read(proc.stdout.fileno(), 4096)
        assert second == "终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()
        proc.stdin.write(b"1\n")
        proc.stdin.close()
        assert proc.stdout.read() == DONE
        assert proc.wait(timeout=30) == 0
    finally:
        proc.kill()
        proc.wait()


def test_interrupt_at_the_prompt_exits_with_status_2(tmp_path):
    proc = subprocess.Popen([booklist_bin()], cwd=tmp_path, env=clean_env(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert os.read(proc.stdout.fileno(), 4096) == "起始页(>=1):".encode()
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=30) == 2
    finally:
        proc.kill()
        proc.wait()


def test_interrupt_during_a_crawl_keeps_the_records_written(site, tmp_path):
    # Book 1 is written; book 2's download page never answers, so the run
    # is waiting on the network when the interrupt comes.
    site.listing(1, [1, 2])
    site.download(1, titles=["一》"], links=["https://ct.example/1"])
    site.route(site.download_path(2), Response(action=STALL))
    proc = subprocess.Popen([booklist_bin()], cwd=tmp_path, env=clean_env(site.env()),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        proc.stdin.write(b"1\n1\n")
        proc.stdin.close()
        deadline = time.monotonic() + 30
        while site.download_path(2) not in site.requested_paths():
            assert time.monotonic() < deadline, "the crawl never reached book 2"
            time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=30) == 2
    finally:
        proc.kill()
        proc.wait()
    assert (tmp_path / "BookList.txt").read_bytes() == "1.《一》\nhttps://ct.example/1\n".encode()
