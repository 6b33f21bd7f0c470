"""The main job out of the box, and what a user installs.

scripts/demo.sh builds and installs booklist, serves the demo catalogue with
nginx behind squid and runs the installed program over pages 1 to 3; its console output and BookList.txt must equal the kept expectation in
demo/expected byte for byte, and it must leave no process behind, also when
interrupted. The man page must lint clean, and the Debian package must name
the libraries the program links and hold a program that runs.
"""

import gzip
import os
import re
import shutil
import signal
import socket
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

PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()
DONE = "爬取完毕,马上闪开!!!\n".encode()

needs_nginx = pytest.mark.skipif(
    shutil.which("nginx") is None and not os.access("/usr/sbin/nginx", os.X_OK),
    reason="nginx is not installed (Debian package nginx-light)")


def demo_env():
    env = dict(os.environ, CI="true")
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
        env.pop(name, None)
    return env


def demo_processes():
    """Processes whose command line names the demo's state directory: nginx's
    master, squid and its port-map helper, the installed booklist and what
    types for it."""
    marker = str(STATE).encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if marker in cmdline:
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


def depends_names(depends):
    """Package names of a Depends field: "libc6 (>= 2.34), a | b" -> {libc6, a, b}."""
    return {alt.split("(")[0].strip() for dep in depends.split(",") for alt in dep.split("|")}


def owning_package(library_path):
    """The installed package that ships a library, tried under its resolved
    path too (merged /usr)."""
    for path in (library_path, os.path.realpath(library_path)):
        for candidate in (path, re.sub(r"^/usr/", "/", path), "/usr" + path):
            done = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if done.returncode == 0:
                return done.stdout.split(":")[0]
    return None


@pytest.mark.skipif(any(shutil.which(t) is None for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps")),
                    reason="needs cpack, dpkg-deb and dpkg-shlibdeps")
def test_deb_names_its_runtime_libraries_and_runs_once_unpacked(tmp_path):
    build = tmp_path / "build"
    for cmd in (["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DBOOKLIST_TESTS=OFF"],
                ["cmake", "--build", str(build), "--target", "booklist", "-j", str(os.cpu_count() or 2)]):
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=400)
        assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    assert (build / "CPackConfig.cmake").exists(), "the build does not include cmake/packaging.cmake"
    done = subprocess.run(["cpack", "-G", "DEB"], cwd=build, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    (deb,) = build.glob("booklist_*.deb")

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                              check=True).stdout.strip()

    assert field("Package") == "booklist"
    depends = depends_names(field("Depends"))
    assert {"libcurl4", "libre2-9", "zlib1g", "libssl3"} <= depends, depends

    files = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True,
                           check=True).stdout
    assert re.search(r" \./usr/bin/booklist$", files, re.M), files
    assert re.search(r" \./usr/share/man/man1/booklist\.1\.gz$", files, re.M), files

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    program = root / "usr" / "bin" / "booklist"
    assert gzip.decompress((root / "usr/share/man/man1/booklist.1.gz").read_bytes()) == \
        (SOURCE / "man" / "booklist.1").read_bytes()

    # Every library the program links directly comes from a package that
    # Depends names, so `dpkg -i` pulls in all of them.
    dynamic = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", subprocess.run(
        ["ldd", str(program)], capture_output=True, text=True, check=True).stdout, re.M))
    assert needed
    for soname in needed:
        assert soname in resolved, f"{soname} does not resolve"
        package = owning_package(resolved[soname])
        assert package in depends, f"{soname} comes from {package}, which Depends lacks"

    # Run it with nothing typed: both entries fail and page 0 is asked for
    # through a proxy port where nothing listens, so it fails at once.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": f"http://127.0.0.1:{closed_port}"}
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    done = subprocess.run([str(program)], cwd=run_dir, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, PROMPTS + "检查网络,或者IP被封了...\n".encode() + DONE)
    assert (run_dir / "BookList.txt").read_bytes() == b""
