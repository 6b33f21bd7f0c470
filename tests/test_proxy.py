"""Which proxy each fetch takes, chosen from the environment, seen from
outside: fetch_probe drives both HTTP clients against fixture proxies on
127.0.0.1.

The addresses name books.test, which nothing resolves: the proxies send every
tunnel and request to 127.0.0.1 on the port asked for. A fetch through a
proxy shows in that proxy's log and brings back the page; a direct one fails
to resolve the name. Each run gets only the variables a test gives it, with
the test CA as the trusted roots.
"""

import base64
import os
import pathlib
import re
import socket
import subprocess
import tempfile
import urllib.parse

import pytest

from support.booklist import Site, clean_env
from support.http_server import (PLAIN_HTTP_400, FixtureServer, HelloAnswer,
                                 Response, tls_only)
from support.proxies import ConnectProxy, Socks5Proxy
# The HTTP clients fetch_probe drives, shared with the fetcher's tests.
from test_fetcher import CLIENTS, client_flags

HOST = "books.test"
PAGE = b"<html><body>the books.test page</body></html>\n"

# The proxy credentials; the test looks for each spelling in every output.
USER = "reader7"
PASSWORD = "p@ss:w0rd"
WRONG_PASSWORD = "wr0ng-p@ss"
SECRETS = (USER, PASSWORD, WRONG_PASSWORD, urllib.parse.quote(PASSWORD, safe=""),
           urllib.parse.quote(WRONG_PASSWORD, safe=""))
BASIC = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()

CGI_REFUSAL = ("refusing to use the HTTP_PROXY value in a CGI environment "
               "(REQUEST_METHOD is set)")


def to_loopback(host, port):
    """Where the fixture proxies send a tunnel for host:port."""
    return "127.0.0.1", port


def with_credentials(proxy_url, password=PASSWORD):
    scheme, _, address = proxy_url.partition("://")
    return "%s://%s:%s@%s" % (scheme, USER, urllib.parse.quote(password, safe=""),
                              address)


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Probe:
    """One run of fetch_probe: results[i] is (body, error text or None)."""

    def __init__(self, urls, env, tmp_path, ca_file, flags=()):
        path = os.environ.get("FETCH_PROBE")
        if not path:
            pytest.skip("FETCH_PROBE is not set: run through ctest, or export "
                        "FETCH_PROBE=<build dir>/fetch_probe")
        out = pathlib.Path(tempfile.mkdtemp(dir=tmp_path))
        done = subprocess.run([path, *flags, str(out), *urls],
                              env=clean_env({"SSL_CERT_FILE": ca_file, **env}),
                              capture_output=True, timeout=60)
        self.stdout = done.stdout.decode(errors="replace")
        self.stderr = done.stderr.decode(errors="replace")
        assert done.returncode == 0, self.stderr
        self.results = []
        for i in range(len(urls)):
            err = out / ("%d.err" % i)
            self.results.append(((out / ("%d.body" % i)).read_bytes(),
                                 err.read_text() if err.exists() else None))

    def cause(self, i, url):
        """The cause of failed fetch i, after its "Get <url>: " prefix."""
        body, err = self.results[i]
        assert err is not None, "fetch %d succeeded" % i
        assert body == b""
        prefix = "Get %s: " % url
        assert err.startswith(prefix), err
        return err[len(prefix):]

    def assert_no_secret(self):
        texts = [self.stdout, self.stderr] + [err or "" for _, err in self.results]
        for secret in SECRETS:
            for text in texts:
                assert secret not in text


class Origin:
    """books.test over TLS and over plain HTTP, each serving PAGE at /a."""

    def __init__(self, pki):
        self.tls = FixtureServer(tls=pki.leaf([HOST]))
        self.plain = FixtureServer()
        for server in (self.tls, self.plain):
            server.route("/a", Response(body=PAGE))
        self.https_url = "https://%s:%d/a" % (HOST, self.tls.port)
        self.http_url = "http://%s:%d/a" % (HOST, self.plain.port)

    def url(self, scheme):
        return self.https_url if scheme == "https" else self.http_url

    def close(self):
        self.tls.close()
        self.plain.close()


def fail_on_server_errors(servers):
    errors = [e for server in servers for e in server.errors]
    if errors:
        pytest.fail("a fixture server raised:\n" + "\n".join(errors))


@pytest.fixture
def origin(pki):
    o = Origin(pki)
    yield o
    o.close()
    fail_on_server_errors([o.tls, o.plain])


@pytest.fixture
def start_proxy():
    """start_proxy(cls=ConnectProxy, **kwargs): a proxy on 127.0.0.1 that
    tunnels to 127.0.0.1; every one stops with the test."""
    started = []

    def start(cls=ConnectProxy, **kwargs):
        proxy = cls(target=to_loopback, **kwargs)
        started.append(proxy)
        return proxy

    yield start
    for proxy in started:
        proxy.close()
    fail_on_server_errors(started)


@pytest.fixture(params=CLIENTS)
def probe(request, tmp_path, pki):
    """probe(urls, env, flags=()) runs fetch_probe with only `env` and the
    test CA, through each HTTP client: httpGet, or the parallel engine given
    the addresses in turn. Both choose the proxy the same way."""
    client = client_flags(request.param)
    return lambda urls, env, flags=(): Probe(urls, env, tmp_path, pki.ca_file,
                                             [*client, *flags])


# Each row: variables ({a}, {b}: the URLs of proxies A and B; {a_address}:
# A's host:port without a scheme; {https_port}: the port of the https
# address), the scheme of the address fetched, and the proxy it must go
# through (None: a direct connection, which cannot resolve books.test).
ROUTES = [
    # Choice by scheme.
    ("https-proxy", {"HTTPS_PROXY": "{a}", "HTTP_PROXY": "{b}"}, "https", "a"),
    ("http-proxy", {"HTTP_PROXY": "{a}", "HTTPS_PROXY": "{b}"}, "http", "a"),
    ("http-proxy-serves-https", {"HTTPS_PROXY": "", "HTTP_PROXY": "{a}"}, "https", "a"),
    ("no-http-proxy-for-http", {"HTTPS_PROXY": "{a}"}, "http", None),
    ("address-without-scheme", {"HTTPS_PROXY": "{a_address}"}, "https", "a"),
    # Upper case first; an empty value counts as unset. libcurl by itself
    # would read http_proxy, https_proxy and HTTPS_PROXY, but not HTTP_PROXY.
    ("upper-over-lower-https", {"HTTPS_PROXY": "{a}", "https_proxy": "{b}"}, "https", "a"),
    ("empty-upper-https", {"HTTPS_PROXY": "", "https_proxy": "{b}"}, "https", "b"),
    ("upper-over-lower-http", {"HTTP_PROXY": "{a}", "http_proxy": "{b}"}, "http", "a"),
    ("empty-upper-http", {"HTTP_PROXY": "", "http_proxy": "{b}"}, "http", "b"),
    ("upper-http-alone", {"HTTP_PROXY": "{a}"}, "http", "a"),
    ("lower-http-alone", {"http_proxy": "{a}"}, "http", "a"),
    # Nothing else of the environment decides, though libcurl would read it.
    ("all-proxy-https", {"ALL_PROXY": "{a}", "all_proxy": "{a}"}, "https", None),
    ("all-proxy-http", {"ALL_PROXY": "{a}", "all_proxy": "{a}"}, "http", None),
    # An unreadable value is ignored as if unset.
    ("unbalanced-bracket", {"HTTPS_PROXY": "http://[::1"}, "https", None),
    ("port-not-a-number", {"HTTP_PROXY": "http://127.0.0.1:notaport"}, "http", None),
    ("unreadable-https-falls-back",
     {"HTTPS_PROXY": "http://127.0.0.1:notaport", "HTTP_PROXY": "{a}"}, "https", "a"),
    # CGI mode refuses only the HTTP proxy; an empty REQUEST_METHOD is none.
    ("cgi-keeps-https-proxy",
     {"HTTPS_PROXY": "{a}", "HTTP_PROXY": "{b}", "REQUEST_METHOD": "GET"}, "https", "a"),
    ("empty-request-method", {"HTTP_PROXY": "{a}", "REQUEST_METHOD": ""}, "https", "a"),
    # The exclusion list.
    ("no-proxy-star", {"HTTPS_PROXY": "{a}", "NO_PROXY": "*"}, "https", None),
    ("no-proxy-star-http", {"HTTP_PROXY": "{a}", "no_proxy": "*"}, "http", None),
    ("no-proxy-host", {"HTTPS_PROXY": "{a}", "NO_PROXY": "books.test"}, "https", None),
    ("no-proxy-mixed-case", {"HTTPS_PROXY": "{a}", "NO_PROXY": "BOOKS.Test"}, "https", None),
    ("no-proxy-parent", {"HTTPS_PROXY": "{a}", "NO_PROXY": "test"}, "https", None),
    ("no-proxy-dot-domain", {"HTTPS_PROXY": "{a}", "NO_PROXY": ".test"}, "https", None),
    ("no-proxy-star-domain", {"HTTPS_PROXY": "{a}", "NO_PROXY": "*.test"}, "https", None),
    ("no-proxy-list",
     {"HTTPS_PROXY": "{a}", "NO_PROXY": " other.test ,, books.test , 10.0.0.0/8"},
     "https", None),
    ("no-proxy-same-port", {"HTTPS_PROXY": "{a}", "NO_PROXY": "books.test:{https_port}"},
     "https", None),
    ("no-proxy-lower", {"HTTPS_PROXY": "{a}", "NO_PROXY": "", "no_proxy": "books.test"},
     "https", None),
    ("no-proxy-other-host", {"HTTPS_PROXY": "{a}", "NO_PROXY": "other.test"}, "https", "a"),
    ("no-proxy-other-port", {"HTTPS_PROXY": "{a}", "NO_PROXY": "books.test:1"}, "https", "a"),
    ("no-proxy-inside-only", {"HTTPS_PROXY": "{a}", "NO_PROXY": ".books.test"}, "https", "a"),
    ("no-proxy-not-a-label", {"HTTPS_PROXY": "{a}", "NO_PROXY": "ooks.test"}, "https", "a"),
    ("no-proxy-upper-first",
     {"HTTPS_PROXY": "{a}", "NO_PROXY": "other.test", "no_proxy": "books.test"}, "https", "a"),
]


@pytest.mark.parametrize("variables, scheme, via", [r[1:] for r in ROUTES],
                         ids=[r[0] for r in ROUTES])
def test_environment_chooses_the_proxy(origin, start_proxy, probe, variables,
                                       scheme, via):
    proxies = {"a": start_proxy(), "b": start_proxy()}
    names = {"a": proxies["a"].url(), "b": proxies["b"].url(),
             "a_address": "127.0.0.1:%d" % proxies["a"].port,
             "https_port": origin.tls.port}
    env = {k: v.format(**names) for k, v in variables.items()}
    url = origin.url(scheme)

    run = probe([url], env)

    if via is None:
        assert HOST in run.cause(0, url)  # the name lookup failed
    else:
        assert run.results[0] == (PAGE, None)
        entry, = proxies[via].log
        if scheme == "https":
            assert (entry["method"], entry["target"]) == ("CONNECT", "%s:%d" % (
                HOST, origin.tls.port))
        else:
            assert (entry["method"], entry["target"]) == ("GET", url)
    for name, proxy in proxies.items():
        if name != via:
            assert proxy.log == []


@pytest.mark.parametrize("variables", [
    {"HTTP_PROXY": "{a}", "REQUEST_METHOD": "GET"},
    {"http_proxy": "{a}", "REQUEST_METHOD": "POST"},
    # The HTTPS proxy is unreadable, so the HTTP proxy would serve https.
    {"HTTPS_PROXY": "https://[::1", "HTTP_PROXY": "{a}", "REQUEST_METHOD": "GET"},
], ids=["upper", "lower", "unreadable-https-proxy"])
def test_cgi_mode_refuses_the_http_proxy_for_every_fetch(origin, start_proxy, probe,
                                                         variables):
    # A request's "Proxy:" header reaches a CGI program as HTTP_PROXY; the
    # fetch fails before anything is sent.
    proxy = start_proxy()
    env = {k: v.format(a=proxy.url()) for k, v in variables.items()}
    urls = [origin.https_url, origin.http_url, origin.https_url]

    run = probe(urls, env)

    for i, url in enumerate(urls):
        assert run.cause(i, url) == CGI_REFUSAL
    assert proxy.log == []
    assert origin.tls.connections == origin.plain.connections == 0


# The proxy is plain or speaks TLS itself; a TLS one is verified against the
# same trusted roots as the site.
@pytest.mark.parametrize("proxy_tls", [False, True], ids=["http-proxy", "https-proxy"])
def test_credentials_go_to_the_proxy_only(origin, start_proxy, probe, pki, proxy_tls):
    tls = pki.leaf(["127.0.0.1"]) if proxy_tls else None
    proxy = start_proxy(tls=tls, auth=(USER, PASSWORD))
    value = with_credentials(proxy.url())

    run = probe([origin.https_url, origin.http_url],
                {"HTTPS_PROXY": value, "HTTP_PROXY": value})

    assert run.results == [(PAGE, None), (PAGE, None)]
    assert [(e["method"], dict(e["headers"]).get("Proxy-Authorization"))
            for e in proxy.log] == [("CONNECT", BASIC), ("GET", BASIC)]
    # Inside the tunnel the site sees no proxy field.
    assert origin.tls.requests[0].header("Proxy-Authorization") is None
    run.assert_no_secret()


@pytest.mark.parametrize("proxy_hosts, self_signed, site_self_signed, want", [
    # The proxy's certificate is checked against the same trusted roots.
    (["127.0.0.1"], True, False, "x509: certificate signed by unknown authority"),
    # Its name is checked against the proxy's address, not the site's.
    (["127.0.0.2"], False, False,
     "x509: certificate is valid for 127.0.0.2, not 127.0.0.1"),
    # The site's own certificate, checked inside the proxy's TLS.
    (["127.0.0.1"], False, True, "x509: certificate signed by unknown authority"),
], ids=["untrusted-proxy", "proxy-name-mismatch", "untrusted-site-behind-proxy"])
def test_certificate_failures_through_an_https_proxy(start_proxy, probe, pki,
                                                     proxy_hosts, self_signed,
                                                     site_self_signed, want):
    site = FixtureServer(tls=pki.leaf([HOST], self_signed=site_self_signed))
    site.route("/a", Response(body=PAGE))
    proxy = start_proxy(tls=pki.leaf(proxy_hosts, self_signed=self_signed))
    url = "https://%s:%d/a" % (HOST, site.port)
    try:
        run = probe([url], {"HTTPS_PROXY": with_credentials(proxy.url())})
    finally:
        site.close()
    fail_on_server_errors([site])

    assert run.cause(0, url) == want
    assert site.requests == []
    run.assert_no_secret()


@pytest.mark.parametrize("scheme, auth", [
    ("socks5", None), ("socks5h", None), ("socks5", (USER, PASSWORD))],
    ids=["socks5", "socks5h", "socks5-credentials"])
def test_socks5_proxy_resolves_the_host_name(origin, start_proxy, probe, scheme, auth):
    proxy = start_proxy(Socks5Proxy, auth=auth)
    value = proxy.url(scheme)
    if auth:
        value = with_credentials(value)

    run = probe([origin.https_url, origin.http_url],
                {"HTTPS_PROXY": value, "HTTP_PROXY": value})

    assert run.results == [(PAGE, None), (PAGE, None)]
    # The name, not an address: books.test resolves nowhere but there.
    assert proxy.log == [(HOST, origin.tls.port), (HOST, origin.plain.port)]
    run.assert_no_secret()


# The proxy's TLS and the site's TLS inside its tunnel are each offered 1.2
# and 1.3, so either may take 1.3 alone. Formerly both were held to 1.2 at
# most, and a 1.3-only proxy or site could not be reached.
@pytest.mark.parametrize("proxy_version, site_version", [
    ("TLSv1.3", "TLSv1.3"), ("TLSv1.2", "TLSv1.3"), ("TLSv1.3", "TLSv1.2")],
    ids=["both-1.3-only", "site-1.3-only", "proxy-1.3-only"])
def test_tls_versions_through_an_https_proxy(start_proxy, probe, pki,
                                             proxy_version, site_version):
    site = FixtureServer(tls=pki.leaf([HOST]),
                         tls_versions=tls_only(site_version))
    site.route("/a", Response(body=PAGE))
    proxy = start_proxy(tls=pki.leaf(["127.0.0.1"]),
                        tls_versions=tls_only(proxy_version))
    url = "https://%s:%d/a" % (HOST, site.port)
    try:
        run = probe([url], {"HTTPS_PROXY": proxy.url()})
    finally:
        site.close()
    fail_on_server_errors([site])

    assert run.results == [(PAGE, None)]
    assert proxy.agreed_versions == {0: proxy_version}
    assert site.agreed_versions == {0: site_version}


# A TLS handshake with an https proxy that fails names the proxy, as a
# failed connection to it does; the cause follows, the credentials never.
# Each row: the proxy, the cause's pattern, fetch_probe's flags.
PROXY_HANDSHAKE_FAILURES = [
    # The proxy speaks plain HTTP, though the variable says https.
    ("speaks-no-tls", lambda pki: HelloAnswer(PLAIN_HTTP_400),
     r"OpenSSL/[\d.]+: error:\w+:SSL routines::wrong version number", ()),
    ("closes-in-handshake", lambda pki: HelloAnswer(b""), r"EOF", ()),
    ("stalls-handshake",
     lambda pki: FixtureServer(tls=pki.leaf(["127.0.0.1"]), tls_stall=True),
     r"TLS handshake timeout", ("--tls-ms", "1500")),
]


@pytest.mark.parametrize("make_proxy, cause, flags",
                         [r[1:] for r in PROXY_HANDSHAKE_FAILURES],
                         ids=[r[0] for r in PROXY_HANDSHAKE_FAILURES])
def test_failed_handshake_names_the_https_proxy(origin, probe, pki, make_proxy,
                                                cause, flags):
    proxy = make_proxy(pki)
    shown = "https://127.0.0.1:%d" % proxy.port
    try:
        run = probe([origin.https_url], {"HTTPS_PROXY": with_credentials(shown)},
                    flags)
    finally:
        proxy.close()
    fail_on_server_errors([proxy])

    assert re.fullmatch(r"proxy %s: %s" % (re.escape(shown), cause),
                        run.cause(0, origin.https_url))
    run.assert_no_secret()
    assert origin.tls.requests == []


# Each row: the HTTPS_PROXY value (from a proxy that start_proxy makes) and
# words the cause must hold, so that it says what failed.
PROXY_FAILURES = [
    ("refuses-connect",
     lambda start: with_credentials(start(refuse=True).url()), ["CONNECT", "403"]),
    ("wrong-credentials",
     lambda start: with_credentials(start(auth=(USER, PASSWORD)).url(), WRONG_PASSWORD),
     ["CONNECT", "407"]),
    ("socks5-wrong-credentials",
     lambda start: with_credentials(start(Socks5Proxy, auth=(USER, PASSWORD)).url(),
                                    WRONG_PASSWORD),
     ["SOCKS5"]),
    ("unknown-proxy-host",
     lambda start: with_credentials("http://proxy.invalid:3128"), ["proxy", "proxy.invalid"]),
    ("closed-proxy-port",
     lambda start: with_credentials("http://127.0.0.1:%d" % closed_port()), ["proxy"]),
    ("closed-socks5-port",
     lambda start: with_credentials("socks5://127.0.0.1:%d" % closed_port()), ["proxy"]),
]


@pytest.mark.parametrize("make_value, words", [r[1:] for r in PROXY_FAILURES],
                         ids=[r[0] for r in PROXY_FAILURES])
def test_failed_proxy_gives_a_get_error_naming_it(origin, start_proxy, probe,
                                                  make_value, words):
    run = probe([origin.https_url], {"HTTPS_PROXY": make_value(start_proxy)})

    cause = run.cause(0, origin.https_url)
    for word in words:
        assert word.lower() in cause.lower()
    run.assert_no_secret()
    assert origin.tls.requests == []


def test_each_redirect_hop_chooses_its_proxy_anew(origin, start_proxy, probe, pki):
    # books.test -> 127.0.0.1 (loopback: direct) and back, then https -> http
    # (the HTTP proxy's turn).
    loopback = FixtureServer(tls=pki.leaf(["127.0.0.1"]))
    https_proxy, http_proxy = start_proxy(), start_proxy()
    try:
        loopback.route("/b", Response(body=b"direct"))
        origin.tls.route("/to-loopback", Response(302, headers=[
            ("Location", loopback.url("/b"))]))
        loopback.route("/to-proxy", Response(302, headers=[
            ("Location", origin.https_url)]))
        origin.tls.route("/to-http", Response(301, headers=[
            ("Location", origin.http_url)]))
        first = "https://%s:%d/to-loopback" % (HOST, origin.tls.port)
        third = "https://%s:%d/to-http" % (HOST, origin.tls.port)

        run = probe([first, loopback.url("/to-proxy"), third],
                    {"HTTPS_PROXY": https_proxy.url(), "HTTP_PROXY": http_proxy.url()})
    finally:
        loopback.close()
    fail_on_server_errors([loopback])

    assert run.results == [(b"direct", None), (PAGE, None), (PAGE, None)]
    assert [r.target for r in loopback.requests] == ["/b", "/to-proxy"]
    # The tunnel to books.test may serve several fetches; it is the only one.
    assert {(e["method"], e["target"]) for e in https_proxy.log} == {
        ("CONNECT", "%s:%d" % (HOST, origin.tls.port))}
    assert [(e["method"], e["target"]) for e in http_proxy.log] == [
        ("GET", origin.http_url)]


PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):"
DONE = "爬取完毕,马上闪开!!!\n"


def test_crawl_through_an_https_proxy_with_credentials(pki, run_booklist):
    # The site is reachable only through a TLS proxy that wants credentials;
    # the plain proxy of the site fixture stays unused.
    with Site(pki) as site:
        proxy = ConnectProxy(target=site.server, tls=pki.leaf(["127.0.0.1"]),
                             auth=(USER, PASSWORD))
        try:
            site.listing(1, [41])
            site.download(41, titles=["代理》"], links=["https://ct.example/f/41"])
            value = with_credentials(proxy.url())

            result = run_booklist(b"1\n1\n", env={
                "HTTPS_PROXY": value, "HTTP_PROXY": value, "SSL_CERT_FILE": pki.ca_file})
        finally:
            proxy.close()
        fail_on_server_errors([proxy, site.server])

        assert result.book_list.decode() == "1.《代理》\nhttps://ct.example/f/41\n"
        assert result.stdout.decode() == PROMPTS + "《代理》 完成\n\n" + DONE
        assert result.returncode == 0
        assert site.requested_paths() == ["/page/1", site.download_path(41)]
        assert proxy.log and all(
            dict(e["headers"]).get("Proxy-Authorization") == BASIC for e in proxy.log)
        assert site.proxy.log == []
        assert all(site.host in e["target"] for e in proxy.log)
        for secret in SECRETS:
            assert secret.encode() not in result.stdout + result.stderr
