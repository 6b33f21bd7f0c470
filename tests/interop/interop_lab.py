"""The lab of the interop matrix: the real servers and proxies of one test
session, the catalogue they serve and the names the cells use.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

TESTS = pathlib.Path(__file__).resolve().parents[1]
if str(TESTS) not in sys.path:
    sys.path.insert(0, str(TESTS))

from support.pki import Pki  # noqa: E402

import daemons  # noqa: E402

SOURCE = TESTS.parent
SITE_NAME = "books.example"
# Every proxy resolves the site's name with a hosts file of its own.
HOSTS = "127.0.0.1 %s\n" % SITE_NAME


def full_matrix(config):
    """Whether this run takes every cell: BOOKLIST_INTEROP=full in the
    environment or --interop-full on the pytest command line."""
    return config.getoption("--interop-full") or os.environ.get("BOOKLIST_INTEROP") == "full"


class Lab:
    """The servers and proxies of one test session, in one directory that
    their users may enter, all stopped by close().

    server(cls, root_for_port, ...) starts a web server and stops the one
    before, so one runs at a time; proxy(name) starts a proxy of PROXIES
    once and keeps it.
    """

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="booklist-interop-"))
        # apache2 and squid run as their own users and must reach their files.
        os.chmod(self.dir, 0o755)
        self.pki = Pki(self.dir / "pki")
        self.tls = self.pki.leaf([SITE_NAME, "127.0.0.1"])
        self.ca_file = self.pki.ca_file
        # A CONNECT to the site's port-less name goes to the current server.
        self.port_map = self.dir / "port-map"
        self.port_map.write_text("")
        self._server = None
        self._proxies = {}
        self._sites = {}

    def site(self, root):
        """The demo catalogue generated for `root`, in a directory of its own."""
        if root not in self._sites:
            out = self.dir / "sites" / str(len(self._sites))
            subprocess.run([sys.executable, str(SOURCE / "demo" / "generate_site.py"),
                            "--site-root", root, "--out", str(out)],
                           check=True, capture_output=True, timeout=60)
            self._sites[root] = out
        return self._sites[root]

    def server(self, cls, root_for_port, https, **options):
        """Starts `cls` serving the catalogue of root_for_port(port), over
        TLS with the lab's certificate when `https`."""
        self.stop_server()
        server = cls(self.dir, lambda port: self.site(root_for_port(port)),
                     tls=self.tls if https else None, **options)
        self._server = server.start()
        self.port_map.write_text("%s:443 %s:%d\n" % (SITE_NAME, SITE_NAME, server.port))
        return server

    def stop_server(self):
        server, self._server = self._server, None
        if server:
            server.stop()

    def proxy(self, name):
        """The proxy `name`, started again when it ended since the last cell
        (the tails of its logs go to standard error)."""
        proxy = self._proxies.get(name)
        if proxy is not None and not proxy.running():
            sys.stderr.write(proxy.failure("ended between cells") + "\n")
            proxy.stop()
            proxy = None
        if proxy is None:
            cls, options = PROXIES[name]
            proxy = self._proxies[name] = cls(self.dir, HOSTS, **options(self)).start()
        return proxy

    def close(self):
        self.stop_server()
        for proxy in self._proxies.values():
            proxy.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


CREDENTIALS = ("reader", "s3cret-pass")

# The proxies of the matrix: name -> (class, options from the lab).
PROXIES = {
    "squid": (daemons.Squid, lambda lab: {"port_map": lab.port_map}),
    "squid-tls": (daemons.Squid, lambda lab: {"tls": lab.tls, "port_map": lab.port_map}),
    "tinyproxy": (daemons.Tinyproxy, lambda lab: {"credentials": CREDENTIALS}),
    "dante": (daemons.Dante, lambda lab: {}),
    "microsocks": (daemons.Microsocks, lambda lab: {"credentials": CREDENTIALS}),
}
