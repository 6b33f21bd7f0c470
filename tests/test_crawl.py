"""Crawls of a small fixture catalogue by the real binary: the records in
BookList.txt and the console lines, byte for byte."""

import os
import subprocess

import pytest

from support.booklist import booklist_bin, clean_env, read_terminal, site_root
from support.http_server import CLOSE_WITHOUT_ANSWER, Response

PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
DONE = "爬取完毕,马上闪开!!!\n"


def key_url(book_id):
    return site_root() + "/wp-content/plugins/ordown/download1.php?id=%s" % book_id


def dl_url(book_id):
    return site_root() + "/wp-content/plugins/ordown/down.php?id=%s" % book_id


def test_two_listing_pages_give_numbered_records(site, run_booklist):
    site.listing(1, [101, 102])
    site.listing(2, [201])
    site.download(101, titles=["三体》"], links=["https://ct.example/f/1", "https://ct.example/f/2"])
    # The marker selects codes; the page's link is ignored.
    site.download(102, titles=["球状闪电》"], links=["https://ct.example/f/x"],
                  codes=["ab12"], marker=True)
    site.download(201, titles=["流浪\n地球》", "超新星纪元》"], links=["https://ct.example/f/3"])

    result = run_booklist(b"1\n2\n", env=site.env())

    assert result.returncode == 0
    assert result.book_list.decode() == (
        "1.《三体》\nhttps://ct.example/f/1\n"
        "1.《三体》\nhttps://ct.example/f/2\n"
        "2.《球状闪电》\n" + key_url(102) + "  ab12\n"
        "3.《流浪\n地球》\nhttps://ct.example/f/3\n"
        "4.《超新星纪元》\nhttps://ct.example/f/3\n")
    assert result.stdout.decode() == (
        PROMPTS +
        "《三体》 完成\n\n" * 2 +
        "《球状闪电》 完成\n\n"
        "《流浪\n地球》 完成\n\n"
        "《超新星纪元》 完成\n\n" + DONE)
    assert result.stderr == b""
    assert site.requested_paths() == [
        "/page/1", site.download_path(101), site.download_path(102),
        "/page/2", site.download_path(201)]


def test_failed_download_page_ends_its_listing_page_only(site, run_booklist):
    site.listing(1, [1, 2, 3, 4])
    site.listing(2, [5])
    for book in (1, 2, 4, 5):
        site.download(book, titles=["书%d》" % book], links=["L%d" % book])
    # Book 3's server reads the request and closes without a byte.
    site.route(site.download_path(3), Response(action=CLOSE_WITHOUT_ANSWER))

    result = run_booklist(b"1\n2\n", env=site.env())

    assert result.stdout.decode() == (
        PROMPTS + "《书1》 完成\n\n《书2》 完成\n\n"
        "dl httpGet err Get " + dl_url(3) + ": EOF\n"
        "《书5》 完成\n\n" + DONE)
    assert result.book_list.decode() == "1.《书1》\nL1\n2.《书2》\nL2\n3.《书5》\nL5\n"
    assert site.download_path(4) not in site.requested_paths()


def test_failed_listing_page_prints_only_its_line(site, run_booklist):
    site.route("/page/1", Response(action=CLOSE_WITHOUT_ANSWER))
    site.listing(2, [9])
    site.download(9, titles=["九》"], links=["L9"])
    result = run_booklist(b"1\n2\n", env=site.env())
    assert result.stdout.decode() == (
        PROMPTS + "检查网络,或者IP被封了...\n《九》 完成\n\n" + DONE)
    assert result.book_list.decode() == "1.《九》\nL9\n"


def test_error_pages_and_foreign_encodings_yield_nothing(site, run_booklist):
    site.listing(1, [1, 2, 3])
    # Book 1's download page is missing: the server's 404 page has no title.
    gbk = "<h2><a href=\"x.html\">《三体》</a></h2>\n".encode("gbk")
    site.route(site.download_path(2), site.page(gbk + b'<a class="ordown-button" href="L" '
                                                 b'target="_blank">' + "城通网盘".encode("gbk") + b"</a>"))
    site.download(3, titles=["三》"], links=["L3"])
    result = run_booklist(b"1\n1\n", env=site.env())
    assert result.book_list.decode() == "1.《三》\nL3\n"
    assert result.stdout.decode() == PROMPTS + "《三》 完成\n\n" + DONE


def test_invalid_utf8_in_a_title_reaches_file_and_console_unchanged(site, run_booklist):
    site.listing(1, [1])
    site.download(1, titles=[b"bad\xff\xe3\x80 title\xe3\x80\x8b"], links=[b"https://ct/\xfe"])
    result = run_booklist(b"1\n1\n", env=site.env())
    assert result.book_list == (b"1.\xe3\x80\x8abad\xff\xe3\x80 title\xe3\x80\x8b\n"
                                b"https://ct/\xfe\n")
    assert result.stdout == (PROMPTS.encode() + b"\xe3\x80\x8abad\xff\xe3\x80 title\xe3\x80\x8b "
                             + "完成\n\n".encode() + DONE.encode())


# A record that cannot be written used to be reported as done.
def test_unwritable_book_list_reports_each_failed_record(site, run_booklist, tmp_path):
    (tmp_path / "BookList.txt").symlink_to("/dev/full")
    site.listing(1, [1, 2])
    site.download(1, titles=["一》"], links=["L1", "L2"])
    site.download(2, titles=["二》"], links=["L3"])
    result = run_booklist(b"1\n1\n", env=site.env())
    line = "fo.Write err write BookList.txt: no space left on device\n"
    assert result.returncode == 0
    assert result.stdout.decode() == PROMPTS + line * 3 + DONE


def test_closed_console_does_not_stop_the_crawl(site, tmp_path):
    # Nobody reads the console: every write to it fails, and the run goes on.
    site.listing(1, [1])
    site.download(1, titles=["一》"], links=["L1"])
    proc = subprocess.Popen([booklist_bin()], cwd=tmp_path, env=clean_env(site.env()),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdout.close()
    try:
        _, err = proc.communicate(b"1\n1\n", timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 0
    assert err == b""
    assert (tmp_path / "BookList.txt").read_bytes() == "1.《一》\nL1\n".encode()


def run_dialogue_on_terminal(typed, cwd, env, timeout=30):
    """Runs the dialogue with standard output on a pseudo-terminal and
    `typed` as its input; returns (exit status, what the terminal showed,
    standard error)."""
    controller, terminal = os.openpty()
    process = subprocess.Popen([booklist_bin()], cwd=cwd, env=clean_env(env),
                               stdin=subprocess.PIPE, stdout=terminal,
                               stderr=subprocess.PIPE)
    os.close(terminal)
    process.stdin.write(typed)
    process.stdin.close()
    shown = read_terminal(controller, process, timeout)
    err = process.stderr.read()
    process.stderr.close()
    try:
        return process.wait(timeout=10), shown, err
    finally:
        process.kill()


# Former bug: a title holding an OSC sequence and ESC [ 2 J retitled the
# window and cleared the screen of the user running the dialogue.
HOSTILE_TITLES = [
    ("osc-and-clear", b"\x1b]0;owned\x07\x1b[2J\xe4\xb9\xa6\xe3\x80\x8b",
     b"%1B]0;owned%07%1B[2J\xe4\xb9\xa6\xe3\x80\x8b"),
    # C1 CSI (U+009B), DEL and a carriage return; tab and line feed stay.
    ("c1-del-cr", b"a\xc2\x9b2J\x7f\rb\tc\nd\xe3\x80\x8b",
     b"a%C2%9B2J%7F%0Db\tc\nd\xe3\x80\x8b"),
    ("not-utf8", b"bad\xff\x9b title", b"bad%FF%9B title"),
]


@pytest.mark.parametrize("title,shown_title",
                         [(t, s) for _, t, s in HOSTILE_TITLES],
                         ids=[name for name, _, _ in HOSTILE_TITLES])
def test_hostile_title_is_escaped_on_a_terminal_only(site, run_booklist,
                                                     tmp_path, title,
                                                     shown_title):
    site.listing(1, [1])
    site.download(1, titles=[title], links=["L1"])
    record = b"1.\xe3\x80\x8a" + title + b"\nL1\n"

    status, shown, err = run_dialogue_on_terminal(b"1\n1\n", tmp_path,
                                                  site.env())
    assert (status, err) == (0, b"")
    # The terminal's own output processing ends each line with CR LF.
    assert shown == (PROMPTS.encode() + b"\xe3\x80\x8a" + shown_title +
                     " 完成\n\n".encode() + DONE.encode()).replace(
                         b"\n", b"\r\n")
    assert (tmp_path / "BookList.txt").read_bytes() == record

    # Into a pipe, and into the file, the title keeps its bytes.
    piped = run_booklist(b"1\n1\n", env=site.env())
    assert piped.returncode == 0
    assert piped.stdout == (PROMPTS.encode() + b"\xe3\x80\x8a" + title +
                            " 完成\n\n".encode() + DONE.encode())
    assert piped.book_list == record

