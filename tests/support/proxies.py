"""An HTTP(S) forward proxy and a SOCKS5 proxy that send every tunnel to a
fixture server, whatever host the client named.

    proxy = ConnectProxy(target=server)          # or (host, port), or a callable
    env = {"HTTPS_PROXY": proxy.url()}
    ... client fetches https://books.example/page/1 ...
    assert proxy.log[0]["target"] == "books.example:443"

`target` is where a tunnel really goes: an object with .address (a server
of this package), a (host, port) pair, a callable(host, port) -> (host,
port), or None for the host and port the client asked for.
"""

import base64
import ipaddress
import select
import ssl
import urllib.parse

from .http_server import (POLL, TcpServer, find_header, parse_head, read_head)

_HOP_HEADERS = ("connection", "keep-alive", "proxy-authorization",
                "proxy-connection")


def _map(target, host, port):
    if target is None:
        return host, port
    if callable(target):
        return target(host, port)
    return getattr(target, "address", target)


def _relay(a, b, closed):
    """Copies bytes both ways until either side closes (or the proxy does)."""
    while not closed.is_set():
        # Bytes already decrypted inside an SSL object never show in select.
        ready = [s for s in (a, b) if isinstance(s, ssl.SSLSocket) and s.pending()]
        if not ready:
            ready, _, _ = select.select([a, b], [], [], POLL)
        for sock in ready:
            data = sock.recv(65536)
            if not data:
                return
            (b if sock is a else a).sendall(data)


class ConnectProxy(TcpServer):
    """An HTTP proxy: CONNECT tunnels and absolute-form requests.

    auth: (user, password) required as Proxy-Authorization Basic, else 407
    with Proxy-Authenticate: Basic; refuse: answer every request with 403;
    tls: (cert, key) to speak TLS to the client first (an HTTPS proxy);
    tls_versions: (minimum, maximum) TLS versions it accepts, as for
    TcpServer. log: one dict per request received, {method, target,
    headers}, headers as (name, value) pairs as received.
    """

    def __init__(self, target=None, auth=None, tls=None, refuse=False,
                 tls_versions=None):
        super().__init__(tls, tls_versions=tls_versions)
        self.target = target
        self.auth = auth
        self.refuse = refuse
        self.log = []

    def url(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def serve(self, sock, index):
        head, rest = read_head(sock)
        if head is None:
            return
        method, target, version, headers = parse_head(head)
        self.log.append({"method": method, "target": target, "headers": headers})
        if self.auth and not self._authorized(headers):
            self._reply(sock, "407 Proxy Authentication Required",
                        'Proxy-Authenticate: Basic realm="booklist"\r\n')
            return
        if self.refuse:
            self._reply(sock, "403 Forbidden")
            return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            upstream = self._open(sock, host.strip("[]"), int(port))
            if upstream:
                sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with upstream:
                    upstream.sendall(rest)
                    _relay(sock, upstream, self._closed)
            return
        url = urllib.parse.urlsplit(target)
        if not url.hostname:
            self._reply(sock, "400 Bad Request")
            return
        upstream = self._open(sock, url.hostname, url.port or 80)
        if upstream:
            with upstream:
                self._forward(sock, upstream, method, url, version, headers,
                              rest)

    def _forward(self, sock, upstream, method, url, version, headers, rest):
        # One request per connection: the origin is asked to close after its
        # answer, which then tells the client the same and ends the relay.
        path = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
        lines = ["%s %s %s" % (method, path, version)]
        lines += ["%s: %s" % (name, value) for name, value in headers
                  if name.lower() not in _HOP_HEADERS]
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
                         + rest)
        head, rest = read_head(upstream)
        if head is None:
            return
        first, _, fields = head.partition(b"\r\n")
        kept = [line for line in fields.split(b"\r\n") if line and
                not line.lower().startswith((b"connection:", b"keep-alive:"))]
        sock.sendall(b"\r\n".join([first, *kept, b"Connection: close"])
                     + b"\r\n\r\n" + rest)
        while True:
            data = upstream.recv(65536)
            if not data:
                return
            sock.sendall(data)

    def _authorized(self, headers):
        value = find_header(headers, "Proxy-Authorization") or ""
        scheme, _, token = value.partition(" ")
        expected = base64.b64encode(("%s:%s" % self.auth).encode()).decode()
        return scheme.lower() == "basic" and token.strip() == expected

    def _open(self, sock, host, port):
        try:
            return self.connect(_map(self.target, host, port))
        except OSError:
            self._reply(sock, "502 Bad Gateway")
            return None

    @staticmethod
    def _reply(sock, status, extra=""):
        sock.sendall(("HTTP/1.1 %s\r\n%sContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n" % (status, extra)).encode())


def _recv_exact(sock, count):
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            raise EOFError("peer closed")
        data += more
    return data


class Socks5Proxy(TcpServer):
    """A SOCKS5 proxy (CONNECT only), with optional user/password auth.

    auth: (user, password) to demand method 2 (RFC 1929), else method 0.
    log: (host, port) of each CONNECT as the client sent it: a name for
    address type 3, so a test sees whether the name was resolved locally.
    """

    def __init__(self, target=None, auth=None):
        super().__init__()
        self.target = target
        self.auth = auth
        self.log = []

    def url(self, scheme="socks5h"):
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    def serve(self, sock, index):
        version, count = _recv_exact(sock, 2)
        methods = _recv_exact(sock, count)
        method = 2 if self.auth else 0
        if version != 5 or method not in methods:
            sock.sendall(b"\x05\xff")
            return
        sock.sendall(bytes([5, method]))
        if self.auth:
            _, size = _recv_exact(sock, 2)
            user = _recv_exact(sock, size).decode("latin-1")
            size = _recv_exact(sock, 1)[0]
            password = _recv_exact(sock, size).decode("latin-1")
            granted = (user, password) == tuple(self.auth)
            sock.sendall(b"\x01\x00" if granted else b"\x01\x01")
            if not granted:
                return
        _, command, _, kind = _recv_exact(sock, 4)
        if kind == 1:
            host = str(ipaddress.IPv4Address(_recv_exact(sock, 4)))
        elif kind == 3:
            host = _recv_exact(sock, _recv_exact(sock, 1)[0]).decode("latin-1")
        elif kind == 4:
            host = str(ipaddress.IPv6Address(_recv_exact(sock, 16)))
        else:
            self._reply(sock, 8)  # address type not supported
            return
        port = int.from_bytes(_recv_exact(sock, 2), "big")
        self.log.append((host, port))
        if command != 1:
            self._reply(sock, 7)  # command not supported
            return
        try:
            upstream = self.connect(_map(self.target, host, port))
        except OSError:
            self._reply(sock, 5)  # connection refused
            return
        self._reply(sock, 0)
        with upstream:
            _relay(sock, upstream, self._closed)

    @staticmethod
    def _reply(sock, code):
        sock.sendall(bytes([5, code, 0, 1, 0, 0, 0, 0, 0, 0]))
