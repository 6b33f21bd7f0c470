"""The program against real servers and proxies from Debian.

Each cell serves the demo catalogue with one web server setup (server,
TLS with HTTP/2 or HTTP/1.1 only, or plain HTTP; gzip on or off) and
reaches it one way: directly, or through squid (CONNECT for https sites,
plain forwarding for http ones), squid's TLS port (an HTTPS proxy),
tinyproxy with Basic credentials, dante (SOCKS5, names looked up by the
proxy) or microsocks (SOCKS5 with a user and password). Only the proxy can
resolve the site's name; a direct cell names the loopback address.

The harvest of pages 1 to 3 must give the kept output of demo/expected
byte for byte, with the cell's site root in place of the default one:

  command line  booklist --site ROOT -o FILE [--parallel 4] 1 3: the
                records of expected/cli and its standard error (the
                catalogue's missing download page fails its book, so the
                status is 1) followed by the run's summary line, one
                request at a time and four in flight;
  dialogue      for https cells through squid, which maps the built-in
                root's port 443 to the server's: the records and the
                console bytes of the dialogue, nothing on stderr.
"""

import dataclasses
import os
import subprocess

import pytest

import daemons
from interop_lab import PROXIES, SITE_NAME, SOURCE, full_matrix
from support.booklist import Result, booklist_bin, clean_env, run_booklist

EXPECTED = SOURCE / "demo" / "expected"
# The site root the kept expectation was made for.
EXPECTED_ROOT = "https://books.example"
RUN_LIMIT = 120
# The summary that ends the command line's standard error, its time as "T"
# and its output's path as "%s".
EXPECTED_SUMMARY = ("27 records to %s from 3 pages in T, 1 failure; download pages that failed: "
                    "4106; books skipped after them: 4102, 4100")

# Web server setups: class, options, transports, gzip settings.
TRANSPORTS = {
    "https-h2": {"https": True, "http2": True},
    "https-h1": {"https": True, "http2": False},
    "http": {"https": False, "http2": False},
}
ALL_TRANSPORTS = list(TRANSPORTS)
SETUPS = {
    "nginx": (daemons.Nginx, {}, ALL_TRANSPORTS, (True, False)),
    "nginx-redirects": (daemons.Nginx, {"redirects": True}, ALL_TRANSPORTS, (True,)),
    # Former bug: the client capped TLS at 1.2, and a TLS 1.3-only server
    # answered its handshake with a protocol_version alert, on every route.
    "nginx-tls13-only": (daemons.Nginx, {"tls13_only": True}, ["https-h2", "https-h1"], (True,)),
    "apache2": (daemons.Apache, {}, ALL_TRANSPORTS, (True, False)),
    "apache2-no-keepalive": (daemons.Apache, {"keepalive": False}, ALL_TRANSPORTS, (True,)),
    "apache2-early-hints": (daemons.Apache, {"early_hints": True}, ["https-h2"], (True,)),
    "caddy": (daemons.Caddy, {}, ALL_TRANSPORTS, (True, False)),
    "lighttpd": (daemons.Lighttpd, {}, ALL_TRANSPORTS, (True, False)),
}
ROUTES = ["direct", "squid", "squid-tls", "tinyproxy", "dante", "microsocks"]


@dataclasses.dataclass(frozen=True)
class Cell:
    setup: str
    transport: str
    gzip: bool
    route: str

    @property
    def https(self):
        return TRANSPORTS[self.transport]["https"]

    def __str__(self):
        return "%s-%s-%s-%s" % (self.setup, self.transport, "gzip" if self.gzip else "identity",
                                self.route)


def all_cells():
    """Every cell, and the representative subset: each server setup once,
    its route turning through the list and moving two further on at each
    round of it, so that every route meets several servers and each of
    the three transports."""
    cells, subset = [], set()
    setups = [(name, transport, gzip) for name, (_, _, transports, gzips) in SETUPS.items()
              for transport in transports for gzip in gzips]
    for index, (name, transport, gzip) in enumerate(setups):
        for route in ROUTES:
            cells.append(Cell(name, transport, gzip, route))
        turn = index + 2 * (index // len(ROUTES))
        subset.add(Cell(name, transport, gzip, ROUTES[turn % len(ROUTES)]))
    return cells, subset


CELLS, SUBSET = all_cells()


def pytest_generate_tests(metafunc):
    if "cell" in metafunc.fixturenames:
        chosen = CELLS if full_matrix(metafunc.config) else [c for c in CELLS if c in SUBSET]
        metafunc.parametrize("cell", chosen, ids=str)


def expected(name, root):
    return (EXPECTED / name).read_bytes().replace(EXPECTED_ROOT.encode(), root.encode())


def built_in_root():
    return os.environ.get("BOOKLIST_SITE_ROOT", EXPECTED_ROOT)


def skip_unless_available(*classes):
    for cls in classes:
        found, why = cls.available()
        if not found:
            pytest.skip(why)


def route_env(lab, cell, root):
    env = {"SSL_CERT_FILE": lab.ca_file}
    if cell.route != "direct":
        variable = "HTTPS_PROXY" if root.startswith("https:") else "HTTP_PROXY"
        env[variable] = lab.proxy(cell.route).url()
    return env


def test_cell(cell, lab, tmp_path):
    cls, options, _, _ = SETUPS[cell.setup]
    skip_unless_available(cls, *([PROXIES[cell.route][0]] if cell.route != "direct" else []))
    # Through a proxy the site goes by its name, which only the proxy
    # resolves; directly by the loopback address.
    host = "127.0.0.1" if cell.route == "direct" else SITE_NAME
    scheme = "https" if cell.https else "http"
    dialogue = (cell.https and cell.route in ("squid", "squid-tls")
                and built_in_root() == "https://" + SITE_NAME)
    if dialogue:
        # squid sends the built-in root's port 443 to the server's port.
        lab.server(cls, lambda port: built_in_root(), gzip=cell.gzip,
                   **TRANSPORTS[cell.transport], **options)
        check_dialogue(built_in_root(), route_env(lab, cell, built_in_root()), tmp_path / "dialogue")
    server = lab.server(cls, lambda port: "%s://%s:%d" % (scheme, host, port), gzip=cell.gzip,
                        **TRANSPORTS[cell.transport], **options)
    root = "%s://%s:%d" % (scheme, host, server.port)
    check_command_line(root, route_env(lab, cell, root), tmp_path)


def check_command_line(root, env, tmp_path):
    # One request at a time, then several in flight: over HTTP/2 streams of
    # one connection, or over HTTP/1.1 connections side by side (and
    # tunnels side by side through a proxy). The output is the same.
    for parallel in ("1", "4"):
        records = tmp_path / ("records-j%s.txt" % parallel)
        done = subprocess.run([booklist_bin(), "--site", root, "-o", str(records),
                               "--parallel", parallel, "1", "3"],
                              cwd=tmp_path, env=clean_env(env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_LIMIT)
        result = Result(done.stdout, done.stderr, done.returncode, None)
        assert (parallel, done.returncode, result.messages.decode(errors="replace"),
                result.summary) == \
            (parallel, 8, expected("cli/stderr.txt", root).decode(), EXPECTED_SUMMARY % records)
        assert records.read_bytes() == expected("cli/BookList.txt", root), "--parallel " + parallel


def check_dialogue(root, env, tmp_path):
    tmp_path.mkdir()
    result = run_booklist(b"1\n3\n", env=env, cwd=tmp_path, timeout=RUN_LIMIT)
    assert not result.timed_out
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == expected("console.txt", root)
    assert result.book_list == expected("BookList.txt", root)
