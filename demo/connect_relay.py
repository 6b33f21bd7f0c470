#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for the demo catalogue.

It stands where a user's proxy would: booklist, given HTTPS_PROXY, asks it to
CONNECT to the catalogue's host, and the relay opens that tunnel to the demo
nginx on its loopback port instead, whatever port was asked for. The TLS
handshake runs end to end inside the tunnel, so booklist checks nginx's
certificate against the demo CA. CONNECT to any other host is refused with
403, any other request with 405. It listens on 127.0.0.1 only.

  connect_relay.py --site-host books.example --upstream-port 8443 \\
      --port 0 --port-file relay.port

With --port 0 it takes a free port and writes its number to --port-file
once it accepts connections. It logs one line per request to stderr and
stops on SIGTERM, or on Ctrl-C when run by hand.
"""

import argparse
import asyncio
import os
import signal
import sys

HEAD_LIMIT = 64 * 1024
HEAD_TIMEOUT = 10.0
CONNECT_TIMEOUT = 10.0


def log(message):
    print(f"relay: {message}", file=sys.stderr, flush=True)


async def reply(writer, status, reason):
    body = f"{status} {reason}\n".encode()
    writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain\r\n"
                 f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
    try:
        await writer.drain()
    except ConnectionError:
        pass


async def pump(reader, writer):
    """Copies one direction of the tunnel until its end, then half-closes."""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        writer.close()


async def handle(client_reader, client_writer, site_host, upstream_port):
    peer = client_writer.get_extra_info("peername")
    try:
        try:
            head = await asyncio.wait_for(client_reader.readuntil(b"\r\n\r\n"), HEAD_TIMEOUT)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError,
                ConnectionError):
            return
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            log(f"{peer}: refused {request_line!r}")
            await reply(client_writer, 405, "Method Not Allowed")
            return
        host, colon, port = parts[1].rpartition(":")
        if not colon or not port.isdigit() or host.lower().rstrip(".") != site_host:
            log(f"{peer}: refused CONNECT {parts[1]}")
            await reply(client_writer, 403, "Forbidden")
            return
        try:
            upstream_reader, upstream_writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", upstream_port), CONNECT_TIMEOUT)
        except (OSError, asyncio.TimeoutError) as err:
            log(f"{peer}: CONNECT {parts[1]}: upstream: {err}")
            await reply(client_writer, 502, "Bad Gateway")
            return
        log(f"{peer}: CONNECT {parts[1]} -> 127.0.0.1:{upstream_port}")
        client_writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await client_writer.drain()
        await asyncio.gather(pump(client_reader, upstream_writer),
                             pump(upstream_reader, client_writer))
        upstream_writer.close()
    except ConnectionError:
        pass
    finally:
        client_writer.close()


async def serve(args):
    site_host = args.site_host.lower().rstrip(".")
    server = await asyncio.start_server(
        lambda r, w: handle(r, w, site_host, args.upstream_port),
        "127.0.0.1", args.port, limit=HEAD_LIMIT)
    port = server.sockets[0].getsockname()[1]
    if args.port_file:
        # Written whole under a temporary name, so a reader never sees half.
        tmp = f"{args.port_file}.tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    log(f"listening on 127.0.0.1:{port} for {site_host}, tunnels to 127.0.0.1:{args.upstream_port}")

    # SIGTERM stops it. SIGINT keeps its inherited handling: a script that
    # starts the relay in the background has it ignored, so Ctrl-C reaches
    # the script, which then stops the relay itself.
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()
    log("stopped")


def main():
    parser = argparse.ArgumentParser(description="CONNECT relay for the demo catalogue")
    parser.add_argument("--site-host", required=True, help="the only host a tunnel may name")
    parser.add_argument("--upstream-port", type=int, required=True,
                        help="loopback port of the demo nginx")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    parser.add_argument("--port-file", help="file that receives the listening port")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:  # Ctrl-C when started by hand
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
