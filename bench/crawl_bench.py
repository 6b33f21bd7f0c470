#!/usr/bin/env python3
"""Crawl and memory benchmarks of booklist against a local nginx.

    crawl_bench.py --booklist build-bench/booklist --site-root https://127.0.0.1:8443 \\
        --out crawl.json

booklist must have been built for --site-root, whose port this script takes
for its servers. Everything it makes lives in a temp dir that it removes,
and every process it starts is stopped on the way out.

  near    nginx (TLS 1.2, HTTP/2, gzip) on the site root's port serves the
          generated catalogue; booklist crawls pages 1..PAGES and the curl
          tool fetches the same addresses over one connection (curl -K), in
          alternating order, ROUNDS each after one warm-up run each.
          Records median wall and CPU (user+sys) times, and the number of TCP
          connections of every run from nginx's access log.
  memory  peak RSS (/usr/bin/time -v) of booklist crawling the listing page
          whose one download page is BIG_MIB MiB.
  far     as near, but nginx moves to another port and bench/delay_relay.py
          on the site root's port holds every piece of data back by DELAY
          each way.
  parallel      on loopback: booklist's command line (--site, -j 1,
          -j 8 and -j 16, -o FILE) over the same pages, rotating, ROUNDS
          each; then peak RSS (/usr/bin/time -v) of each, MEMORY_ROUNDS each.
  far-parallel  through the relay, at each round trip of FAR_DELAYS:
          booklist -j 8 and -j 16 and curl in two phases (every listing
          page, then every download page, each phase one `curl --parallel
          --parallel-max N -K`) with N = 8 and 16, and booklist -j 1 at the
          shortest round trip only, rotating, FAR_ROUNDS each.
  hostile on loopback, over HTTP/2 and over HTTP/1.1 (nginx servers of
          their own): booklist -j 1 and -j 16 over BIG_PAGES listing pages
          of BIG_LISTING_MIB MiB each, and over BOMB_PAGES listing pages whose
          every download page is a gzip bomb; peak RSS (/usr/bin/time -v)
          and wall, alternating, MEMORY_ROUNDS each, and the bomb requests
          each run made (nginx's access log).
  store   on loopback: booklist -j 1 over the same pages with and without
          --db (a fresh store each run), rotating, STORE_ROUNDS each (31:
          a difference of a few percent needs more runs than the others to
          stand out of the machine's drift). Then a
          catalogue of STORE_PAGES pages that lists its newest books first,
          through the relay: one full harvest into a store, the site gains
          STORE_ADDED books at its front, and `--new` updates a copy of the
          harvested store, FAR_ROUNDS times, counting their requests; the
          store's size per record; and, on loopback, --dump of the updated
          store against a fresh harvest of the grown catalogue.

Every run's output is checked: BookList.txt must hold the expected records
and curl must have written every page, else the benchmark fails.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))
import catalogue  # noqa: E402
from support.pki import Pki  # noqa: E402

PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
PROXY_VARS = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "REQUEST_METHOD"]


PARALLEL_MAX = 8  # -j of the parallel crawls, --parallel-max of curl's two phases
WIDE = 16  # the widest -j, beside PARALLEL_MAX
HOSTILE_JOBS = 16  # -j of the hostile runs
BOMB_BYTES = 300 << 20  # what one gzip bomb decodes to: past the 256 MiB cap
PARTS = ["near", "memory", "far", "parallel", "far-parallel", "hostile", "store"]


class BenchError(Exception):
    pass


def log(message):
    print(f"crawl_bench: {message}", file=sys.stderr, flush=True)


def run_checked(cmd, timeout=60, **kw):
    done = subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)
    if done.returncode != 0:
        raise BenchError(f"{cmd[0]} failed: {done.stderr.decode(errors='replace')}")
    return done


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


def make_tls(state, host):
    """A throw-away CA and a certificate for `host` signed by it: state/site.pem
    with its key state/site.key for nginx; returns the CA's file."""
    pki = Pki(state / "pki", name="booklist bench CA")
    cert, key = pki.leaf([host])
    shutil.copyfile(cert, state / "site.pem")
    shutil.copyfile(key, state / "site.key")
    return Path(pki.ca_file)


class Nginx:
    def __init__(self, state, site_dir, port, extra_servers=""):
        self.state, self.port = state, port
        self.log = state / "access.log"
        (state / "tmp").mkdir(exist_ok=True)
        user = "user root root;" if os.geteuid() == 0 else ""
        conf = (HERE / "nginx.conf.in").read_text()
        for key, value in {"USER_DIRECTIVE": user, "STATE": str(state), "SITE": str(site_dir),
                           "PORT": str(port), "EXTRA_SERVERS": extra_servers}.items():
            conf = conf.replace(f"@{key}@", value)
        (state / "nginx.conf").write_text(conf)
        self.log.write_bytes(b"")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([nginx, "-p", str(state), "-c", str(state / "nginx.conf"),
                                      "-e", str(state / "error.log")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(state / "nginx.stderr", "wb"))
        if not wait_for_port(port, self.proc):
            stop(self.proc)
            errors = (state / "error.log").read_text(errors="replace") if (state / "error.log").exists() else ""
            raise BenchError(f"nginx did not start on port {port}: {errors}")

    def mark(self):
        return self.log.stat().st_size

    def lines_since(self, offset, expected, limit=2.0):
        """The access log's lines after `offset`, waiting briefly for `expected` of them."""
        deadline = time.monotonic() + limit
        while True:
            with open(self.log, "rb") as f:
                f.seek(offset)
                lines = f.read().decode().splitlines()
            if len(lines) >= expected or time.monotonic() > deadline:
                return lines
            time.sleep(0.01)


def timed_run(cmd, cwd, env, stdin_path, timeout):
    """Runs `cmd`; returns (status, wall seconds, user+sys CPU seconds of the child)."""
    with open(stdin_path, "rb") as stdin, open(Path(cwd) / "stdout", "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=stdin, stdout=out,
                                stderr=subprocess.STDOUT)
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime


class Crawl:
    """Runs booklist and curl over the same pages and checks what they got."""

    def __init__(self, work, booklist, site, first, last, ca):
        self.work, self.booklist, self.site = work, booklist, site
        self.first, self.last = first, last
        self.urls = site.urls(first, last)
        self.expected = site.records(first, last)
        self.stdin = work / f"stdin-{first}-{last}"
        self.stdin.write_text(f"{first}\n{last}\n")
        self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
        self.env["SSL_CERT_FILE"] = str(ca)
        self.curl_dir = work / f"curl-{first}-{last}"
        self.curl_dir.mkdir(exist_ok=True)
        self.curl_cfg = work / f"curl-{first}-{last}.cfg"
        self.curl_cfg.write_text("".join(f'url = "{u}"\noutput = "{self.curl_dir}/{i}"\n'
                                         for i, u in enumerate(self.urls)))
        self.curl_cmd = ["curl", "-q", "--http2", "--compressed", "--tlsv1.2", "--cacert", str(ca),
                         "-s", "-S", "-K", str(self.curl_cfg)]
        self.run_dir = work / f"run-{first}-{last}"
        self.run_dir.mkdir(exist_ok=True)
        self.site_root = site.root
        # curl in two phases: every listing page, then every download page,
        # each phase one process with up to N transfers at once.
        self.phase_cfgs = []
        for phase, listing in (("listing", True), ("download", False)):
            cfg = work / f"curl-{first}-{last}-{phase}.cfg"
            cfg.write_text("".join(f'url = "{u}"\noutput = "{self.curl_dir}/{i}"\n'
                                   for i, u in enumerate(self.urls)
                                   if ("/page/" in u) == listing))
            self.phase_cfgs.append(cfg)

    def run_booklist(self, timeout, wrapper=()):
        """The dialogue, answering its questions with FIRST and LAST."""
        return self.checked_run([*wrapper, str(self.booklist)], self.stdin,
                                self.run_dir / "BookList.txt", "booklist", timeout)

    def run_cli(self, jobs, timeout, wrapper=(), extra=(), name=None):
        """booklist's command line: --site, -j JOBS, -o FILE, the `extra`
        options, FIRST LAST; FILE is records-NAME.txt (NAME: jJOBS). It
        reads no robots.txt (--no-robots): it makes the requests curl makes."""
        out = self.run_dir / f"records-{name or f'j{jobs}'}.txt"
        cmd = [*wrapper, str(self.booklist), "-s", self.site_root, "-j", str(jobs), "-o", str(out),
               "--no-robots", *extra, str(self.first), str(self.last)]
        return self.checked_run(cmd, os.devnull, out, f"booklist -j {jobs} {' '.join(extra)}",
                                timeout)

    def checked_run(self, cmd, stdin, records, what, timeout):
        """Runs booklist; fails unless it wrote exactly the expected records."""
        if records.exists():
            records.unlink()
        status, wall, cpu = timed_run(cmd, self.run_dir, self.env, stdin, timeout)
        got = records.read_bytes() if records.exists() else b""
        if status != 0 or got != self.expected:
            console = (self.run_dir / "stdout").read_text(errors="replace")[-2000:]
            raise BenchError(f"{what} run over pages {self.first}..{self.last} went wrong "
                             f"(status {status}, {len(got)} of {len(self.expected)} bytes of records):\n{console}")
        return wall, cpu

    def run_curl_phases(self, timeout, parallel_max=PARALLEL_MAX):
        """curl's two phases one after the other, each with up to
        `parallel_max` transfers at once; their summed wall and CPU times."""
        for f in self.curl_dir.iterdir():
            f.unlink()
        wall = cpu = 0.0
        for cfg in self.phase_cfgs:
            cmd = [*self.curl_cmd[:-2], "--parallel", "--parallel-max", str(parallel_max), "-K",
                   str(cfg)]
            status, w, c = timed_run(cmd, self.run_dir, self.env, os.devnull, timeout)
            if status != 0:
                console = (self.run_dir / "stdout").read_text(errors="replace")[-2000:]
                raise BenchError(f"curl --parallel failed (status {status}):\n{console}")
            wall, cpu = wall + w, cpu + c
        fetched = sum(1 for f in self.curl_dir.iterdir() if f.stat().st_size > 0)
        if fetched != len(self.urls):
            raise BenchError(f"curl --parallel wrote {fetched} of {len(self.urls)} pages")
        return wall, cpu

    def run_curl(self, timeout):
        for f in self.curl_dir.iterdir():
            f.unlink()
        status, wall, cpu = timed_run(self.curl_cmd, self.run_dir, self.env, self.stdin, timeout)
        fetched = sum(1 for f in self.curl_dir.iterdir() if f.stat().st_size > 0)
        if status != 0 or fetched != len(self.urls):
            console = (self.run_dir / "stdout").read_text(errors="replace")[-2000:]
            raise BenchError(f"curl went wrong (status {status}, {fetched} of {len(self.urls)} pages):\n{console}")
        return wall, cpu


def hostile_servers(state, site_dir, ports):
    """nginx server blocks for the hostile runs: for NAME in `ports` (h2 or
    h1), the big listing pages on big-NAME's port and the bomb pages on
    bomb-NAME's, over HTTP/2 or HTTP/1.1 only."""
    blocks = []
    for key, port in ports.items():
        kind, proto = key.split("-")
        if kind == "big":
            listing = f"/bigpage-{proto}/$1.html"
            download = "try_files $download_page =404;"
        else:
            listing = f"/bombpage-{proto}/$1.html"
            # The bomb goes out as it is stored, announced as gzip.
            download = "gzip off; add_header Content-Encoding gzip; try_files /bomb.gz =404;"
        blocks.append(f"""
    server {{
        listen 127.0.0.1:{port} ssl{' http2' if proto == 'h2' else ''};
        ssl_certificate {state}/site.pem;
        ssl_certificate_key {state}/site.key;
        ssl_protocols TLSv1.2;
        ssl_ciphers HIGH:!aNULL:!MD5;
        root {site_dir};
        location ~ ^/page/([0-9]+)$ {{
            try_files {listing} =404;
        }}
        location = /wp-content/plugins/ordown/down.php {{
            {download}
        }}
        location / {{
            return 404;
        }}
    }}""")
    return "\n".join(blocks)


def hostile_runs(crawl, nginx, roots, sites, big_pages, bomb_pages, listing_mib, rounds,
                 timeout):
    """-j 1 and -j HOSTILE_JOBS over the big listing pages and the bomb
    pages of each protocol, alternating: medians of peak RSS and wall, and
    the bomb requests of each run. Every run is checked: the big pages give
    their records; the bomb pages give none, exit status 1, and the same
    failure lines at -j 1 and -j 16."""
    report = crawl.run_dir / "time.txt"
    wrapper = ["/usr/bin/time", "-v", "-o", str(report)]
    out = {"jobs": HOSTILE_JOBS, "rounds": rounds, "big_pages": big_pages,
           "bomb_pages": bomb_pages, "listing_mib": listing_mib}
    for key, root in roots.items():
        kind, proto = key.split("-")
        last = big_pages if kind == "big" else bomb_pages
        expected = sites[proto].records(1, last) if kind == "big" else b""
        runs = {1: [], HOSTILE_JOBS: []}
        stderr = {}
        for r in range(rounds):
            for jobs in ([1, HOSTILE_JOBS] if r % 2 == 0 else [HOSTILE_JOBS, 1]):
                offset = nginx.mark()
                records = crawl.run_dir / f"hostile-j{jobs}.txt"
                cmd = [*wrapper, str(crawl.booklist), "-s", root, "-j", str(jobs), "-o",
                       str(records), "--no-robots", "1", str(last)]
                status, wall, cpu = timed_run(cmd, crawl.run_dir, crawl.env, os.devnull, timeout)
                got = records.read_bytes() if records.exists() else b""
                console = (crawl.run_dir / "stdout").read_text(errors="replace")
                if got != expected or status != (0 if kind == "big" else 1):
                    raise BenchError(f"booklist -j {jobs} over {key} went wrong (status {status}, "
                                     f"{len(got)} of {len(expected)} bytes of records):\n"
                                     f"{console[-2000:]}")
                stderr.setdefault(jobs, console)
                time.sleep(0.2)  # nginx writes its log lines
                lines = nginx.lines_since(offset, 0, limit=0)
                runs[jobs].append({"rss": rss_of(report), "wall": wall, "cpu": cpu,
                                   "downloads": sum("down.php" in line for line in lines)})
        if kind == "bomb" and stderr[1] != stderr[HOSTILE_JOBS]:
            raise BenchError(f"-j 1 and -j {HOSTILE_JOBS} told different failures over {key}:\n"
                             f"{stderr[1]}\n---\n{stderr[HOSTILE_JOBS]}")
        out[key] = {}
        for jobs, samples in runs.items():
            name = "j1" if jobs == 1 else "jN"
            out[key][name] = {field: statistics.median(s[field] for s in samples)
                              for field in ("rss", "wall", "cpu", "downloads")}
            out[key][name]["samples"] = samples
    return out


def connections(nginx, offset, requests):
    lines = nginx.lines_since(offset, requests)
    if len(lines) != requests:
        raise BenchError(f"nginx logged {len(lines)} requests, expected {requests}")
    return len({line.split()[0] for line in lines})


def compare(crawl, nginx, rounds, timeout):
    """Alternates booklist and curl runs; returns their medians and connection counts."""
    crawl.run_booklist(timeout)  # warm-up: page cache, nginx's file handles
    crawl.run_curl(timeout)
    runs = {"booklist": [], "curl": []}
    conns = {"booklist": [], "curl": []}
    for r in range(rounds):
        order = ["booklist", "curl"] if r % 2 == 0 else ["curl", "booklist"]
        for tool in order:
            offset = nginx.mark()
            if tool == "booklist":
                runs[tool].append(crawl.run_booklist(timeout))
            else:
                runs[tool].append(crawl.run_curl(timeout))
            conns[tool].append(connections(nginx, offset, len(crawl.urls)))
    out = {"requests": len(crawl.urls), "rounds": rounds}
    for tool, samples in runs.items():
        out[tool] = {"wall": statistics.median(w for w, _ in samples),
                     "cpu": statistics.median(c for _, c in samples),
                     "walls": [w for w, _ in samples], "cpus": [c for _, c in samples],
                     "connections": conns[tool]}
    out["wall_ratio"] = out["booklist"]["wall"] / out["curl"]["wall"]
    out["cpu_ratio"] = out["booklist"]["cpu"] / out["curl"]["cpu"]
    return out


def compare_tools(crawl, nginx, tools, rounds):
    """Runs each of `tools` (name -> a run returning wall and CPU), rotating
    their order each round after one warm-up each; returns their medians
    and connection counts."""
    names = list(tools)
    for name in names:  # warm-up
        tools[name]()
    runs = {name: [] for name in names}
    conns = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            offset = nginx.mark()
            runs[name].append(tools[name]())
            conns[name].append(connections(nginx, offset, len(crawl.urls)))
    out = {"requests": len(crawl.urls), "rounds": rounds}
    for name, samples in runs.items():
        out[name] = {"wall": statistics.median(w for w, _ in samples),
                     "cpu": statistics.median(c for _, c in samples),
                     "walls": [w for w, _ in samples], "cpus": [c for _, c in samples],
                     "connections": conns[name]}
    return out


def compare_jobs(crawl, nginx, rounds, timeout):
    """booklist -j 1, -j PARALLEL_MAX and -j WIDE on loopback, beside curl
    on one connection (curl -K) and curl's two phases with --parallel-max
    WIDE."""
    out = compare_tools(crawl, nginx, {
        "j1": lambda: crawl.run_cli(1, timeout),
        "jN": lambda: crawl.run_cli(PARALLEL_MAX, timeout),
        "jW": lambda: crawl.run_cli(WIDE, timeout),
        "curl": lambda: crawl.run_curl(timeout),
        "curlW": lambda: crawl.run_curl_phases(timeout, WIDE)}, rounds)
    out["jobs"], out["wide"] = PARALLEL_MAX, WIDE
    return out


def compare_far(crawl, nginx, rounds, timeout, with_serial):
    """booklist -j PARALLEL_MAX and -j WIDE beside curl's two phases with
    the same --parallel-max, and -j 1 when `with_serial`."""
    tools = {}
    if with_serial:
        tools["j1"] = lambda: crawl.run_cli(1, timeout)
    for n in (PARALLEL_MAX, WIDE):
        tools[f"j{n}"] = lambda n=n: crawl.run_cli(n, timeout)
        tools[f"curl{n}"] = lambda n=n: crawl.run_curl_phases(timeout, n)
    out = compare_tools(crawl, nginx, tools, rounds)
    out["widths"] = [PARALLEL_MAX, WIDE]
    return out


def jobs_memory(crawl, rounds, timeout):
    """Median peak RSS of booklist -j 1, -j PARALLEL_MAX and -j WIDE over
    the crawl, rotating."""
    report = crawl.run_dir / "time.txt"
    widths = [1, PARALLEL_MAX, WIDE]
    peaks = {n: [] for n in widths}
    for r in range(rounds):
        for jobs in widths[r % 3:] + widths[:r % 3]:
            crawl.run_cli(jobs, timeout, wrapper=["/usr/bin/time", "-v", "-o", str(report)])
            peaks[jobs].append(rss_of(report))
    return {"rounds": rounds, "j1": statistics.median(peaks[1]),
            "jN": statistics.median(peaks[PARALLEL_MAX]), "jW": statistics.median(peaks[WIDE]),
            "j1s": peaks[1], "jNs": peaks[PARALLEL_MAX], "jWs": peaks[WIDE]}


def remove_store(path):
    """Removes the store `path` and the files SQLite and booklist keep beside it."""
    for suffix in ("", "-wal", "-shm", "-lock"):
        Path(f"{path}{suffix}").unlink(missing_ok=True)


def compare_store(crawl, nginx, rounds, timeout):
    """booklist -j 1 with and without --db, rotating, each --db run into a
    fresh store beside its output; fails unless both wrote the same bytes."""
    db = crawl.run_dir / "overhead.db"

    def with_db():
        remove_store(db)
        return crawl.run_cli(1, timeout, extra=["--db", str(db)], name="db")

    out = compare_tools(crawl, nginx, {
        "plain": lambda: crawl.run_cli(1, timeout, name="plain"),
        "db": with_db}, rounds)
    if (crawl.run_dir / "records-plain.txt").read_bytes() != \
            (crawl.run_dir / "records-db.txt").read_bytes():
        raise BenchError("booklist wrote other records with --db than without it")
    remove_store(db)
    return out


def start_relay(port, upstream, delay):
    relay = subprocess.Popen([PY, str(HERE / "delay_relay.py"), "--port", str(port),
                              "--upstream-port", str(upstream), "--delay", str(delay)],
                             stdin=subprocess.DEVNULL)
    if not wait_for_port(port, relay):
        stop(relay)
        raise BenchError(f"the delay relay did not start on port {port}")
    return relay


def requests_since(nginx, offset, at_least):
    """The request URIs nginx logged after `offset`: at least `at_least`
    are waited for, and then a moment for any that follow them."""
    nginx.lines_since(offset, at_least)
    time.sleep(0.2)
    return [line.split()[4] for line in nginx.lines_since(offset, 0, limit=0)]


def store_figures(db):
    """The store's size once its write-ahead log is checkpointed into it,
    with its record, book and page counts."""
    wal = Path(f"{db}-wal")
    before = db.stat().st_size + (wal.stat().st_size if wal.exists() else 0)
    con = sqlite3.connect(db)
    try:
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        figures = {"records": con.execute("SELECT count(*) FROM records").fetchone()[0],
                   "books": con.execute("SELECT count(*) FROM books").fetchone()[0]}
        for pragma in ("page_size", "page_count", "freelist_count"):
            figures[pragma] = con.execute(f"PRAGMA {pragma}").fetchone()[0]
    finally:
        con.close()
    figures["bytes"] = db.stat().st_size
    figures["bytes_with_wal"] = before
    return figures


def store_update(work, booklist, site_root, env, state, procs, pages, books, added, delay,
                 rounds, timeout):
    """The growing catalogue through the delay relay: a full harvest into a
    store, then `rounds` --new updates (after one warm-up), each into a copy
    of the harvested store, once the site lists `added` new books first;
    then, with nginx on the site root's port, --dump of the updated store
    against a fresh harvest of the site as it now stands."""
    port = urlsplit(site_root).port
    site_dir = work / "growing"
    log(f"store: generating a catalogue of {pages} pages of {books} books, newest first")
    before, after = catalogue.write_growing(site_dir, site_root, pages, books, added)
    run_dir = work / "growing-run"
    run_dir.mkdir()
    db = run_dir / "books.db"
    upstream = free_port()
    nginx = Nginx(state, site_dir, upstream)
    procs.append(nginx.proc)
    relay = start_relay(port, upstream, delay)
    procs.append(relay)
    out = {"pages": pages, "books": books, "added": added, "rtt": 2 * delay}

    log(f"store: a full harvest of {pages} pages into a store through a "
        f"{delay * 1000:g} ms each-way relay")
    harvest = run_dir / "harvest.txt"
    offset = nginx.mark()
    expected_requests = len(before.urls(1, pages)) + 1  # and the page past the end
    status, wall, cpu = timed_run([str(booklist), "-s", site_root, "-o", str(harvest), "--db",
                                   str(db), "1"], run_dir, env, os.devnull, timeout)
    got = harvest.read_bytes() if harvest.exists() else b""
    expected = before.records(1, pages)
    if status != 0 or got != expected:
        console = (run_dir / "stdout").read_text(errors="replace")[-2000:]
        raise BenchError(f"the full harvest into the store went wrong (status {status}, "
                         f"{len(got)} of {len(expected)} bytes of records):\n{console}")
    lines = nginx.lines_since(offset, expected_requests)
    out["full"] = {"wall": wall, "cpu": cpu, "requests": len(lines),
                   "connections": len({line.split()[0] for line in lines}),
                   "records_bytes": len(got)}
    out["size"] = store_figures(db)
    harvested = run_dir / "harvested.db"
    shutil.copyfile(db, harvested)

    catalogue.write_listing(site_dir, after)
    new_books = after.listing[1][:added]
    new_ids = sorted(str(b.id) for b in new_books)
    expected_update = catalogue.Site(site_root, {1: new_books}).records(1, 1)
    update = run_dir / "update.txt"
    log(f"store: {added} new books at the front, {rounds} --new updates after one warm-up")
    runs = []
    for r in range(rounds + 1):
        remove_store(db)
        shutil.copyfile(harvested, db)
        update.unlink(missing_ok=True)
        offset = nginx.mark()
        status, wall, cpu = timed_run([str(booklist), "-s", site_root, "-o", str(update), "--db",
                                       str(db), "--new", "1"], run_dir, env, os.devnull, timeout)
        got = update.read_bytes() if update.exists() else b""
        if status != 0:
            console = (run_dir / "stdout").read_text(errors="replace")[-2000:]
            raise BenchError(f"the --new update ended with status {status}:\n{console}")
        uris = requests_since(nginx, offset, 3 + added)
        listing = [u for u in uris if u.startswith("/page/")]
        downloads = sorted(u.split("id=", 1)[1] for u in uris if "down.php" in u)
        # The site's robots.txt, read once before the first listing page.
        robots = uris.count("/robots.txt")
        if r > 0:
            runs.append({"wall": wall, "cpu": cpu, "listing": listing, "downloads": downloads,
                         "robots": robots,
                         "other": len(uris) - len(listing) - len(downloads) - robots,
                         "output_ok": got == expected_update, "output_bytes": len(got)})
    out["update"] = {
        "rounds": rounds, "new_ids": new_ids, "expected_bytes": len(expected_update),
        "wall": statistics.median(u["wall"] for u in runs),
        "cpu": statistics.median(u["cpu"] for u in runs),
        "walls": [u["wall"] for u in runs], "cpus": [u["cpu"] for u in runs],
        "runs": runs,
        "requests_ok": all(len(u["listing"]) <= 2 and u["downloads"] == new_ids
                           and u["robots"] == 1 and u["other"] == 0 for u in runs),
        "output_ok": all(u["output_ok"] for u in runs)}
    out["relay_rtt"] = relay_rtt(delay)
    stop(relay)
    procs.remove(relay)
    stop(nginx.proc)
    procs.remove(nginx.proc)

    # The updated store (the last update's) written out, against a fresh
    # harvest of the grown catalogue, on loopback.
    log("store: --dump of the updated store against a fresh harvest of the grown catalogue")
    dump = run_dir / "dump.txt"
    status, dump_wall, _ = timed_run([str(booklist), "-s", site_root, "--db", str(db), "--dump",
                                      "-o", str(dump)], run_dir, env, os.devnull, timeout)
    if status != 0:
        console = (run_dir / "stdout").read_text(errors="replace")[-2000:]
        raise BenchError(f"--dump ended with status {status}:\n{console}")
    nginx = Nginx(state, site_dir, port)
    procs.append(nginx.proc)
    fresh = run_dir / "fresh.txt"
    status, fresh_wall, _ = timed_run([str(booklist), "-s", site_root, "-o", str(fresh), "1"],
                                      run_dir, env, os.devnull, timeout)
    stop(nginx.proc)
    procs.remove(nginx.proc)
    if status != 0:
        console = (run_dir / "stdout").read_text(errors="replace")[-2000:]
        raise BenchError(f"the fresh harvest ended with status {status}:\n{console}")
    dumped, harvested_now = dump.read_bytes(), fresh.read_bytes()
    out["dump"] = {"bytes": len(dumped), "fresh_bytes": len(harvested_now),
                   "same_as_fresh": dumped == harvested_now,
                   "fresh_as_expected": harvested_now == after.records(1, len(after.listing)),
                   "dump_wall": dump_wall, "fresh_wall": fresh_wall}
    return out


def rss_of(report):
    """The maximum resident set size, in bytes, in a /usr/bin/time -v report."""
    for line in report.read_text().splitlines():
        if "Maximum resident set size" in line:
            return int(line.rsplit(":", 1)[1]) * 1024
    raise BenchError("/usr/bin/time reported no peak RSS")


def peak_rss(crawl, timeout):
    report = crawl.run_dir / "time.txt"
    wall, _ = crawl.run_booklist(timeout, wrapper=["/usr/bin/time", "-v", "-o", str(report)])
    return rss_of(report), wall


def relay_rtt(delay, samples=100):
    """Median round trip of one byte through a delay relay, in seconds."""
    echo = socket.socket()
    echo.bind(("127.0.0.1", 0))
    echo.listen(1)
    echo.settimeout(10)

    def answer(conn):
        with conn:
            while data := conn.recv(64):
                conn.sendall(data)

    def serve():
        try:
            while True:
                conn, _ = echo.accept()
                threading.Thread(target=answer, args=(conn,), daemon=True).start()
        except OSError:
            pass

    threading.Thread(target=serve, daemon=True).start()
    port = free_port()
    relay = subprocess.Popen([PY, str(HERE / "delay_relay.py"), "--port", str(port),
                              "--upstream-port", str(echo.getsockname()[1]), "--delay", str(delay)],
                             stdin=subprocess.DEVNULL)
    try:
        if not wait_for_port(port, relay):
            raise BenchError("the delay relay did not start")
        echo_conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        with echo_conn:
            echo_conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            times = []
            for _ in range(samples):
                start = time.monotonic()
                echo_conn.sendall(b"x")
                if echo_conn.recv(64) != b"x":
                    raise BenchError("the delay relay lost data")
                times.append(time.monotonic() - start)
        return statistics.median(times)
    finally:
        stop(relay)
        echo.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--booklist", required=True, type=Path)
    parser.add_argument("--site-root", required=True)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--pages", type=int, default=20)
    parser.add_argument("--books", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=11, help="rounds on loopback")
    parser.add_argument("--far-rounds", type=int, default=5, help="rounds through the delay relay")
    parser.add_argument("--delay", type=float, default=0.010, help="one-way delay of the relay, s")
    parser.add_argument("--far-delays", default="0.010,0.050",
                        help="one-way delays of the relay for far-parallel, s, comma-separated")
    parser.add_argument("--memory-rounds", type=int, default=3,
                        help="peak-RSS runs of each of -j 1 and -j 8")
    parser.add_argument("--big-mib", type=int, default=64)
    parser.add_argument("--big-listing-mib", type=int, default=64,
                        help="size of each listing page of the hostile runs")
    parser.add_argument("--big-pages", type=int, default=4, help="big listing pages crawled")
    parser.add_argument("--bomb-pages", type=int, default=2, help="listing pages of gzip bombs")
    parser.add_argument("--store-rounds", type=int, default=31,
                        help="rounds of --db against no store on loopback")
    parser.add_argument("--store-pages", type=int, default=200,
                        help="listing pages of the store's growing catalogue")
    parser.add_argument("--store-added", type=int, default=5,
                        help="books that appear at the growing catalogue's front")
    parser.add_argument("--only", choices=PARTS, action="append")
    parser.add_argument("--keep", action="store_true", help="keep the temp dir")
    args = parser.parse_args()
    only = set(args.only or PARTS)

    root = urlsplit(args.site_root)
    if root.scheme != "https" or root.port is None:
        raise SystemExit("--site-root must be https://HOST:PORT")
    work = Path(tempfile.mkdtemp(prefix="booklist-bench-"))
    procs = []
    results = {"site_root": args.site_root, "pages": args.pages, "books": args.books}
    try:
        log(f"generating the catalogue in {work}")
        site = catalogue.write_site(work / "site", args.site_root, args.pages, args.books,
                                    big_page=args.big_mib << 20)
        state = work / "nginx"
        state.mkdir()
        ca = make_tls(state, root.hostname)
        crawl = Crawl(work, args.booklist.resolve(), site, 1, args.pages, ca)
        extra = ""
        if "hostile" in only:
            ports = {f"{kind}-{proto}": free_port() for kind in ("big", "bomb")
                     for proto in ("h2", "h1")}
            hostile_roots = {key: f"https://{root.hostname}:{port}" for key, port in ports.items()}
            log(f"hostile: {args.big_pages} listing pages of {args.big_listing_mib} MiB, "
                f"{args.bomb_pages} pages of gzip bombs")
            big_sites = catalogue.write_hostile(
                work / "site", site, {p: hostile_roots[f"big-{p}"] for p in ("h2", "h1")},
                {p: hostile_roots[f"bomb-{p}"] for p in ("h2", "h1")},
                args.big_listing_mib << 20, args.big_pages, args.bomb_pages, BOMB_BYTES)
            extra = hostile_servers(state, work / "site", ports)

        if only & {"near", "memory", "parallel", "hostile", "store"}:
            nginx = Nginx(state, work / "site", root.port, extra)
            procs.append(nginx.proc)
            if "near" in only:
                log(f"near: {args.rounds} rounds of {len(crawl.urls)} requests each")
                results["near"] = compare(crawl, nginx, args.rounds, timeout=120)
            if "memory" in only:
                log(f"memory: a {args.big_mib} MiB download page")
                big = Crawl(work, args.booklist.resolve(), site, catalogue.BIG_PAGE,
                            catalogue.BIG_PAGE, ca)
                rss, wall = peak_rss(big, timeout=120)
                results["memory"] = {"page_bytes": args.big_mib << 20, "peak_rss": rss, "wall": wall}
            if "parallel" in only:
                log(f"parallel: -j 1 vs -j {PARALLEL_MAX}, {args.rounds} rounds, "
                    f"{args.memory_rounds} peak-RSS runs each")
                par = compare_jobs(crawl, nginx, args.rounds, timeout=120)
                par["memory"] = jobs_memory(crawl, args.memory_rounds, timeout=120)
                results["parallel"] = par
            if "store" in only:
                log(f"store: -j 1 with and without --db, {args.store_rounds} rounds")
                results["store"] = compare_store(crawl, nginx, args.store_rounds, timeout=120)
            if "hostile" in only:
                log(f"hostile: -j 1 vs -j {HOSTILE_JOBS}, {args.memory_rounds} runs each")
                results["hostile"] = hostile_runs(crawl, nginx, hostile_roots, big_sites,
                                                  args.big_pages, args.bomb_pages,
                                                  args.big_listing_mib, args.memory_rounds,
                                                  timeout=300)
            stop(nginx.proc)

        if only & {"far", "far-parallel"}:
            upstream = free_port()
            nginx = Nginx(state, work / "site", upstream)
            procs.append(nginx.proc)
            delays = [float(d) for d in args.far_delays.split(",")] if "far-parallel" in only else []
            if "far" in only and args.delay not in delays:
                delays.insert(0, args.delay)
            for delay in delays:
                relay = subprocess.Popen([PY, str(HERE / "delay_relay.py"), "--port", str(root.port),
                                          "--upstream-port", str(upstream), "--delay", str(delay)],
                                         stdin=subprocess.DEVNULL)
                procs.append(relay)
                if not wait_for_port(root.port, relay):
                    raise BenchError(f"the delay relay did not start on port {root.port}")
                if "far" in only and delay == args.delay:
                    log(f"far: {args.far_rounds} rounds through a {delay * 1000:g} ms each-way relay")
                    far = compare(crawl, nginx, args.far_rounds, timeout=300)
                    far["rtt"] = 2 * delay
                    far["floor"] = (far["requests"] + 3) * far["rtt"]
                    far["relay_rtt"] = relay_rtt(delay)
                    results["far"] = far
                if "far-parallel" in only and delay in delays[-len(args.far_delays.split(",")):]:
                    serial = delay == min(delays)
                    log(f"far-parallel: -j {PARALLEL_MAX} and -j {WIDE} vs curl --parallel"
                        f"{', -j 1' if serial else ''}, {args.far_rounds} rounds through a "
                        f"{delay * 1000:g} ms each-way relay")
                    far_par = compare_far(crawl, nginx, args.far_rounds, timeout=600,
                                          with_serial=serial)
                    far_par["rtt"] = 2 * delay
                    far_par["relay_rtt"] = relay_rtt(delay)
                    results.setdefault("far_parallel", []).append(far_par)
                stop(relay)
                procs.remove(relay)
            stop(nginx.proc)

        if "store" in only:
            store_state = work / "nginx-store"
            store_state.mkdir()
            for name in ("site.pem", "site.key"):
                shutil.copyfile(state / name, store_state / name)
            results["store_update"] = store_update(
                work, args.booklist.resolve(), args.site_root, crawl.env, store_state, procs,
                args.store_pages, args.books, args.store_added, args.delay, args.far_rounds,
                timeout=900)
    except (BenchError, subprocess.TimeoutExpired) as e:
        results["error"] = str(e)
        log(f"error: {e}")
    finally:
        for proc in reversed(procs):
            stop(proc)
        if args.keep:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    args.out.write_text(json.dumps(results, indent=1))
    return 1 if "error" in results else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
