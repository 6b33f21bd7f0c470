"""A throw-away certificate authority made with the openssl command-line tool.

    pki = Pki(tmp_dir)
    cert, key = pki.leaf(["books.example"])          # signed by pki.ca_file
    cert, key = pki.leaf(["books.example"], expired=True)

Keys are EC P-256, which openssl makes in milliseconds. Leaves are cached by
their arguments, so asking twice costs nothing.

The tests, the demo and the benchmarks all make their certificates here.
From a shell:

    python3 tests/support/pki.py DIR NAME HOST...

keeps the CA in DIR (DIR/ca.pem, made when missing or about to expire) and
issues a server certificate for the HOSTs as DIR/NAME.pem, its key
DIR/NAME.key.
"""

import argparse
import datetime
import os
import ipaddress
import pathlib
import shutil
import subprocess
import tempfile
import threading

OPENSSL_TIMEOUT = 30

_CA_CONFIG = """\
[ca]
default_ca = test_ca

[test_ca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no

[any_name]
commonName = supplied

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = $ENV::LEAF_SAN
"""


def _asn1_time(moment):
    return moment.strftime("%y%m%d%H%M%SZ")


class Pki:
    """A test CA in `directory` (a fresh temp dir when None).

    ca_file: PEM of the CA certificate, to be trusted by clients under test.
    """

    def __init__(self, directory=None, keep=False, name="booklist test CA"):
        """keep: use the CA already in `directory` while it has more than a
        day to live, instead of making a new one. name: the CA's common name."""
        self._own_dir = directory is None
        self.dir = pathlib.Path(directory or tempfile.mkdtemp(prefix="pki-"))
        self._lock = threading.Lock()
        self._leaves = {}
        self._config = self.dir / "ca.cnf"
        self.ca_file = str(self.dir / "ca.pem")
        if keep and self._ca_lasts():
            return
        (self.dir / "issued").mkdir(parents=True, exist_ok=True)
        (self.dir / "index.txt").write_text("")
        (self.dir / "serial").write_text("1000\n")
        self._config.write_text(_CA_CONFIG.format(dir=self.dir))
        # The CA is valid from a year back, so even an expired leaf lies
        # inside its issuer's lifetime and fails only for its own dates.
        now = datetime.datetime.now(datetime.timezone.utc)
        self._issue("ca", name, None, "ca_ext",
                    now - datetime.timedelta(days=365),
                    now + datetime.timedelta(days=3650), self_signed=True)

    def leaf(self, hosts, expired=False, not_yet_valid=False, self_signed=False):
        """Returns (cert_path, key_path) of a server certificate for `hosts`.

        Each host becomes a SubjectAltName entry, IP: for addresses, DNS:
        otherwise; the first is also the common name. `expired` puts the
        validity a month into the past, `not_yet_valid` a day into the future;
        `self_signed` signs it with its own key instead of the CA's.
        """
        hosts = tuple(hosts)
        key = (hosts, expired, not_yet_valid, self_signed)
        with self._lock:
            if key not in self._leaves:
                now = datetime.datetime.now(datetime.timezone.utc)
                day = datetime.timedelta(days=1)
                if expired:
                    start, end = now - 30 * day, now - day
                elif not_yet_valid:
                    start, end = now + day, now + 30 * day
                else:
                    start, end = now - day, now + 30 * day
                name = "leaf%d" % len(self._leaves)
                self._issue(name, hosts[0][:64], hosts, "leaf_ext", start, end,
                            self_signed)
                self._leaves[key] = (str(self.dir / (name + ".pem")),
                                     str(self.dir / (name + ".key")))
            return self._leaves[key]

    def _ca_lasts(self):
        needed = [self._config, self.dir / "ca.key", self.dir / "index.txt",
                  self.dir / "serial", self.dir / "issued"]
        if not all(p.exists() for p in needed):
            return False
        done = subprocess.run(["openssl", "x509", "-in", self.ca_file, "-noout",
                               "-checkend", "86400"], capture_output=True,
                              timeout=OPENSSL_TIMEOUT)
        return done.returncode == 0

    def close(self):
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _issue(self, name, common_name, hosts, extensions, start, end,
               self_signed):
        # `openssl ca` takes explicit start and end dates, in the past or the
        # future alike; `openssl x509 -req` only counts days from now.
        key, csr, cert = (str(self.dir / (name + ext))
                          for ext in (".key", ".csr", ".pem"))
        san = ",".join(_san_entry(h) for h in hosts) if hosts else "DNS:unused"
        self._openssl("req", "-new", "-newkey", "ec",
                      "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", key, "-out", csr, "-subj", "/CN=" + common_name)
        signer = ["-selfsign", "-keyfile", key] if self_signed else []
        self._openssl("ca", "-batch", "-config", str(self._config), "-notext",
                      "-in", csr, "-out", cert, "-extensions", extensions,
                      "-startdate", _asn1_time(start),
                      "-enddate", _asn1_time(end), *signer, san=san)

    def _openssl(self, *args, san="DNS:unused"):
        env = {"PATH": "/usr/bin:/bin", "LEAF_SAN": san}
        done = subprocess.run(["openssl", *args], capture_output=True, env=env,
                              timeout=OPENSSL_TIMEOUT, cwd=self.dir)
        if done.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" %
                               (args[0], done.stderr.decode(errors="replace")))


def _san_entry(host):
    try:
        ipaddress.ip_address(host)
        return "IP:" + host
    except ValueError:
        return "DNS:" + host


def main():
    parser = argparse.ArgumentParser(
        description="Keep a test CA in DIR and issue a server certificate "
        "DIR/NAME.pem (key DIR/NAME.key) for the given hosts.")
    parser.add_argument("dir", help="the CA's directory (made when missing)")
    parser.add_argument("name", help="file name of the certificate, without .pem")
    parser.add_argument("hosts", nargs="+", help="DNS names or IP addresses")
    parser.add_argument("--ca-name", default="booklist test CA",
                        help="common name of a new CA")
    args = parser.parse_args()
    pki = Pki(args.dir, keep=True, name=args.ca_name)
    cert, key = pki.leaf(args.hosts)
    for made, wanted in ((key, args.name + ".key"), (cert, args.name + ".pem")):
        os.replace(made, pki.dir / wanted)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
