"""Runs the booklist binary and plays the catalogue site it harvests.

The binary is built for one fixed site root (BOOKLIST_SITE_ROOT, e.g.
"https://books.example"). It reaches the fixture site the way a user behind
a proxy would: HTTPS_PROXY names a ConnectProxy that tunnels every CONNECT
to a local TLS FixtureServer holding a certificate for the site's host, and
SSL_CERT_FILE makes the test CA trusted.
"""

import dataclasses
import os
import pathlib
import re
import select
import signal
import subprocess
import time
import urllib.parse

import pytest

from .http_server import FixtureServer, Response
from .proxies import ConnectProxy

DEFAULT_SITE_ROOT = "https://books.example"
_PASSED_THROUGH = ("PATH", "HOME")


# The line that ends every command-line run but a quiet one, counted over
# the whole run: "42 records to out.txt from 20 pages in 1m05s, no
# failures; ...", the output named as given, quoted when it has a blank, or
# as "standard output".
SUMMARY = re.compile(rb"booklist: \d+ records? to (standard output|"
                     rb'"(?:[^"\\]|\\.)*"|[^ ]+) '
                     rb"from \d+ pages? in [0-9hms]+, "
                     rb"(\d+ new books?, )?(no failures|\d+ failures?)"
                     rb"(; [^\n]*)?\n")


@dataclasses.dataclass
class Result:
    stdout: bytes
    stderr: bytes
    returncode: int  # negative signal number when killed
    book_list: bytes | None  # BookList.txt after the run, None if absent
    timed_out: bool = False

    @property
    def summary(self):
        """The summary line that ends standard error (without "booklist: "
        and the line end, its time as "T"), or None when there is none."""
        lines = self.stderr.splitlines(keepends=True)
        if not lines or not SUMMARY.fullmatch(lines[-1]):
            return None
        text = lines[-1].decode()[len("booklist: "):-1]
        return re.sub(r" in [0-9hms]+, ", " in T, ", text, count=1)

    @property
    def messages(self):
        """Standard error without the summary line that ends it."""
        if self.summary is None:
            return self.stderr
        return self.stderr[:self.stderr.rstrip(b"\n").rfind(b"\n") + 1]


def booklist_bin():
    """Path of the binary under test; skips the test when it is not set."""
    path = os.environ.get("BOOKLIST_BIN")
    if not path:
        pytest.skip("BOOKLIST_BIN is not set: run through ctest, or export "
                    "BOOKLIST_BIN=<build dir>/booklist")
    if not os.access(path, os.X_OK):
        pytest.fail("BOOKLIST_BIN=%s is not an executable file" % path)
    return path


def clean_env(env=None):
    """The environment for a run: PATH, HOME, LANG=C.UTF-8 and sanitizer
    options only (no proxy, REQUEST_METHOD or SSL_CERT_* leaks in from the
    caller), updated with `env`; a None value removes a variable."""
    result = {k: v for k, v in os.environ.items()
              if k in _PASSED_THROUGH or k.endswith("SAN_OPTIONS")}
    result["LANG"] = "C.UTF-8"
    for key, value in (env or {}).items():
        if value is None:
            result.pop(key, None)
        else:
            result[key] = value
    return result


def run_booklist(stdin_bytes, env=None, cwd=None, timeout=60):
    """Runs the binary in `cwd` (required) with `stdin_bytes` as its whole
    input and clean_env(env) as its environment.

    On time-out the process is killed and the Result says timed_out.
    """
    if cwd is None:
        raise ValueError("run_booklist needs a working directory")
    return _run([], stdin_bytes, env, cwd, timeout)


def run_cli(args, cwd, env=None, timeout=60, stdin=b""):
    """Runs the binary with command-line `args` in `cwd`; like run_booklist,
    with `stdin` as its whole input (empty by default)."""
    return _run([str(a) for a in args], stdin, env, cwd, timeout)


def _run(args, stdin_bytes, env, cwd, timeout):
    if isinstance(stdin_bytes, str):
        stdin_bytes = stdin_bytes.encode()
    process = subprocess.Popen([booklist_bin()] + args, cwd=cwd,
                               env=clean_env(env), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    timed_out = False
    try:
        stdout, stderr = process.communicate(stdin_bytes, timeout=timeout)
    except subprocess.TimeoutExpired:
        # The whole group, so no child of the run keeps the pipes open.
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate(timeout=10)
        timed_out = True
    book_list = pathlib.Path(cwd, "BookList.txt")
    return Result(stdout, stderr, process.returncode,
                  book_list.read_bytes() if book_list.is_file() else None,
                  timed_out)


def read_terminal(controller, process, timeout):
    """What a pseudo-terminal whose other end `process` holds shows, until
    the process closes it or ends, or `timeout` seconds pass; closes
    `controller`."""
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([controller], [], [], 0.5)
        if ready:
            try:
                data = os.read(controller, 65536)
            except OSError:  # the terminal closed with the process
                break
            if not data:
                break
            shown += data
        elif process.poll() is not None:
            break
    os.close(controller)
    return shown


def site_root():
    return os.environ.get("BOOKLIST_SITE_ROOT", DEFAULT_SITE_ROOT)


def _bytes(text):
    return text.encode() if isinstance(text, str) else text


class Site:
    """The catalogue site behind a proxy, as the binary sees it.

    root, host, port: from BOOKLIST_SITE_ROOT. server: the FixtureServer
    (TLS for an https root) serving the pages; proxy: the ConnectProxy
    tunnelling there. reroute(host, port, server) sends the proxy's traffic
    for another host:port elsewhere (e.g. a plain server for http://).
    """

    def __init__(self, pki):
        self.root = site_root()
        url = urllib.parse.urlsplit(self.root)
        self.scheme = url.scheme
        self.host = url.hostname
        self.port = url.port or (443 if url.scheme == "https" else 80)
        tls = pki.leaf([self.host]) if url.scheme == "https" else None
        self.ca_file = pki.ca_file
        self.server = FixtureServer(tls=tls)
        self._routes = {}
        self.proxy = ConnectProxy(target=self._target)

    def env(self):
        """Variables that send the binary through the proxy to this site."""
        proxy = "HTTPS_PROXY" if self.scheme == "https" else "HTTP_PROXY"
        return {proxy: self.proxy.url(), "SSL_CERT_FILE": self.ca_file}

    def reroute(self, host, port, server):
        self._routes[(host, port)] = server.address

    def route(self, target, handler):
        self.server.route(target, handler)

    def listing(self, page, book_ids, extra=""):
        """Serves "/page/<page>" listing `book_ids` in the anchor form the
        program looks for; returns the page body."""
        lines = [b"<html><body>"]
        for book_id in book_ids:
            lines.append(b'<h2 class="greatwp-fp04-post-title"><a href="%s/%s'
                         b'.html" rel="bookmark">Book %s</a></h2>' %
                         (self.root.encode(), _bytes(str(book_id)),
                          _bytes(str(book_id))))
        lines += [_bytes(extra), b"</body></html>\n"]
        body = b"\n".join(lines)
        self.route("/page/%s" % page, self.page(body))
        return body

    def download(self, book_id, titles=(), links=(), codes=(), marker=False,
                 extra=""):
        """Serves the download page of `book_id` with a title anchor per
        title, a cloud-disk button per link, an extraction code line per
        code, and the marker text when `marker`; returns the page body.
        Texts may be str or bytes (for bytes that are not UTF-8)."""
        lines = [b"<html><body>"]
        for title in titles:
            lines.append(b'<h2><a href="%s/%s.html">\xe3\x80\x8a%s</a></h2>' %
                         (self.root.encode(), _bytes(str(book_id)),
                          _bytes(title)))
        for link in links:
            lines.append(b'<a class="ordown-button" href="%s" target="_blank">'
                         b'%s</a>' % (_bytes(link), "城通网盘".encode()))
        for code in codes:
            lines.append("<strong>提取秘钥： </strong>".encode() + _bytes(code)
                         + b"   </br>")
        if marker:
            lines.append("<p>百度云盘</p>".encode())
        lines += [_bytes(extra), b"</body></html>\n"]
        body = b"\n".join(lines)
        self.route(self.download_path(book_id), self.page(body))
        return body

    @staticmethod
    def download_path(book_id):
        return "/wp-content/plugins/ordown/down.php?id=%s" % book_id

    @staticmethod
    def page(body, **kwargs):
        """A Response carrying an HTML page."""
        return Response(body=body, headers=[
            ("Content-Type", "text/html; charset=UTF-8")], **kwargs)

    def requested_paths(self):
        """Request targets the site received, in order."""
        return [request.target for request in self.server.requests]

    def close(self):
        self.proxy.close()
        self.server.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _target(self, host, port):
        return self._routes.get((host, port), self.server.address)


class DirectSite(Site):
    """The catalogue site on a loopback port of its own, reached directly:
    the command line's --site names it (root: "https://127.0.0.1:<port>",
    or http with tls=False)."""

    def __init__(self, pki, tls=True):
        self.ca_file = pki.ca_file
        self.server = FixtureServer(
            tls=pki.leaf(["127.0.0.1"]) if tls else None)
        self.root = self.server.url()
        url = urllib.parse.urlsplit(self.root)
        self.scheme, self.host, self.port = url.scheme, url.hostname, url.port
        self._routes = {}
        self.proxy = None

    def env(self):
        return {"SSL_CERT_FILE": self.ca_file}

    def close(self):
        self.server.close()


class CataloguePages(Site):
    """The pages a Site would serve for `root`, kept in `routes` (target ->
    Response) for a server of another kind to serve."""

    def __init__(self, root):
        self.root = root
        self.routes = {}

    def route(self, target, handler):
        self.routes[target] = handler

    def close(self):
        pass
