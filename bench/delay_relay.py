#!/usr/bin/env python3
"""A TCP relay on loopback that holds every piece of data back for a while.

    delay_relay.py --port 8443 --upstream-port 9443 --delay 0.010

Each connection accepted on 127.0.0.1:PORT gets its own connection to
127.0.0.1:UPSTREAM_PORT. Whatever is read in either direction is written on
`delay` seconds after it was read, pieces in order and overlapping in time,
so the link has a round trip of twice the delay and the bandwidth of
loopback: a stand-in for a distant server where the kernel's netem is not
available. An end of stream travels the same way. It stops on SIGTERM.

Threads rather than asyncio: the event loop rounds its waits up to whole
milliseconds, which would add up to a millisecond to every leg.
"""

import argparse
import ctypes
import queue
import signal
import socket
import sys
import threading
import time

CHUNK = 256 * 1024
PR_SET_TIMERSLACK = 29


def precise_sleeps():
    """Asks the kernel to wake this thread on time rather than up to 50 us late."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def direction(src, dst, delay):
    """Copies src to dst, each piece `delay` seconds after it was read."""
    pieces = queue.Queue()

    def deliver():
        precise_sleeps()
        try:
            while True:
                due, data = pieces.get()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
        except OSError:
            pass

    sender = threading.Thread(target=deliver, daemon=True)
    sender.start()
    try:
        while True:
            data = src.recv(CHUNK)
            pieces.put((time.monotonic() + delay, data))
            if not data:
                break
    except OSError:
        pieces.put((0, b""))
    sender.join()


def handle(client, upstream_port, delay):
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port), timeout=10)
        server.settimeout(None)
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=direction, args=(server, client, delay), daemon=True)
    back.start()
    direction(client, server, delay)
    back.join()
    client.close()
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--delay", type=float, default=0.010)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client, args.upstream_port, args.delay),
                         daemon=True).start()


if __name__ == "__main__":
    main()
