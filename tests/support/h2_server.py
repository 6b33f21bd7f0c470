"""An HTTP/2 server over TLS (ALPN "h2") for provoking stream-level faults.

    with H2Server(tls=pki.leaf(["127.0.0.1"])) as server:
        server.route("/page", H2Response(body=b"<html>...</html>"))
        server.route("/busy", H2Response(body=b"...", refuse_first=2))
        ... run the client against server.url("/page") ...
        assert server.requests[0].header(":method") == "GET"

Built on TcpServer: every socket is bound to 127.0.0.1, every socket
operation has a time-out, every thread is a daemon, and close() ends it all
within a few seconds. Needs Debian's python3-h2.
"""

import threading
import time

import h2.config
import h2.connection
import h2.errors
import h2.events

from .http_server import TcpServer

MAX_REQUESTS = 1000  # per connection; a runaway client is cut off


class H2Request:
    """One request as the server received it.

    stream_id: its stream; headers: (name, value) pairs in the order and
    letter case received, pseudo-headers included; connection: index of the
    TCP connection it came on (0 for the first accepted); at: when it
    arrived, in time.monotonic() seconds.
    """

    def __init__(self, stream_id, headers, connection):
        self.stream_id = stream_id
        self.headers = list(headers)
        self.connection = connection
        self.at = time.monotonic()

    def header(self, name):
        """First value of header `name` (any letter case) or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    @property
    def path(self):
        return self.header(":path")

    def __repr__(self):
        return "H2Request(%s on #%d stream %d)" % (self.path, self.connection,
                                                   self.stream_id)


class H2Response:
    """What the server does with a request for one path.

    A normal response sends :status, `headers` (a list of pairs or a dict),
    a content-length and `body` in DATA frames that respect flow control.
    `content_length`: None for len(body), False for none at all, or a number
    sent as is (so a stream can promise more, or less, than it carries).

    Faults, each counted per path over the server's whole life:
      refuse_first=N   the first N requests get RST_STREAM REFUSED_STREAM
      goaway_first=N   the first N requests get a GOAWAY whose last stream id
                       lies below theirs (the request was not taken), and
                       their connection is closed
    and for the response itself:
      reset_mid_body=N send the head and the first N bytes of the body, then
                       RST_STREAM INTERNAL_ERROR
      end_early=N      send only the first N bytes of the body, then
                       END_STREAM, under a content-length of the whole body
      delay=S          answer S seconds after the request came, so that
                       requests overlap (see H2Server.most_open)
    """

    def __init__(self, status=200, headers=None, body=b"",
                 content_length=None, refuse_first=0, goaway_first=0,
                 reset_mid_body=None, end_early=None, delay=0):
        self.status = status
        self.headers = list(headers.items() if isinstance(headers, dict)
                            else headers or [])
        self.body = body.encode() if isinstance(body, str) else body
        self.content_length = content_length
        self.refuse_first = refuse_first
        self.goaway_first = goaway_first
        self.reset_mid_body = reset_mid_body
        self.end_early = end_early
        self.delay = delay

    def head(self):
        headers = [(":status", str(self.status))] + [
            (name.lower(), str(value)) for name, value in self.headers]
        length = self.content_length
        if length is None:
            length = len(self.body)
        if length is not False:
            headers.append(("content-length", str(length)))
        return headers

    def sent_body(self):
        """The bytes that go out in DATA frames, and how the stream ends:
        "end" (END_STREAM) or "reset" (RST_STREAM INTERNAL_ERROR)."""
        if self.reset_mid_body is not None:
            return self.body[:self.reset_mid_body], "reset"
        if self.end_early is not None:
            return self.body[:self.end_early], "end"
        return self.body, "end"


class _Outgoing:
    """A response body still waiting for flow-control window."""

    def __init__(self, stream_id, data, ending):
        self.stream_id = stream_id
        self.data = data
        self.ending = ending


class H2Server(TcpServer):
    """An HTTP/2 server over TLS whose answers the test chooses.

    tls: (cert_path, key_path); the server offers only "h2" in ALPN.
    requests: every H2Request received, in order; connections: how many TCP
    connections were accepted; protocols: the ALPN protocol agreed on each
    connection, by index (None when the client offered none the server
    accepts); goaways: (connection, last_stream_id) of each GOAWAY sent;
    most_open: the most streams open at once (requested, not yet answered).
    """

    def __init__(self, tls):
        super().__init__(tls, alpn=("h2",))
        self.requests = []
        self.protocols = {}
        self.goaways = []
        self._routes = {}
        self._seen = {}  # requests per path, for the *_first faults
        self._open = 0
        self.most_open = 0
        self._routes_lock = threading.Lock()
        self._default = H2Response(404, headers={"content-type": "text/plain"},
                                   body=b"not found\n")

    def route(self, path, response):
        """Answers requests whose :path is exactly `path` with `response`."""
        self._routes[path] = response

    def default(self, response):
        """Answers every unrouted path (a 404 text when not set)."""
        self._default = response

    def serve(self, sock, index):
        self.protocols[index] = sock.selected_alpn_protocol()
        config = h2.config.H2Configuration(client_side=False,
                                           header_encoding="utf-8")
        conn = h2.connection.H2Connection(config=config)
        conn.initiate_connection()
        sock.sendall(conn.data_to_send())
        outgoing = []
        delayed = []  # (when, answer) of requests held back
        served = 0
        idle_timeout = sock.gettimeout()
        while not self._closed.is_set():
            # While answers are held back, the loop wakes often to send them.
            sock.settimeout(0.005 if delayed else idle_timeout)
            try:
                data = sock.recv(65536)
            except TimeoutError:
                if not delayed:
                    raise
                data = None
            now = time.monotonic()
            for item in [d for d in delayed if d[0] <= now]:
                delayed.remove(item)
                item[1]()
            if data is None:
                self._flush(conn, outgoing)
                sock.sendall(conn.data_to_send())
                continue
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    served += 1
                    if served > MAX_REQUESTS:
                        return
                    if not self._answer(conn, sock, index, event, outgoing,
                                        delayed):
                        return
                elif isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(
                        event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamReset):
                    outgoing[:] = [o for o in outgoing
                                   if o.stream_id != event.stream_id]
                elif isinstance(event, h2.events.ConnectionTerminated):
                    sock.sendall(conn.data_to_send())
                    return
            self._flush(conn, outgoing)
            sock.sendall(conn.data_to_send())

    def _answer(self, conn, sock, index, event, outgoing, delayed):
        """Starts the answer to one request; False ends the connection."""
        request = H2Request(event.stream_id, event.headers, index)
        self.requests.append(request)
        response = self._routes.get(request.path, self._default)
        with self._routes_lock:
            self._open += 1
            self.most_open = max(self.most_open, self._open)
        if response.delay:
            delayed.append((time.monotonic() + response.delay,
                            lambda: self._respond(conn, event, response,
                                                  outgoing)))
            return True
        return self._respond_or_fault(conn, sock, index, event, response,
                                      outgoing)

    def _respond(self, conn, event, response, outgoing):
        with self._routes_lock:
            self._open -= 1
        body, ending = response.sent_body()
        conn.send_headers(event.stream_id, response.head(),
                          end_stream=not body and ending == "end")
        if body or ending != "end":
            outgoing.append(_Outgoing(event.stream_id, body, ending))

    def _respond_or_fault(self, conn, sock, index, event, response, outgoing):
        request_path = dict(event.headers).get(":path")
        with self._routes_lock:
            self._open -= 1
        with self._routes_lock:
            seen = self._seen.get(request_path, 0)
            self._seen[request_path] = seen + 1
        if seen < response.goaway_first:
            # The client's streams are odd; the one before this one is the
            # last this connection took.
            last = max(event.stream_id - 2, 0)
            conn.close_connection(error_code=h2.errors.ErrorCodes.NO_ERROR,
                                  last_stream_id=last)
            self.goaways.append((index, last))
            sock.sendall(conn.data_to_send())
            return False
        if seen < response.goaway_first + response.refuse_first:
            conn.reset_stream(event.stream_id,
                              error_code=h2.errors.ErrorCodes.REFUSED_STREAM)
            return True
        body, ending = response.sent_body()
        conn.send_headers(event.stream_id, response.head(),
                          end_stream=not body and ending == "end")
        if body or ending != "end":
            outgoing.append(_Outgoing(event.stream_id, body, ending))
        return True

    def _flush(self, conn, outgoing):
        """Sends what the flow-control windows allow of pending bodies."""
        for item in list(outgoing):
            while item.data:
                window = min(conn.local_flow_control_window(item.stream_id),
                             conn.max_outbound_frame_size)
                if window <= 0:
                    break  # the rest waits for a WINDOW_UPDATE
                conn.send_data(item.stream_id, item.data[:window])
                item.data = item.data[window:]
            if item.data:
                continue
            if item.ending == "reset":
                conn.reset_stream(
                    item.stream_id,
                    error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
            else:
                conn.end_stream(item.stream_id)
            outgoing.remove(item)

