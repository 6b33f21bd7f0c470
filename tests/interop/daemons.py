"""Real web servers and proxies from Debian, each a child process of the
test on a free 127.0.0.1 port, with its configuration, logs, pid and cache
files in a directory of its own.

    with Nginx(workdir, docroot, tls=(cert, key)) as server:
        ... fetch "https://127.0.0.1:%d/page/1" % server.port ...
    with Squid(workdir, "127.0.0.1 books.example\n") as proxy:
        ... HTTPS_PROXY=proxy.url() ...

Every daemon runs in the foreground under the test, in a session of its own
so that stop() reaches its workers too; start() waits a bounded time for
its port and raises DaemonError with the tail of its logs when it does not
come up. Daemons that insist on dropping root privileges run as their
Debian user, so their directory is handed to that user.

The site layout every server maps: /page/N is page/N.html, the download
plugin's /wp-content/plugins/ordown/down.php?id=N is dl/N.html, any other
path is the file of that name; a missing file is a 404.
"""

import ctypes
import functools
import os
import pathlib
import pwd
import shutil
import signal
import socket
import subprocess
import time

START_LIMIT = 20  # seconds a daemon may take to accept connections
STOP_LIMIT = 10  # seconds between SIGTERM and SIGKILL
PORT_TRIES = 3  # another program may take a free port before the daemon binds it

# Users the daemons run as when the tests run as root. apache2 refuses to
# serve as root and squid drops to its own user anyway.
APACHE_USER = "www-data"
SQUID_USER = "proxy"


class DaemonError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program(name):
    """Absolute path of a program in PATH or the sbin directories, or None."""
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def private_hosts_command(hosts_file, command):
    """`command` run in a mount namespace of its own in which `hosts_file`
    stands for /etc/hosts: a daemon that looks names up with the system
    resolver finds the test site's name there, and nothing else on the
    machine sees it. Needs root (or CAP_SYS_ADMIN) and unshare(1)."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts_file),
            *command]


@functools.lru_cache(maxsize=None)
def private_hosts_available():
    """Whether private_hosts_command works here; the reason when not."""
    if os.geteuid() != 0:
        return False, "a private /etc/hosts needs root"
    if program("unshare") is None:
        return False, "unshare(1) is missing"
    done = subprocess.run(private_hosts_command("/etc/hosts", ["true"]),
                          capture_output=True, timeout=10)
    if done.returncode != 0:
        return False, "unshare --mount fails: %s" % done.stderr.decode(errors="replace").strip()
    return True, ""


def _die_with_parent():
    # A daemon outlives a test that is killed outright (a CTest time-out)
    # unless the kernel ends it then: SIGTERM lets it stop its workers too.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def hand_over(path, user):
    """Gives `path` and everything below it to `user` (a no-op unless root)."""
    if os.geteuid() != 0 or user is None:
        return
    entry = pwd.getpwnam(user)
    for root, dirs, files in os.walk(path):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, entry.pw_uid, entry.pw_gid)


class Daemon:
    """One server or proxy process. Subclasses set `name` and `program` and
    write their configuration in configure(); command() is the command line.

    dir: the daemon's own directory; port: its listening port once started.
    """

    name = "daemon"
    program = None
    user = None  # run as this user when the tests run as root
    settle = 0.0  # seconds it must outlive its first accepted connection

    def __init__(self, workdir):
        self.dir = pathlib.Path(workdir) / self.name
        self.port = None
        self.process = None

    # -- to be provided by subclasses
    def prepare(self):
        """Runs once the port is chosen, before configure()."""

    def configure(self):
        raise NotImplementedError

    def command(self):
        raise NotImplementedError

    def environment(self):
        return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}

    def logs(self):
        """Files worth showing when the daemon fails."""
        return sorted(self.dir.glob("*.log"))

    # -- life cycle
    @classmethod
    def available(cls):
        """Whether the daemon's program is installed; the reason when not."""
        if program(cls.program) is None:
            return False, "%s is not installed" % cls.program
        return True, ""

    def start(self):
        last_error = None
        for _ in range(PORT_TRIES):
            if self.dir.exists():
                shutil.rmtree(self.dir)
            self.dir.mkdir(parents=True)
            self.port = free_port()
            self.prepare()
            self.configure()
            run_as = self.user if os.geteuid() == 0 else None
            hand_over(self.dir, run_as)
            stdout = open(self.dir / "console.log", "wb")
            try:
                self.process = subprocess.Popen(
                    self.command(), cwd=self.dir, env=self.environment(),
                    stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.STDOUT,
                    start_new_session=True, preexec_fn=_die_with_parent, user=run_as,
                    group=pwd.getpwnam(run_as).pw_gid if run_as else None,
                    extra_groups=[] if run_as else None)
            finally:
                stdout.close()
            if self._wait_for_port():
                # One that ends as soon as it has started is started again
                # (a squid did once: its port refused the first cell).
                time.sleep(self.settle)
                if self.running():
                    return self
                last_error = self.failure("ended right after it started")
                self.stop()
                continue
            last_error = self.failure("did not accept connections on port %d" % self.port)
            self.stop()
            if "already in use" not in last_error.lower():
                break
        raise DaemonError(last_error)

    def running(self):
        """Whether the daemon still runs and accepts connections."""
        if self.process is None or self.process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def _wait_for_port(self):
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if self.running():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def failure(self, what):
        """A message naming the daemon, `what` went wrong and its logs' tails."""
        parts = ["%s %s" % (self.name, what)]
        if self.process is not None and self.process.poll() is not None:
            parts[0] += " (it ended with status %d)" % self.process.returncode
        for log in self.logs():
            text = log.read_text(errors="replace")[-2000:]
            if text.strip():
                parts.append("--- %s\n%s" % (log.name, text))
        return "\n".join(parts)

    def stop(self):
        process, self.process = self.process, None
        if process is None:
            return
        if process.poll() is None:
            self._signal(process, signal.SIGTERM)
            try:
                process.wait(timeout=STOP_LIMIT)
            except subprocess.TimeoutExpired:
                pass
        # Workers the main process left behind go with their session.
        self._signal(process, signal.SIGKILL)
        try:
            process.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            pass

    @staticmethod
    def _signal(process, sig):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def write(self, name, text):
        path = self.dir / name
        path.write_text(text)
        return path

    def copy_tls(self, tls):
        """Copies (cert, key) into the daemon's directory, which its user may
        read; returns the copies' paths."""
        cert, key = tls
        shutil.copyfile(cert, self.dir / "cert.pem")
        shutil.copyfile(key, self.dir / "key.pem")
        os.chmod(self.dir / "key.pem", 0o600)
        return self.dir / "cert.pem", self.dir / "key.pem"


# ---------------------------------------------------------------------------
# Web servers


class WebServer(Daemon):
    """A web server serving the catalogue in `docroot`: a directory, or a
    callable that makes one for the server's port (the catalogue's links
    name the site root, port included).

    tls: (cert, key) for HTTPS, None for plain HTTP. http2: offer HTTP/2
    (ALPN h2) over TLS; without it the server speaks HTTP/1.1 only. gzip:
    compress HTML for a client that accepts it. keepalive: keep connections
    open between requests. tls13_only: refuse anything older than TLS 1.3.
    early_hints: answer with a 103 before each page (where the server can).
    redirects: send each page through a redirect first (where the server
    can): a listing page with a relative Location, a download page with an
    absolute one.
    """

    def __init__(self, workdir, docroot, tls=None, http2=True, gzip=True,
                 keepalive=True, tls13_only=False, early_hints=False, redirects=False):
        super().__init__(workdir)
        self._docroot = docroot
        self.docroot = None
        self.tls = tls
        self.http2 = http2 and tls is not None
        self.gzip = gzip
        self.keepalive = keepalive
        self.tls13_only = tls13_only
        self.early_hints = early_hints
        self.redirects = redirects

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    def prepare(self):
        docroot = self._docroot(self.port) if callable(self._docroot) else self._docroot
        self.docroot = pathlib.Path(docroot)


class Nginx(WebServer):
    name = "nginx"
    program = "nginx"

    def configure(self):
        (self.dir / "tmp").mkdir()
        d = self.dir
        listen = "listen 127.0.0.1:%d%s;" % (self.port, " ssl" if self.tls else "")
        tls = ""
        if self.tls:
            cert, key = self.copy_tls(self.tls)
            tls = ("ssl_certificate %s;\nssl_certificate_key %s;\nssl_protocols %s;\n"
                   % (cert, key, "TLSv1.3" if self.tls13_only else "TLSv1.2 TLSv1.3"))
            if self.http2:
                # nginx 1.22 turns HTTP/2 on in the listen line.
                listen = listen[:-1] + " http2;"
        self.write("nginx.conf", f"""
{"user root root;" if os.geteuid() == 0 else ""}
daemon off;
master_process on;
worker_processes 1;
pid {d}/nginx.pid;
lock_file {d}/nginx.lock;
error_log {d}/error.log warn;
events {{ worker_connections 64; }}
http {{
    types {{ text/html html; text/css css; }}
    default_type application/octet-stream;
    access_log {d}/access.log;
    client_body_temp_path {d}/tmp/body;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    server_tokens off;
    keepalive_timeout {"65s" if self.keepalive else "0"};
    gzip {"on" if self.gzip else "off"};
    gzip_min_length 256;
    map $arg_id $download_page {{
        "~^[0-9]+$" /dl/$arg_id.html;
        default /dl/-.html;
    }}
    server {{
        {listen}
        {tls}
        root {self.docroot};
        {self._locations()}
    }}
}}
""")

    def _locations(self):
        if not self.redirects:
            return """
        location ~ ^/page/([0-9]+)/?$ { try_files /page/$1.html =404; }
        location = /wp-content/plugins/ordown/down.php { try_files $download_page =404; }
        location / { try_files $uri =404; }"""
        # /page/1 -> "Location: /page/1/"; the download plugin ->
        # "Location: https://books.example:PORT/dl/ID.html", the host as asked.
        return """
        absolute_redirect off;
        location ~ ^/page/([0-9]+)$ { return 301 /page/$1/; }
        location ~ ^/page/([0-9]+)/$ { try_files /page/$1.html =404; }
        location = /wp-content/plugins/ordown/down.php { return 302 $scheme://$http_host$download_page; }
        location / { try_files $uri =404; }"""

    def command(self):
        return [program("nginx"), "-p", str(self.dir), "-c", str(self.dir / "nginx.conf"),
                "-e", str(self.dir / "error.log")]


class Apache(WebServer):
    """apache2 with mod_http2, mod_ssl, mod_rewrite and mod_deflate."""

    name = "apache2"
    program = "apache2"
    user = APACHE_USER
    MODULES = ["mpm_event", "authz_core", "mime", "rewrite", "filter", "deflate", "ssl",
               "socache_shmcb", "http2"]

    def configure(self):
        d = self.dir
        modules = "\n".join("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so" % (m, m)
                            for m in self.MODULES)
        tls = ""
        if self.tls:
            cert, key = self.copy_tls(self.tls)
            tls = f"""SSLEngine on
SSLCertificateFile {cert}
SSLCertificateKeyFile {key}
SSLProtocol {"TLSv1.3" if self.tls13_only else "-all +TLSv1.2 +TLSv1.3"}
SSLSessionCache shmcb:{d}/ssl_scache(512000)"""
        hints = ""
        if self.early_hints:
            # mod_http2 announces a pushed resource ahead in a 103 response.
            hints = """H2EarlyHints on
H2Push on
H2PushResource add /wp-content/themes/greatwp/style.css"""
        self.write("apache2.conf", f"""
ServerRoot {d}
ServerName books.example
Listen 127.0.0.1:{self.port}
{modules}
DefaultRuntimeDir {d}
PidFile {d}/apache2.pid
Mutex file:{d} default
ErrorLog {d}/error.log
LogLevel warn
TypesConfig /etc/mime.types
AddDefaultCharset off
KeepAlive {"On" if self.keepalive else "Off"}
Protocols {"h2 http/1.1" if self.http2 else "http/1.1"}
StartServers 1
ServerLimit 1
ThreadsPerChild 16
MaxRequestWorkers 16
DocumentRoot {self.docroot}
<Directory />
    Require all granted
    AllowOverride None
</Directory>
{tls}
{hints}
{"AddOutputFilterByType DEFLATE text/html" if self.gzip else ""}
RewriteEngine On
RewriteRule ^/page/([0-9]+)/?$ /page/$1.html [L]
RewriteCond %{{QUERY_STRING}} ^id=([0-9]+)$
RewriteRule ^/wp-content/plugins/ordown/down\\.php$ /dl/%1.html [L]
""")

    def command(self):
        return [program("apache2"), "-d", str(self.dir), "-f", str(self.dir / "apache2.conf"),
                "-DFOREGROUND"]

    def environment(self):
        # apache2 reads its run-time directories from these (apache2ctl sets them).
        env = super().environment()
        env.update(APACHE_RUN_DIR=str(self.dir), APACHE_LOCK_DIR=str(self.dir),
                   APACHE_LOG_DIR=str(self.dir), APACHE_PID_FILE=str(self.dir / "apache2.pid"))
        return env


class Caddy(WebServer):
    name = "caddy"
    program = "caddy"

    def configure(self):
        (self.dir / "data").mkdir()
        (self.dir / "config").mkdir()
        tls = ""
        if self.tls:
            cert, key = self.copy_tls(self.tls)
            tls = "tls %s %s {\n protocols %s\n}" % (
                cert, key, "tls1.3 tls1.3" if self.tls13_only else "tls1.2 tls1.3")
        protocols = "h1 h2" if self.http2 else "h1"
        self.write("Caddyfile", f"""{{
    admin off
    auto_https off
    storage file_system {self.dir}/data
    default_sni books.example
    servers {{
        protocols {protocols}
    }}
    log {{
        output file {self.dir}/error.log
        level WARN
    }}
}}
{self.scheme}://:{self.port} {{
    bind 127.0.0.1
    {tls}
    root * {self.docroot}
    {"encode gzip" if self.gzip else ""}
    @page path_regexp page ^/page/([0-9]+)/?$
    rewrite @page /page/{{re.page.1}}.html
    @download {{
        path /wp-content/plugins/ordown/down.php
        query id=*
    }}
    rewrite @download /dl/{{query.id}}.html
    file_server
}}
""")

    def command(self):
        return [program("caddy"), "run", "--adapter", "caddyfile",
                "--config", str(self.dir / "Caddyfile")]

    def environment(self):
        env = super().environment()
        env.update(HOME=str(self.dir), XDG_DATA_HOME=str(self.dir / "data"),
                   XDG_CONFIG_HOME=str(self.dir / "config"))
        return env


class Lighttpd(WebServer):
    name = "lighttpd"
    program = "lighttpd"

    def configure(self):
        modules = ["mod_rewrite"]
        tls = ""
        if self.tls:
            modules.append("mod_openssl")
            cert, key = self.copy_tls(self.tls)
            tls = f"""ssl.engine = "enable"
ssl.pemfile = "{cert}"
ssl.privkey = "{key}"
ssl.openssl.ssl-conf-cmd = ("MinProtocol" => "{"TLSv1.3" if self.tls13_only else "TLSv1.2"}")"""
        gzip = ""
        if self.gzip:
            modules.append("mod_deflate")
            gzip = """deflate.mimetypes = ("text/html")
deflate.allowed-encodings = ("gzip")"""
        self.write("lighttpd.conf", f"""
server.modules = ({", ".join('"%s"' % m for m in modules)})
server.document-root = "{self.docroot}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.dir}/error.log"
server.feature-flags = ("server.h2proto" => "{"enable" if self.http2 else "disable"}")
server.max-keep-alive-requests = {100 if self.keepalive else 0}
mimetype.assign = (".html" => "text/html; charset=utf-8", ".css" => "text/css")
url.rewrite-once = (
    "^/page/([0-9]+)/?$" => "/page/$1.html",
    "^/wp-content/plugins/ordown/down\\.php\\?id=([0-9]+)$" => "/dl/$1.html",
)
{tls}
{gzip}
""")

    def command(self):
        return [program("lighttpd"), "-D", "-f", str(self.dir / "lighttpd.conf")]


SERVERS = {cls.name: cls for cls in (Nginx, Apache, Caddy, Lighttpd)}


# ---------------------------------------------------------------------------
# Proxies. Each finds the site's name only in a hosts file of its own.


class Proxy(Daemon):
    """A forward proxy. hosts: text of the hosts file it resolves names
    with; credentials: (user, password) it demands, or None."""

    scheme = "http"
    settle = 0.3  # a proxy serves many cells: one that dies early is seen

    def __init__(self, workdir, hosts, credentials=None, tls=None):
        super().__init__(workdir)
        self.hosts = hosts
        self.credentials = credentials
        self.tls = tls

    def url(self):
        """The proxy's address as HTTPS_PROXY takes it, credentials included."""
        auth = "%s:%s@" % self.credentials if self.credentials else ""
        return "%s://%s127.0.0.1:%d" % (self.scheme, auth, self.port)


class Squid(Proxy):
    """squid as an HTTP proxy (CONNECT and plain forwarding), or with tls as
    an HTTPS proxy, configured by demo/squid.conf.in as the demo's squid is.
    port_map: a file of "host:port host:port" lines; a CONNECT to the first
    goes to the second (for a client whose site root names no port while the
    test site listens on a free one)."""

    name = "squid"
    program = "squid"
    user = SQUID_USER

    def __init__(self, workdir, hosts, tls=None, port_map=None):
        super().__init__(workdir, hosts, tls=tls)
        self.port_map = port_map
        if tls:
            self.scheme = "https"
            self.name = "squid-tls"
            self.dir = self.dir.parent / self.name

    def configure(self):
        self.write("hosts", self.hosts)
        shutil.copyfile(DEMO / "squid_port_map.py", self.dir / "squid_port_map.py")
        if self.tls:
            cert, key = self.copy_tls(self.tls)
            listen = "https_port 127.0.0.1:%d tls-cert=%s tls-key=%s" % (self.port, cert, key)
        else:
            listen = "http_port 127.0.0.1:%d" % self.port
        conf = (DEMO / "squid.conf.in").read_text()
        for key, value in {"LISTEN": listen, "DIR": str(self.dir),
                           "PORT_MAP": str(self.port_map or self.dir / "port-map")}.items():
            conf = conf.replace("@%s@" % key, value)
        self.write("squid.conf", conf)

    def command(self):
        # The service name prefixes squid's shared memory segments, which
        # would clash with another squid's on the machine.
        return [program("squid"), "-N", "-n", "booklist%d" % self.port,
                "-f", str(self.dir / "squid.conf")]


DEMO = pathlib.Path(__file__).resolve().parents[2] / "demo"


class Tinyproxy(Proxy):
    name = "tinyproxy"
    program = "tinyproxy"

    def configure(self):
        self.write("hosts", self.hosts)
        auth = "BasicAuth %s %s" % self.credentials if self.credentials else ""
        self.write("tinyproxy.conf", f"""
{"User root" if os.geteuid() == 0 else ""}
{"Group root" if os.geteuid() == 0 else ""}
Port {self.port}
Listen 127.0.0.1
Timeout 60
LogFile "{self.dir}/tinyproxy.log"
LogLevel Info
PidFile "{self.dir}/tinyproxy.pid"
MaxClients 16
DisableViaHeader Yes
{auth}
""")

    def command(self):
        return private_hosts_command(self.dir / "hosts", [
            program("tinyproxy"), "-d", "-c", str(self.dir / "tinyproxy.conf")])

    @classmethod
    def available(cls):
        found, why = super().available()
        return private_hosts_available() if found else (found, why)


class Dante(Proxy):
    """danted as a SOCKS5 proxy that looks the site's name up itself."""

    name = "dante"
    program = "danted"
    scheme = "socks5h"

    def configure(self):
        self.write("hosts", self.hosts)
        self.write("danted.conf", f"""
logoutput: {self.dir}/danted.log
errorlog: {self.dir}/error.log
internal: 127.0.0.1 port = {self.port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: root
client pass {{
    from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks pass {{
    from: 127.0.0.0/8 to: 0.0.0.0/0
    command: connect
}}
""")

    def command(self):
        return private_hosts_command(self.dir / "hosts", [
            program("danted"), "-f", str(self.dir / "danted.conf"),
            "-p", str(self.dir / "danted.pid"), "-N", "1"])

    @classmethod
    def available(cls):
        found, why = super().available()
        return private_hosts_available() if found else (found, why)


class Microsocks(Proxy):
    """microsocks: a SOCKS5 proxy with a user name and password."""

    name = "microsocks"
    program = "microsocks"
    scheme = "socks5h"

    def configure(self):
        self.write("hosts", self.hosts)

    def command(self):
        auth = ["-u", self.credentials[0], "-P", self.credentials[1]] if self.credentials else []
        return private_hosts_command(self.dir / "hosts", [
            program("microsocks"), "-i", "127.0.0.1", "-p", str(self.port), *auth])

    @classmethod
    def available(cls):
        found, why = super().available()
        return private_hosts_available() if found else (found, why)
