"""The main job out of the box.

scripts/demo.sh builds and installs booklist, serves the demo catalogue with
nginx behind squid and runs the installed program over pages 1 to 3; its
console output and BookList.txt must equal the kept expectation in
demo/expected byte for byte, and it must leave no process behind, also when
interrupted. The man page must lint clean. What a user installs, the Debian
package, is tested in test_package.py.
"""

import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("BOOKLIST_SOURCE_DIR") or Path(__file__).resolve().parents[1])
DEMO = SOURCE / "scripts" / "demo.sh"
STATE = SOURCE / "demo" / "state"
EXPECTED = SOURCE / "demo" / "expected"
# The site root the kept expectation was made for.
EXPECTED_SITE_ROOT = "https://books.example"

needs_nginx = pytest.mark.skipif(
    shutil.which("nginx") is None and not os.access("/usr/sbin/nginx", os.X_OK),
    reason="nginx is not installed (Debian package nginx-light)")


def demo_env():
    env = dict(os.environ, CI="true")
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
        env.pop(name, None)
    return env


def demo_processes():
    """Processes the demo started: nginx's master, squid and its port-map
    helper, the installed booklist and what types for it. Each carries the
    demo's mark in its environment (or, for nginx's workers, whose
    environment nginx empties, the state directory in its command line),
    wherever the checkout and squid's directory are."""
    mark = b"BOOKLIST_DEMO_STATE=" + str(STATE).encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if mark in environ or str(STATE).encode() in cmdline:
            found.append((int(entry.name), cmdline.replace(b"\0", b" ").decode(errors="replace")))
    return found


def demo_site_root():
    cache = (SOURCE / "build-release" / "CMakeCache.txt").read_text()
    return re.search(r"^SITE_ROOT:\w+=(.*)$", cache, re.M).group(1)


def expected(name, site_root):
    # The kept files are for the default site root; a demo build configured
    # for another one serves the same catalogue under that root.
    return (EXPECTED / name).read_bytes().replace(EXPECTED_SITE_ROOT.encode(), site_root.encode())


@needs_nginx
def test_interrupted_demo_stops_every_process_it_started(tmp_path):
    # A range far past the catalogue's end keeps booklist busy with 404
    # pages, so Ctrl-C lands while nginx, squid and booklist all run.
    log = tmp_path / "demo.log"
    console = STATE / "run" / "console.txt"
    shutil.rmtree(console.parent, ignore_errors=True)  # an earlier run's file would not do
    with open(log, "wb") as out:
        demo = subprocess.Popen(["bash", str(DEMO), "1", "999999"], cwd=SOURCE, env=demo_env(),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        deadline = time.monotonic() + 420
        while not (console.exists() and "完成".encode() in console.read_bytes()):
            assert demo.poll() is None, log.read_text(errors="replace")[-3000:]
            assert time.monotonic() < deadline, "the demo did not reach the crawl"
            time.sleep(0.2)
        running = " ".join(cmd for _, cmd in demo_processes())
        assert "nginx: master process" in running and "squid.conf" in running, running

        os.killpg(demo.pid, signal.SIGINT)  # what Ctrl-C does to the terminal's job
        status = demo.wait(timeout=30)
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    assert status != 0
    assert demo_processes() == []


@pytest.fixture(scope="module")
def demo_run():
    done = subprocess.run(["bash", str(DEMO)], cwd=SOURCE, env=demo_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=420)
    run = STATE / "run"
    return {
        "status": done.returncode,
        "stdout": done.stdout,
        "stderr": done.stderr.decode(errors="replace"),
        "console": (run / "console.txt").read_bytes() if (run / "console.txt").exists() else None,
        "book_list": (run / "BookList.txt").read_bytes() if (run / "BookList.txt").exists() else None,
        "leftovers": demo_processes(),
    }


@needs_nginx
def test_demo_writes_the_expected_book_list_and_console(demo_run):
    assert demo_run["status"] == 0, demo_run["stderr"][-3000:]
    site_root = demo_site_root()
    assert demo_run["console"] == expected("console.txt", site_root)
    assert demo_run["book_list"] == expected("BookList.txt", site_root)
    # Each number is typed only once its prompt is on the screen, and shown
    # after it as a terminal would; then the file is shown.
    assert "did not appear" not in demo_run["stderr"]
    assert "起始页(>=1):1\n终止页(>=起始页[适度爬取,太多小心IP被封哦]):3\n".encode() in demo_run["stdout"]
    assert demo_run["book_list"] in demo_run["stdout"]
    assert demo_run["leftovers"] == []


@pytest.mark.parametrize("lint", [
    ["mandoc", "-T", "lint", "-W", "warning"],
    # As man(1) renders it: through preconv (-k) for a UTF-8 terminal.
    ["groff", "-Tutf8", "-k", "-ww", "-man", "-z"],
], ids=["mandoc", "groff"])
def test_man_page_lints_clean(lint):
    if shutil.which(lint[0]) is None:
        pytest.skip(f"{lint[0]} is not installed")
    done = subprocess.run(lint + [str(SOURCE / "man" / "booklist.1")], capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout + done.stderr) == (0, "")


# Former bug: "(default 60)..TP" glued the request that opens the entry of
# -c to the line before, and the page showed "..TP -c, --continue" as text;
# neither linter warns of a request in the middle of a line.
@pytest.mark.parametrize("render", [
    ["mandoc", "-T", "utf8"],
    # -P -cbou: plain characters, no overstriking for bold or underline.
    ["groff", "-Tutf8", "-k", "-man", "-P", "-cbou"],
], ids=["mandoc", "groff"])
def test_man_page_shows_no_request_as_text(render):
    if shutil.which(render[0]) is None:
        pytest.skip(f"{render[0]} is not installed")
    done = subprocess.run(render + [str(SOURCE / "man" / "booklist.1")], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    text = re.sub(".\x08", "", done.stdout)
    assert len(text.splitlines()) > 500
    requests = r"(?<![\w/])\.(?:TP|PP|P|LP|SH|SS|RS|RE|IP|HP|EX|EE|B|I|BR|BI|IR|RB|RI|IB|SM|SB)\b"
    assert re.findall(r"[^\n]*" + requests + r"[^\n]*", text) == []
