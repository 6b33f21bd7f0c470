"""A raw-socket HTTP/1.1 server for provoking faults byte by byte.

    with FixtureServer(tls=pki.leaf(["books.example"])) as server:
        server.route("/page/1", Response(body="<html>...</html>"))
        server.route("/cut", Response(body=b"x" * 100, cut_after=80))
        ... run the client against server.url("/page/1") ...
        assert server.requests[0].header("Accept-Encoding") == "gzip"

Every socket is bound to 127.0.0.1, every socket operation has a time-out,
every thread is a daemon, and close() ends it all within a few seconds.
"""

import array
import contextlib
import fcntl
import gzip
import http
import socket
import ssl
import struct
import termios
import threading
import time
import traceback

IO_TIMEOUT = 30  # seconds for any one socket operation
POLL = 0.2  # seconds between checks whether the server is closing
STALL_LIMIT = 300  # upper bound of a deliberate stall
JOIN_LIMIT = 5  # seconds close() waits for all its threads together
HEAD_LIMIT = 1 << 20
SEND_ACK_LIMIT = 2  # seconds a reset waits for the peer to take what was sent

CLOSE_WITHOUT_ANSWER = "close_without_answer"
STALL = "stall"


def gzip_bytes(data, members=1):
    """`data` gzip-compressed, split into `members` gzip members in a row."""
    if isinstance(data, str):
        data = data.encode()
    step = -(-len(data) // members) if data else 0
    parts = [data[i * step:(i + 1) * step] for i in range(members)]
    return b"".join(gzip.compress(p, mtime=0) for p in parts)


def read_head(sock, buf=b""):
    """Reads up to the blank line ending a message head.

    Returns (head, rest): head with its final CRLF CRLF, rest the bytes read
    past it. head is None when the peer closes first.
    """
    while b"\r\n\r\n" not in buf:
        if len(buf) > HEAD_LIMIT:
            return None, buf
        data = sock.recv(65536)
        if not data:
            return None, buf
        buf += data
    end = buf.index(b"\r\n\r\n") + 4
    return buf[:end], buf[end:]


def parse_head(head):
    """Splits a message head into its first line's three words and headers.

    Headers are (name, value) pairs in the order and letter case received.
    """
    lines = head.decode("latin-1").split("\r\n")
    words = lines[0].split(" ", 2) + ["", ""]
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name, value.strip()))
    return words[0], words[1], words[2], headers


def find_header(headers, name):
    """First value of header `name` (any letter case) or None."""
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


class Request:
    """One request as the server received it.

    method, target, version: the request line's words ("GET", "/page/1?x",
    "HTTP/1.1"); headers: (name, value) pairs as received; head: the raw
    head bytes; body: the bytes of a Content-Length body; connection: index
    of the TCP connection it came on (0 for the first accepted).
    sock and server let a handler answer by hand.
    """

    def __init__(self, head, body, connection, sock, server):
        self.method, self.target, self.version, self.headers = parse_head(head)
        self.head = head
        self.body = body
        self.connection = connection
        self.sock = sock
        self.server = server

    def header(self, name):
        return find_header(self.headers, name)

    def __repr__(self):
        return "Request(%s %s on #%d)" % (self.method, self.target,
                                          self.connection)


class Response:
    """What the server sends for one request.

    A normal response has Content-Length set from the body, or chunked
    framing (`chunks`: sizes of the first chunks, the rest of the body makes
    the last). `gzip` compresses the body and adds Content-Encoding. Framing
    headers given in `headers` (a list of pairs or a dict) replace the
    automatic ones, so a Content-Length can promise more than the body holds.
    `raw` bytes are sent verbatim instead, or a list of (bytes, seconds)
    pieces, each followed by its pause: a head that trickles. `close` closes
    the connection after sending.

    Faults:
      cut_after=N     send the first N bytes of the response, then close cleanly
                      (FIN, or close_notify and FIN over TLS): a body cut short
      reset_after=N   send N bytes, then abort with a TCP RST (SO_LINGER 0)
      action=CLOSE_WITHOUT_ANSWER  read the request, close without a byte
      action=STALL    read the request, send nothing until the server closes
      delay_pieces=[(bytes, seconds), ...]  the body in these pieces, each
                      followed by its pause (with chunked, one chunk a piece)
    """

    def __init__(self, status=200, reason=None, headers=None, body=b"",
                 chunked=False, chunks=None, gzip=False, raw=None, close=False,
                 action=None, cut_after=None, reset_after=None,
                 delay_pieces=None):
        if gzip and delay_pieces:
            raise ValueError("delay_pieces are sent as given; gzip them first")
        self.status = status
        self.reason = reason
        self.headers = list(headers.items() if isinstance(headers, dict)
                            else headers or [])
        self.body = body.encode() if isinstance(body, str) else body
        self.chunked = chunked or chunks is not None
        self.chunks = chunks
        self.gzip = gzip
        self.raw = raw
        self.close = close
        self.action = action
        self.cut_after = cut_after
        self.reset_after = reset_after
        self.delay_pieces = delay_pieces

    def segments(self):
        """The response as (bytes, pause after them) pieces, head first."""
        if isinstance(self.raw, list):
            return list(self.raw)
        if self.raw is not None:
            return [(self.raw, 0)]
        pieces = self.delay_pieces or [(self.body, 0)]
        body = b"".join(data for data, _ in pieces)
        if self.gzip:
            body = gzip_bytes(body)
            pieces = [(body, 0)]
        if self.chunks is not None:
            pieces, rest = [], body
            for size in self.chunks:
                pieces.append((rest[:size], 0))
                rest = rest[size:]
            pieces.append((rest, 0))
        if self.chunked:
            # An empty chunk would read as the last one, so empty pieces go.
            pieces = [(b"%x\r\n%s\r\n" % (len(data), data), pause)
                      for data, pause in pieces if data]
            pieces.append((b"0\r\n\r\n", 0))
        return [(self._head(len(body)), 0)] + pieces

    def _head(self, body_length):
        headers = list(self.headers)
        names = {name.lower() for name, _ in headers}
        if self.gzip and "content-encoding" not in names:
            headers.append(("Content-Encoding", "gzip"))
        if self.chunked:
            if "transfer-encoding" not in names:
                headers.append(("Transfer-Encoding", "chunked"))
        elif "content-length" not in names and self.status not in (204, 304):
            headers.append(("Content-Length", str(body_length)))
        if self.close and "connection" not in names:
            headers.append(("Connection", "close"))
        reason = self.reason
        if reason is None:
            try:
                reason = http.HTTPStatus(self.status).phrase
            except ValueError:
                reason = "Status"
        lines = ["HTTP/1.1 %d %s" % (self.status, reason)]
        lines += ["%s: %s" % pair for pair in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def _server_context(tls, alpn, tls_versions):
    cert, key = tls
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if tls_versions:
        context.minimum_version, context.maximum_version = tls_versions
    if alpn:
        context.set_alpn_protocols(list(alpn))
    return context


def wait_until_acknowledged(sock, limit=SEND_ACK_LIMIT):
    """Waits, up to `limit` seconds, until the peer has acknowledged every
    byte sent on `sock`. A reset throws away what is still unsent: over TLS
    1.3 the session tickets sent after the handshake can hold a small answer
    back until the client acknowledges them."""
    deadline = time.monotonic() + limit
    unacknowledged = array.array("i", [0])
    while time.monotonic() < deadline:
        try:
            fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, unacknowledged)
        except OSError:
            return
        if unacknowledged[0] == 0:
            return
        time.sleep(0.005)


def tls_only(version):
    """tls_versions that accept `version` ("TLSv1.2", "TLSv1.3") alone."""
    only = ssl.TLSVersion[version.replace(".", "_")]
    return only, only


def reset(sock):
    """Closes `sock` with a TCP RST instead of a FIN, once the peer holds
    everything sent before."""
    wait_until_acknowledged(sock)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                        struct.pack("ii", 1, 0))
    except OSError:
        pass
    socket.socket.close(sock)


class TcpServer:
    """Accepts TCP connections on 127.0.0.1 and runs serve() for each in its
    own daemon thread, after a TLS handshake when `tls` is (cert, key).

    `tls_stall` accepts TCP but never answers the TLS ClientHello.
    `tls_versions`: (minimum, maximum) ssl.TLSVersion that the server
    accepts; None for the library's own (TLS 1.2 and 1.3).
    agreed_versions: the TLS version agreed on each connection, by index
    ("TLSv1.3"). Subclasses implement serve(sock, index).
    """

    def __init__(self, tls=None, alpn=("http/1.1",), tls_stall=False,
                 tls_versions=None):
        self._context = (_server_context(tls, alpn, tls_versions) if tls
                         else None)
        self.scheme = "https" if tls else "http"
        self.tls_stall = tls_stall
        self.agreed_versions = {}
        self.connections = 0
        self.handshake_errors = []  # why TLS handshakes failed, as text
        self.errors = []  # unexpected exceptions of serving threads
        self._closed = threading.Event()
        self._lock = threading.Lock()
        self._sockets = set()
        self._threads = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(POLL)
        self.port = self._listener.getsockname()[1]
        self.address = ("127.0.0.1", self.port)
        self._start(self._accept_loop)

    def url(self, path=""):
        if path and not path.startswith("/"):
            path = "/" + path
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def wait(self, seconds):
        """Sleeps up to `seconds`; True when the server is closing."""
        return self._closed.wait(seconds)

    def connect(self, address):
        """A tracked TCP connection to `address`, closed with the server."""
        sock = socket.create_connection(address, timeout=IO_TIMEOUT)
        self._track(sock)
        return sock

    @contextlib.contextmanager
    def refusing(self):
        """Refuses every connection meanwhile, as a host whose server is
        down: the listener is closed, then opened again on its port."""
        self._listener.close()  # its accept loop ends
        try:
            yield
        finally:
            self._listener = socket.create_server(("127.0.0.1", self.port))
            self._listener.settimeout(POLL)
            self._start(self._accept_loop)

    def close(self):
        self._closed.set()
        self._listener.close()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            # shutdown wakes a thread blocked in recv on this socket.
            try:
                socket.socket.shutdown(sock, socket.SHUT_RDWR)
            except OSError:
                pass
        deadline = time.monotonic() + JOIN_LIMIT
        for thread in list(self._threads):
            thread.join(max(0, deadline - time.monotonic()))
        for sock in sockets:
            socket.socket.close(sock)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def serve(self, sock, index):
        raise NotImplementedError

    def _start(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _track(self, sock, replaces=None):
        with self._lock:
            self._sockets.discard(replaces)
            self._sockets.add(sock)
        if self._closed.is_set():
            socket.socket.close(sock)

    def _accept_loop(self):
        while not self._closed.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(IO_TIMEOUT)
            # A head and a body sent apart must not wait for the client's
            # delayed acknowledgement.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._track(sock)
            with self._lock:
                index = self.connections
                self.connections += 1
            self._start(self._run_connection, sock, index)

    def _run_connection(self, sock, index):
        try:
            if self._context:
                if self.tls_stall:
                    # Holds the client's ClientHello unanswered: a stalled
                    # handshake, until the server closes.
                    self._closed.wait(STALL_LIMIT)
                    return
                tls_sock = self._handshake(sock, index)
                if tls_sock is None:
                    return
                sock = tls_sock
            self.serve(sock, index)
        except (OSError, EOFError):
            pass  # the peer went away, or close() shut the socket
        except Exception:
            self.errors.append(traceback.format_exc())
        finally:
            self._release(sock)

    def _handshake(self, sock, index):
        tls_sock = self._context.wrap_socket(sock, server_side=True,
                                             do_handshake_on_connect=False)
        self._track(tls_sock, replaces=sock)
        try:
            tls_sock.do_handshake()
        except OSError as e:  # ssl.SSLError included
            self.handshake_errors.append(str(e))
            self._release(tls_sock)
            return None
        self.agreed_versions[index] = tls_sock.version()
        return tls_sock

    def _release(self, sock):
        with self._lock:
            self._sockets.discard(sock)
        if sock.fileno() < 0:
            return
        if isinstance(sock, ssl.SSLSocket):
            # Send close_notify without waiting for the peer's.
            try:
                sock.setblocking(False)
                sock.unwrap()
            except (OSError, ValueError):
                pass
        socket.socket.close(sock)


class HelloAnswer(TcpServer):
    """Reads what a client sends first, a TLS ClientHello say, answers it
    with `answer` and closes: PLAIN_HTTP_400 as a server that speaks no TLS
    does, or b"" for a close without a byte."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer

    def serve(self, sock, index):
        sock.recv(65536)
        sock.sendall(self.answer)


PLAIN_HTTP_400 = (b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                  b"Connection: close\r\n\r\n")


class FixtureServer(TcpServer):
    """An HTTP/1.1 server with keep-alive whose answers the test chooses.

    tls: (cert_path, key_path) for HTTPS; alpn: protocols the server accepts
    in the TLS handshake (default http/1.1 only, so clients never expect h2;
    [] for no ALPN at all). tls_stall: never answer the ClientHello.
    tls_versions: (minimum, maximum) TLS versions, as for TcpServer.
    requests: every Request received, in order; connections: how many TCP
    connections were accepted.
    """

    def __init__(self, tls=None, alpn=None, tls_stall=False,
                 tls_versions=None):
        super().__init__(tls, ("http/1.1",) if alpn is None else alpn,
                         tls_stall, tls_versions)
        self.requests = []
        self._routes = {}
        self._served = {}
        self._default = Response(
            404, headers=[("Content-Type", "text/html; charset=utf-8")],
            body=b"<html><head><title>404 Not Found</title></head>"
            b"<body><h1>Not Found</h1></body></html>\n")

    def route(self, target, handler):
        """Answers requests for `target` (path and query, exactly) with
        `handler`: a Response, a callable(Request) returning a Response (or
        None after answering on request.sock itself; the connection is then
        closed), or a list of these used in turn, the last one repeating."""
        self._routes[target] = handler

    def routed(self, target):
        """The handler routed at `target`, None when none is: for a test
        that wraps a route in one of its own."""
        return self._routes.get(target)

    def routes(self):
        """Every (target, handler) routed so far, as a list of its own."""
        return list(self._routes.items())

    def default(self, handler):
        """Answers every unrouted target (404 page when not set)."""
        self._default = handler

    def serve(self, sock, index):
        buf = b""
        while not self._closed.is_set():
            try:
                head, buf = read_head(sock, buf)
            except socket.timeout:
                return  # an idle keep-alive connection
            if head is None:
                return
            request = Request(head, b"", index, sock, self)
            length = int(request.header("Content-Length") or 0)
            while len(buf) < length:
                data = sock.recv(65536)
                if not data:
                    return
                buf += data
            request.body, buf = buf[:length], buf[length:]
            self.requests.append(request)
            response = self._answer(request)
            if response is None or not self._send(sock, response):
                return
            if (request.header("Connection") or "").lower() == "close" or (
                    request.version == "HTTP/1.0"):
                return

    def _answer(self, request):
        handler = self._routes.get(request.target, self._default)
        if isinstance(handler, list):
            served = self._served.get(request.target, 0)
            self._served[request.target] = served + 1
            handler = handler[min(served, len(handler) - 1)]
        if isinstance(handler, Response):
            return handler
        return handler(request)

    def _send(self, sock, response):
        """Sends `response`; True when the connection may serve again."""
        if response.action == CLOSE_WITHOUT_ANSWER:
            return False
        if response.action == STALL:
            self._closed.wait(STALL_LIMIT)
            return False
        limit = response.cut_after
        if response.reset_after is not None:
            limit = response.reset_after
        sent = 0
        for data, pause in response.segments():
            if limit is not None and sent + len(data) >= limit:
                sock.sendall(data[:limit - sent])
                if response.reset_after is not None:
                    reset(sock)
                return False
            sock.sendall(data)
            sent += len(data)
            if pause and self._closed.wait(pause):
                return False
        return not response.close
