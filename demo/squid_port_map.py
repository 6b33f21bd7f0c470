#!/usr/bin/env python3
"""A squid url_rewrite helper that moves CONNECT tunnels to another port.

    url_rewrite_program /usr/bin/python3 squid_port_map.py MAP_FILE

MAP_FILE holds lines "books.example:443 books.example:8443". A CONNECT to
the first address is sent to the second; anything else is left alone. The
file is read for every request, so its owner may change it while squid
runs. squid still resolves the name with its own hosts_file: the helper
changes the port only.

It lets a program built for https://books.example, with no port in its
site root, reach a test site that listens on a free loopback port, the way
it would reach the real one through a proxy.
"""

import sys


def read_map(path):
    mapping = {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) == 2:
                    mapping[words[0].lower()] = words[1]
    except OSError:
        pass
    return mapping


def main():
    path = sys.argv[1]
    # squid sends one request per line: "URL extras..." (for CONNECT the URL
    # is host:port) and waits for one answer line per request.
    for line in sys.stdin:
        words = line.split()
        target = read_map(path).get(words[0].lower()) if words else None
        sys.stdout.write("OK rewrite-url=%s\n" % target if target else "ERR\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
