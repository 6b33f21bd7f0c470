"""Careless hands on the command line's output: closed standard descriptors,
two runs on one output, files planted where the checkpoint's temporary file
goes, outputs that are no regular file, and checkpoints whose values were
edited or damaged. Each case asserts the status, the message and the files
left behind, byte for byte."""

import json
import os
import re
import resource
import signal
import subprocess
import threading
import time

import pytest

from support.booklist import booklist_bin, clean_env, run_cli
from support.http_server import STALL, Response


def catalogue(site):
    """Two listing pages of two books each; returns the text records."""
    site.listing(1, [11, 12])
    site.listing(2, [21, 22])
    for book_id in (11, 12, 21, 22):
        site.download(book_id, titles=["书%d》" % book_id],
                      links=["https://ct.example/%d" % book_id])
    return "".join("%d.《书%d》\nhttps://ct.example/%d\n" % (n, b, b)
                   for n, b in enumerate((11, 12, 21, 22), 1)).encode()


def run_with_closed(closed, args, cwd, env, timeout=30):
    """Runs the binary with the descriptors in `closed` (0, 1, 2) closed, the
    others piped; returns (status, stdout, stderr)."""
    def close_them():
        for fd in closed:
            os.close(fd)
    process = subprocess.Popen(
        [booklist_bin()] + [str(a) for a in args], cwd=cwd,
        env=clean_env(env), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=close_them)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out, err


# Former bug: started with standard error closed, the output file became
# descriptor 2, and every failure line landed among the records.
def test_closed_standard_error_keeps_messages_out_of_the_records(
        direct_site, tmp_path):
    records = catalogue(direct_site)
    direct_site.route(direct_site.download_path(22), Response(500))
    status, out, err = run_with_closed(
        [2], ["-s", direct_site.root, "-o", "out", "-v", "1", "2"], tmp_path,
        direct_site.env())
    assert status == 8
    assert (out, err) == (b"", b"")
    assert (tmp_path / "out").read_bytes() == records[:records.index(b"4.")]


# Former bug: with standard output closed, "-o -" wrote the records into one
# of libcurl's sockets and ended with status 0.
def test_closed_standard_output_is_a_failed_output(direct_site, tmp_path):
    catalogue(direct_site)
    status, out, err = run_with_closed(
        [1], ["-s", direct_site.root, "-o", "-", "1", "2"], tmp_path,
        direct_site.env())
    assert status == 3
    assert err == b"booklist: write standard output: bad file descriptor\n"
    assert direct_site.requested_paths() == []


def test_dialogue_with_closed_standard_output_writes_only_records(
        site, tmp_path):
    records = catalogue(site)
    process = subprocess.Popen(
        [booklist_bin()], cwd=tmp_path, env=clean_env(site.env()),
        stdin=subprocess.PIPE, stderr=subprocess.PIPE,
        preexec_fn=lambda: os.close(1))
    _, err = process.communicate(b"1\n2\n", timeout=30)
    assert process.returncode == 0
    assert err == b""
    assert (tmp_path / "BookList.txt").read_bytes() == records


def start_held_run(site, tmp_path, args):
    """Starts `args` with page 2 stalled, and waits until it has written
    page 1's records and checkpoint and asked for page 2; returns the
    process."""
    site.route("/page/2", Response(action=STALL))
    process = subprocess.Popen(
        [booklist_bin()] + args, cwd=tmp_path, env=clean_env(site.env()),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE)
    checkpoint = tmp_path / "out.checkpoint"
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if checkpoint.exists() and \
                json.loads(checkpoint.read_text())["next_page"] == 2 and \
                "/page/2" in site.requested_paths():
            return process
        time.sleep(0.02)
    process.kill()
    process.communicate()
    pytest.fail("the first run did not get to page 2")


def killed_run_with_checkpoint(site, tmp_path, args, **changes):
    """Runs `args` until page 1's checkpoint is written, kills it, and sets
    `changes` in its checkpoint."""
    first = start_held_run(site, tmp_path, args)
    first.kill()
    first.communicate()
    checkpoint = tmp_path / "out.checkpoint"
    values = json.loads(checkpoint.read_text())
    values.update(changes)
    checkpoint.write_text(json.dumps(values))


# Former bug: two runs on one output interleaved their records (text and
# JSON Lines, torn lines) and both ended with status 0.
@pytest.mark.parametrize("second", [
    ["--format", "jsonl"], ["-c"]], ids=["new run", "continued run"])
def test_second_run_on_one_output_changes_nothing(direct_site, tmp_path,
                                                  second):
    catalogue(direct_site)
    args = ["-s", direct_site.root, "-o", "out", "1", "2"]
    first = start_held_run(direct_site, tmp_path, args)
    try:
        before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
        requests = len(direct_site.requested_paths())
        result = run_cli(args + second, tmp_path, env=direct_site.env(),
                         timeout=10)
        assert result.returncode == 3
        assert result.stderr.decode() == (
            "booklist: out is in use by process %d (another run writing to "
            "the same output)\n" % first.pid)
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
        assert len(direct_site.requested_paths()) == requests
    finally:
        first.kill()
        first.communicate()


def plant_link(path, target):
    os.symlink(target, path)


def plant_fifo(path, target):
    os.mkfifo(path)


# Former bug: the checkpoint was written through "OUT.checkpoint.new" opened
# without O_EXCL: a link planted there made the run overwrite the link's
# target, a FIFO there blocked it for good.
@pytest.mark.parametrize("plant", [plant_link, plant_fifo],
                         ids=["symlink", "fifo"])
def test_planted_temporary_is_not_followed(direct_site, tmp_path, plant):
    records = catalogue(direct_site)
    target = tmp_path / "precious"
    target.write_bytes(b"keep me\n")
    plant(str(tmp_path / "out.checkpoint.new"), str(target))
    result = run_cli(["-s", direct_site.root, "-o", "out", "1", "2"], tmp_path,
                     env=direct_site.env(), timeout=20)
    assert not result.timed_out
    assert (result.returncode, result.messages) == (0, b"")
    assert target.read_bytes() == b"keep me\n"
    assert (tmp_path / "out").read_bytes() == records
    # What is planted there is no temporary of ours, and stays.
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "out", "out.checkpoint.new", "precious"]


# Former bug: "OUT.checkpoint." and any six letters or digits were taken for
# a killed run's temporary file and deleted as the run started: the user's
# "out.checkpoint.backup" and "out.checkpoint.orig01" were lost. Only a
# regular file under the temporary's own name goes.
@pytest.mark.parametrize("args", [[], ["--restart"]], ids=["new", "restart"])
def test_users_files_beside_the_checkpoint_stay(direct_site, tmp_path, args):
    records = catalogue(direct_site)
    theirs = {"out.checkpoint.backup": b"a backup\n",
              "out.checkpoint.orig01": b"the original\n",
              "out.checkpoint.booklist-temporary-Ab3xY": b"five\n"}
    for name, data in theirs.items():
        (tmp_path / name).write_bytes(data)
    (tmp_path / "out.checkpoint.booklist-temporary-Ab3xY9").write_bytes(
        b'{"site":')
    result = run_cli(["-s", direct_site.root, "-o", "out", "1", "2"] + args,
                     tmp_path, env=direct_site.env())
    assert (result.returncode, result.messages) == (0, b"")
    assert snapshot(tmp_path) == dict(theirs, out=records)


def test_fifo_output_has_no_checkpoint_and_its_wait_can_be_interrupted(
        direct_site, tmp_path):
    records = catalogue(direct_site)
    fifo = tmp_path / "out"
    os.mkfifo(fifo)
    args = ["-s", direct_site.root, "-o", "out", "1", "2"]

    # Nobody reads: the run waits for a reader, and Ctrl-C ends the wait.
    waiting = subprocess.Popen(
        [booklist_bin()] + args, cwd=tmp_path, env=clean_env(direct_site.env()),
        stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(0.5)
    waiting.send_signal(signal.SIGINT)
    _, err = waiting.communicate(timeout=10)
    assert waiting.returncode == 130
    assert err == b"booklist: interrupted\n"

    # With a reader, the records flow through and no checkpoint is made.
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    result = run_cli(args, tmp_path, env=direct_site.env(), timeout=20)
    reader.join(timeout=20)
    assert (result.returncode, result.messages) == (0, b"")
    assert got == [records]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]

    cont = run_cli(args + ["-c"], tmp_path, env=direct_site.env(), timeout=10)
    assert cont.returncode == 2
    assert cont.stderr.decode().splitlines()[0] == (
        "booklist: --continue: out is not a regular file, so it keeps no "
        "checkpoint")


def test_device_output_leaves_no_checkpoint_beside_it(direct_site, tmp_path):
    catalogue(direct_site)
    result = run_cli(["-s", direct_site.root, "-o", "/dev/null", "1", "2"],
                     tmp_path, env=direct_site.env())
    assert (result.returncode, result.messages) == (0, b"")
    assert not os.path.lexists("/dev/null.checkpoint")


# Edited or damaged checkpoint values: each is refused with status 2 and a
# line naming the field; the output is left as it was and nothing is fetched.
MISFITS = [
    ({"next_page": 0}, "has next_page 0, outside pages 1 to 2 and the page "
     "after"),
    ({"next_page": 9223372036854775807}, "has next_page 9223372036854775807"),
    ({"next_number": 0}, "has next_number 0, below 1"),
    ({"next_number": -9223372036854775808}, "has next_number "
     "-9223372036854775808, below 1"),
    ({"failures": -1}, "has failures -1, below 0"),
    ({"output_length": 5}, "the checkpoint's output_length 5 is not the end "
     "of a record of out"),
    ({"output_length": 10 ** 6}, "out is shorter (%d bytes) than the "
     "checkpoint says (1000000 bytes)"),
    ({"failed_pages": [[2, 2]]}, "has failed_pages that are not pages done "
     "before page 2"),
    ({"next_page": 18446744073709551615}, "is not a checkpoint of this "
     "program"),
    # Former bug: counts were trusted, and the summary said
    # "-9223372036854775785 records" or a negative time.
    ({"records": 9223372036854775807}, "has records 9223372036854775807, "
     "above 9007199254740992"),
    ({"elapsed_ms": 9223372036854775000}, "has elapsed_ms "
     "9223372036854775000, above 9007199254740992"),
    ({"books": 2 ** 53 + 1}, "has books 9007199254740993, above "
     "9007199254740992"),
    ({"failed_pages": [[1, 1]]}, "has failures 0, fewer than its "
     "failed_pages (1)"),
]


@pytest.mark.parametrize("change,message", MISFITS,
                         ids=[next(iter(c)) + "=" + str(next(iter(c.values())))
                              for c, _ in MISFITS])
def test_checkpoint_values_are_checked(direct_site, tmp_path, change,
                                       message):
    catalogue(direct_site)
    args = ["-s", direct_site.root, "-o", "out", "1", "2"]
    killed_run_with_checkpoint(direct_site, tmp_path, args, **change)
    output = (tmp_path / "out").read_bytes()
    if "%d" in message:
        message %= len(output)
    requests = len(direct_site.requested_paths())

    result = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert result.returncode == 2
    first_line = result.stderr.decode().splitlines()[0]
    assert first_line.startswith("booklist: --continue: ")
    assert message in first_line
    assert (tmp_path / "out").read_bytes() == output
    assert len(direct_site.requested_paths()) == requests


# Former bug: a checkpoint's next_number near the largest number made the
# book numbers wrap into negatives.
def test_book_numbers_stop_at_the_largest_number(direct_site, tmp_path):
    catalogue(direct_site)
    args = ["-s", direct_site.root, "-o", "out", "1", "2"]
    killed_run_with_checkpoint(direct_site, tmp_path, args,
                               next_number=9223372036854775807)
    direct_site.listing(2, [21, 22])
    before = (tmp_path / "out").read_bytes()

    result = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert result.returncode == 1
    assert result.messages.decode() == (
        "booklist: page 2, book 22: no book number is left after "
        "9223372036854775807\n")
    assert result.summary == "3 records to out from 1 page in T, 1 failure"
    assert (tmp_path / "out").read_bytes() == before + (
        "9223372036854775807.《书21》\nhttps://ct.example/21\n".encode())


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


# Former bug: "-o books.db --db books.db" emptied the store before opening
# it: the catalogue was lost ("database disk image is malformed"). Every way
# of making the output or its checkpoint one of the store's files is refused
# before any file is opened: nothing is made, emptied or fetched.
CLASHES = [
    (["-o", "books.db", "1"], "the output books.db is the same file as the "
     "store books.db"),
    (["-o", "./books.db", "1"], "the output ./books.db is the same file as "
     "the store books.db"),
    (["-o", "link.db", "1"], "the output link.db is the same file as the "
     "store books.db"),
    (["-o", "books.db", "--dump"], "the output books.db is the same file as "
     "the store books.db"),
    (["-o", "link.db", "--dump"], "the output link.db is the same file as "
     "the store books.db"),
    (["-o", "books.db-lock", "1"], "the output books.db-lock is the same file "
     "as the store's lock file books.db-lock"),
    (["-o", "out", "--restart", "1"], "the checkpoint out.checkpoint is the "
     "same file as the store books.db"),
    (["-o", "./new.db", "--db", "new.db", "1"], "the output ./new.db is the "
     "same file as the store new.db"),
    (["-o", "new", "--db", "new.checkpoint", "1"], "the checkpoint "
     "new.checkpoint is the same file as the store new.checkpoint"),
]


@pytest.mark.parametrize("args,message", CLASHES,
                         ids=[" ".join(a) for a, _ in CLASHES])
def test_output_that_is_the_store_is_refused(direct_site, tmp_path, args,
                                              message):
    catalogue(direct_site)
    made = run_cli(["-s", direct_site.root, "-o", "first", "--db", "books.db",
                    "1", "2"], tmp_path, env=direct_site.env())
    assert made.returncode == 0, made.stderr
    os.link(tmp_path / "books.db", tmp_path / "link.db")
    os.link(tmp_path / "books.db", tmp_path / "out.checkpoint")
    before = snapshot(tmp_path)
    requests = len(direct_site.requested_paths())
    db = [] if "--db" in args else ["--db", "books.db"]

    result = run_cli(["-s", direct_site.root] + db + args, tmp_path,
                     env=direct_site.env())
    assert result.returncode == 2
    assert result.stderr.decode() == (
        "booklist: %s; give each a file of its own\nTry 'booklist --help' "
        "for more information.\n" % message)
    assert snapshot(tmp_path) == before
    assert len(direct_site.requested_paths()) == requests


# Standard output appended to the store by the shell is the store too.
def test_standard_output_that_is_the_store_is_refused(direct_site, tmp_path):
    catalogue(direct_site)
    made = run_cli(["-s", direct_site.root, "-o", "first", "--db", "books.db",
                    "1", "2"], tmp_path, env=direct_site.env())
    assert made.returncode == 0, made.stderr
    before = snapshot(tmp_path)
    with open(tmp_path / "books.db", "ab") as store:
        process = subprocess.run(
            [booklist_bin(), "-s", direct_site.root, "--db", "books.db",
             "--dump", "-o", "-"], cwd=tmp_path,
            env=clean_env(direct_site.env()), stdin=subprocess.DEVNULL,
            stdout=store, stderr=subprocess.PIPE, timeout=30)
    assert process.returncode == 2
    assert process.stderr.decode() == (
        "booklist: standard output is the same file as the store books.db; "
        "give each a file of its own\nTry 'booklist --help' for more "
        "information.\n")
    assert snapshot(tmp_path) == before


# Counts at their bound add up with the run's own, without wrapping.
def test_counts_at_their_bound_add_up(direct_site, tmp_path):
    records = catalogue(direct_site)
    args = ["-s", direct_site.root, "-o", "out", "1", "2"]
    killed_run_with_checkpoint(direct_site, tmp_path, args, records=2 ** 53,
                               books=2 ** 53, elapsed_ms=2 ** 53)
    direct_site.listing(2, [21, 22])

    result = run_cli(args + ["-c"], tmp_path, env=direct_site.env())
    assert (result.returncode, result.messages) == (0, b"")
    assert result.summary == (
        "9007199254740994 records to out from 2 pages in T, no failures")
    assert result.stderr.decode().endswith(" in 2501999792h59m, no "
                                           "failures\n")
    assert (tmp_path / "out").read_bytes() == records


# Former bug: the largest page, which has no next one, was not counted:
# "1 record from 0 pages".
def test_largest_page_is_counted(direct_site, tmp_path):
    largest = 9223372036854775807
    direct_site.listing(largest, [11])
    direct_site.download(11, titles=["书11》"], links=["https://ct.example/11"])
    result = run_cli(["-s", direct_site.root, "-o", "out", str(largest)],
                     tmp_path, env=direct_site.env())
    assert (result.returncode, result.messages) == (0, b"")
    assert result.summary == "1 record to out from 1 page in T, no failures"
    assert (tmp_path / "out").read_bytes() == (
        "1.《书11》\nhttps://ct.example/11\n".encode())
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]


def long_catalogue(site):
    """Two books on listing page 1 whose records are 400-odd bytes each, so
    that a file size limit falls inside the second; returns the records."""
    site.listing(1, [11, 12])
    links = {b: "https://ct.example/%d/" % b + "x" * 400 for b in (11, 12)}
    for book_id, link in links.items():
        site.download(book_id, titles=["书%d》" % book_id], links=[link])
    return ["%d.《书%d》\n%s\n" % (n, b, links[b])
            for n, b in enumerate((11, 12), 1)]


def limited_run(args, cwd, env, limit):
    """Runs the binary with files limited to `limit` bytes (ulimit -f), with
    SIGXFSZ at its default action; returns (status, stdout, stderr)."""
    def limit_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    process = subprocess.run(
        [booklist_bin()] + args, cwd=cwd, env=clean_env(env),
        input=b"1\n1\n", capture_output=True, timeout=30,
        preexec_fn=limit_files)
    return process.returncode, process.stdout, process.stderr


# Former bug: a file grown to the size limit ended the run by SIGXFSZ, with
# no word and half a record in the output. The write fails as on a full
# disk: status 3, its line, and the output cut back to whole records.
def test_file_size_limit_fails_the_output_as_a_full_disk(direct_site,
                                                          tmp_path):
    records = long_catalogue(direct_site)
    status, out, err = limited_run(
        ["-s", direct_site.root, "-o", "out", "1", "1"], tmp_path,
        direct_site.env(), len(records[0].encode()) + 200)
    assert status == 3
    assert out == b""
    assert re.sub(r" in \d+s, ", " in T, ", err.decode()) == (
        "booklist: write out: file too large\n"
        "booklist: 1 record to out from 0 pages in T, no failures\n")
    assert (tmp_path / "out").read_bytes() == records[0].encode()
    # The checkpoint is the run's first; --continue starts page 1 again.
    assert json.loads((tmp_path / "out.checkpoint").read_text())[
        "next_page"] == 1


# The dialogue reports the failed write in place of the record's progress
# line and goes on, as with a full disk.
def test_file_size_limit_in_the_dialogue(site, tmp_path):
    records = long_catalogue(site)
    limit = len(records[0].encode()) + 200
    status, out, err = limited_run([], tmp_path, site.env(), limit)
    assert (status, err) == (0, b"")
    assert out.decode() == (
        "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
        "《书11》 完成\n\nfo.Write err write BookList.txt: file too large\n"
        "爬取完毕,马上闪开!!!\n")
    assert (tmp_path / "BookList.txt").read_bytes() == (
        "".join(records).encode()[:limit])


# Former bug: a directory at OUT.checkpoint was taken for an unfinished
# run's checkpoint ("out belongs to an unfinished run"), and --restart
# emptied the output before failing to put the checkpoint in its place.
@pytest.mark.parametrize("args,status,message", [
    ([], 3, "booklist: out.checkpoint is a directory: the run cannot keep "
     "its checkpoint there\n"),
    (["--restart"], 3, "booklist: out.checkpoint is a directory: the run "
     "cannot keep its checkpoint there\n"),
    (["-c"], 2, "booklist: --continue: out.checkpoint is a directory, not a "
     "checkpoint\nTry 'booklist --help' for more information.\n"),
], ids=["new", "restart", "continue"])
def test_directory_at_the_checkpoint_is_named(direct_site, tmp_path, args,
                                              status, message):
    catalogue(direct_site)
    (tmp_path / "out").write_bytes(b"the user's\n")
    (tmp_path / "out.checkpoint").mkdir()
    (tmp_path / "out.checkpoint" / "inside").write_bytes(b"theirs\n")
    result = run_cli(["-s", direct_site.root, "-o", "out", "1", "2"] + args,
                     tmp_path, env=direct_site.env())
    assert (result.returncode, result.stderr.decode()) == (status, message)
    assert (tmp_path / "out").read_bytes() == b"the user's\n"
    assert os.listdir(tmp_path / "out.checkpoint") == ["inside"]
    assert direct_site.requested_paths() == []
